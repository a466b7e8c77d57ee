# Runs check_exported_symbols.cmake (CHECK) on the fixture library LIBRARY,
# and on FOREIGN_LIBRARY, the fixture with weak definitions outside the
# namespace, against lists that match or are a line off; each case names
# what each section of the report must hold (nothing: the check passes).
set(count "function velto::Count()")
set(dtor "function velto::Widget::~Widget()")
set(exact "${count};${dtor};${dtor};${dtor}")

set(failures "")
function(expect_report name library listed missing unexpected weak)
  string(REPLACE ";" "\n" text "${listed}")
  file(WRITE "${WORK_DIR}/${name}.txt" "${text}\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DLIBRARY=${library}
                          -DEXPECTED=${WORK_DIR}/${name}.txt -P "${CHECK}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(got "")
  if(NOT rc EQUAL 0)
    foreach(header "missing:" "unexpected:" "weak, outside the interface:")
      string(FIND "${out}" "${header}" at)
      if(at EQUAL -1)
        set(got "${got}[no ${header}]")
        continue()
      endif()
      string(LENGTH "${header}" length)
      math(EXPR at "${at} + ${length}")
      string(SUBSTRING "${out}" ${at} -1 rest)
      string(REGEX REPLACE "\n *(unexpected|weak, outside the interface):.*" "" body "${rest}")
      string(STRIP "${body}" body)
      string(REGEX REPLACE "[ \n]*\n *" ";" body "${body}")
      set(got "${got}[${body}]")
    endforeach()
  endif()
  set(want "")
  if(missing OR unexpected OR weak)
    set(want "[${missing}][${unexpected}][${weak}]")
  endif()
  if(NOT got STREQUAL want)
    set(failures "${failures}\n${name}: wanted ${want}, got ${got} (exit ${rc})\n${out}"
        PARENT_SCOPE)
  endif()
endfunction()

expect_report(listed_exactly "${LIBRARY}" "${exact}" "" "" "")
expect_report(a_variant_fewer_exported "${LIBRARY}" "${exact};${dtor}" "${dtor}" "" "")
expect_report(a_variant_more_exported "${LIBRARY}" "${count};${dtor};${dtor}" "" "${dtor}" "")
expect_report(a_strong_export_unlisted "${LIBRARY}" "${dtor};${dtor};${dtor}" "" "${count}" "")
expect_report(a_listed_one_absent "${LIBRARY}" "${exact};function velto::Absent()"
              "function velto::Absent()" "" "")
expect_report(weak_ones_outside "${FOREIGN_LIBRARY}" "${exact}" "" ""
              "W int Zero<int>();W velto::Widget* Zero<velto::Widget*>()")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
