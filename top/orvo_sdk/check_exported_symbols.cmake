# Compares the dynamic symbols that LIBRARY defines with EXPECTED.
#
# EXPECTED lists the library's own exports, the ones a host links against:
# every strong definition, one a line as "function NAME" or "object NAME"
# (demangled, sorted; a constructor or destructor once per variant, so a
# name may stand on several lines and each line is one symbol). Weak
# definitions (the vtables and type descriptions of classes without a key
# function, inline members) are not listed: each unit of a host that uses
# such a class emits its own copy, and which of them the library keeps
# depends on the optimisation level. They must still name the interface's
# namespace, so that nothing else leaks out under the version script. Their
# scope is read from the mangled name (the name itself, or the class of a
# vtable, type description or type name, or the function of a local static):
# demangled, a function template's instance begins with its return type,
# `int velto::Zero<int>()` (_ZN5velto4ZeroIiEET_v) as well as
# `velto::Widget* Zero<velto::Widget*>()` (_Z4ZeroIPN5velto6WidgetEET_v).
foreach(form mangled demangled)
  set(flags --defined-only --no-sort)
  if(form STREQUAL "demangled")
    list(APPEND flags -C)
  endif()
  execute_process(COMMAND nm -D ${flags} "${LIBRARY}"
                  OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc)
  if(NOT nm_rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
  endif()
  string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" ${form} "${nm_out}")
endforeach()
list(LENGTH mangled count)
list(LENGTH demangled demangled_count)
if(NOT count EQUAL demangled_count)
  message(FATAL_ERROR "nm listed ${count} symbols of ${LIBRARY} mangled, "
                      "${demangled_count} demangled")
endif()
set(actual "")
set(stray_weak "")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    list(GET mangled ${index} mangled_line)
    list(GET demangled ${index} line)
    string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" mangled_name "${mangled_line}")
    string(REGEX MATCH "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$" _ "${line}")
    set(kind "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(kind MATCHES "^[TtIi]$")
      list(APPEND actual "function ${name}")
    elseif(kind MATCHES "^[DBRGS]$")
      list(APPEND actual "object ${name}")
    elseif(NOT mangled_name MATCHES "^_Z(T[VIS]|Z)?N[rVK]*[RO]?5velto")
      list(APPEND stray_weak "${kind} ${name}")
    endif()
  endforeach()
endif()
list(SORT actual)
file(STRINGS "${EXPECTED}" expected)
list(SORT expected)
# Each exported symbol takes one line of EXPECTED: a destructor exported in
# fewer variants than listed leaves its name among the missing.
set(missing ${expected})
set(extra "")
foreach(symbol IN LISTS actual)
  list(FIND missing "${symbol}" at)
  if(at EQUAL -1)
    list(APPEND extra "${symbol}")
  else()
    list(REMOVE_AT missing ${at})
  endif()
endforeach()
if(missing OR extra OR stray_weak)
  string(REPLACE ";" "\n  " missing_text "${missing}")
  string(REPLACE ";" "\n  " extra_text "${extra}")
  string(REPLACE ";" "\n  " stray_text "${stray_weak}")
  message(FATAL_ERROR "exported symbols differ\nmissing:\n  ${missing_text}\n"
                      "unexpected:\n  ${extra_text}\n"
                      "weak, outside the interface:\n  ${stray_text}")
endif()
