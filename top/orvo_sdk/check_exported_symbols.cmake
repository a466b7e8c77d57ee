# Compares the dynamic symbols that LIBRARY defines with EXPECTED.
#
# EXPECTED lists the library's own exports, the ones a host links against:
# every strong definition, one a line as "function NAME" or "object NAME"
# (demangled, sorted; a constructor or destructor once per variant). Weak
# definitions (the vtables and type descriptions of classes without a key
# function, inline members) are not listed: each unit of a host that uses
# such a class emits its own copy, and which of them the library keeps
# depends on the optimisation level. They must still name the interface's
# namespace, so that nothing else leaks out under the version script.
execute_process(COMMAND nm -D --defined-only -C "${LIBRARY}"
                OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${nm_out}")
set(actual "")
set(stray_weak "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
    continue()
  endif()
  set(kind "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  if(kind MATCHES "^[TtIi]$")
    list(APPEND actual "function ${name}")
  elseif(kind MATCHES "^[DBRGS]$")
    list(APPEND actual "object ${name}")
  elseif(NOT name MATCHES "^((typeinfo|typeinfo name|vtable) for )?velto::")
    list(APPEND stray_weak "${kind} ${name}")
  endif()
endforeach()
list(SORT actual)
file(STRINGS "${EXPECTED}" expected)
list(SORT expected)
if(NOT actual STREQUAL expected OR stray_weak)
  set(missing ${expected})
  list(REMOVE_ITEM missing ${actual})
  set(extra ${actual})
  list(REMOVE_ITEM extra ${expected})
  string(REPLACE ";" "\n  " missing_text "${missing}")
  string(REPLACE ";" "\n  " extra_text "${extra}")
  string(REPLACE ";" "\n  " stray_text "${stray_weak}")
  message(FATAL_ERROR "exported symbols differ\nmissing:\n  ${missing_text}\n"
                      "unexpected:\n  ${extra_text}\n"
                      "weak, outside the interface:\n  ${stray_text}")
endif()
