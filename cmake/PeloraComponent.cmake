# How a component declares itself. A component folder's CMakeLists.txt
# normally holds one pelora_component() call, and deliverables one
# pelora_program() or pelora_shared_library() call:
#
#   pelora_component(NAME mlog
#     SOURCES logger.cpp format.cpp        # none: a header-only component
#     DEPS fmt::fmt runner                 # public link dependencies
#     PRIVATE_DEPS OpenSSL::SSL
#     TESTS tests/logger_test.cpp          # one GoogleTest executable
#     TEST_DEPS tests_support)
#
# Headers are included from the source root ("mlog/logger.h").

set(PELORA_WARNINGS -Wall -Wextra -Wpedantic -Werror)
if(PELORA_SANITIZERS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 reports uninitialised reads inside the standard library that the
  # sanitizers' instrumentation invents; the release build keeps the check.
  list(APPEND PELORA_WARNINGS -Wno-error=maybe-uninitialized)
endif()

function(pelora_target_defaults target)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE
      "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
    target_compile_features(${target} INTERFACE cxx_std_23)
  else()
    target_include_directories(${target} PUBLIC
      "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
    target_compile_options(${target} PRIVATE ${PELORA_WARNINGS})
    target_compile_features(${target} PUBLIC cxx_std_23)
    if(PELORA_UNITY_BATCH GREATER 1)
      set_target_properties(${target} PROPERTIES
        UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${PELORA_UNITY_BATCH})
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # Included into a unity unit, a file's coroutine frames count as a
        # header's types that name its anonymous namespace.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
      endif()
    endif()
  endif()
endfunction()

# Keeps the named source files of the calling folder out of the unity units:
# a Beast unit is heavy enough to compile alone.
#   pelora_compile_alone(connection.cpp websocket_stream.cpp)
function(pelora_compile_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Makes `target` test code: the project's defaults, then the test-code
# compile options. ONLY_WITH_TESTS leaves it out of a build without the
# tests unless something built needs it.
function(pelora_test_code target)
  cmake_parse_arguments(T "ONLY_WITH_TESTS" "" "" ${ARGN})
  if(T_ONLY_WITH_TESTS AND NOT PELORA_BUILD_TESTS)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  pelora_target_defaults(${target})
  target_compile_options(${target} PRIVATE ${PELORA_TEST_COMPILE_OPTIONS})
endfunction()

# Adds one GoogleTest executable and registers its cases with ctest.
#   pelora_test(NAME x_tests SOURCES a_test.cpp DEPS x [LABELS l] [ENVIRONMENT K=V])
function(pelora_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  pelora_test_code(${T_NAME} ONLY_WITH_TESTS)
  # ctest starts the executable once per test case. Linked as a position-
  # dependent executable, the millions of pointers in its sanitizer data are
  # fixed at link time instead of relocated at every start, which halves
  # the start-up of a sanitized test executable.
  target_link_options(${T_NAME} PRIVATE -no-pie)
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main
                                          Threads::Threads)
  set(_props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND _props LABELS "${T_LABELS}")
  endif()
  if(T_ENVIRONMENT)
    list(APPEND _props ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${_props})
endfunction()

# Fixtures that several test files share, compiled once into a static
# library as test code. A fixture's member functions belong in its .cpp, not
# in its header: g++ 12 emits every coroutine that a header's inline code
# names into each unit that includes the header, used or not.
#   pelora_test_library(NAME x_test_fixtures SOURCES tests/fixture.cpp DEPS x tests_support)
function(pelora_test_library)
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${T_NAME} STATIC ${T_SOURCES})
  pelora_test_code(${T_NAME} ONLY_WITH_TESTS)
  target_link_libraries(${T_NAME} PUBLIC ${T_DEPS} GTest::gmock GTest::gtest Threads::Threads)
endfunction()

function(pelora_component)
  cmake_parse_arguments(C "" "NAME"
    "SOURCES;DEPS;PRIVATE_DEPS;TESTS;TEST_DEPS;TEST_LABELS;TEST_ENVIRONMENT" ${ARGN})
  if(C_SOURCES)
    add_library(${C_NAME} STATIC ${C_SOURCES})
    target_link_libraries(${C_NAME} PUBLIC ${C_DEPS} PRIVATE ${C_PRIVATE_DEPS})
  else()
    add_library(${C_NAME} INTERFACE)
    target_link_libraries(${C_NAME} INTERFACE ${C_DEPS})
  endif()
  pelora_target_defaults(${C_NAME})
  if(C_TESTS)
    pelora_test(NAME ${C_NAME}_tests SOURCES ${C_TESTS}
                DEPS ${C_NAME} ${C_TEST_DEPS}
                LABELS ${C_NAME} ${C_TEST_LABELS}
                ENVIRONMENT ${C_TEST_ENVIRONMENT})
  endif()
endfunction()

# A deliverable program: pelora_program(NAME pusvc SOURCES main.cpp DEPS x)
function(pelora_program)
  cmake_parse_arguments(P "" "NAME;OUTPUT_NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${P_NAME} ${P_SOURCES})
  pelora_target_defaults(${P_NAME})
  target_link_libraries(${P_NAME} PRIVATE ${P_DEPS})
  if(P_OUTPUT_NAME)
    set_target_properties(${P_NAME} PROPERTIES OUTPUT_NAME ${P_OUTPUT_NAME})
  endif()
  set_target_properties(${P_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin")
endfunction()

# A deliverable shared library whose version script exports only its interface:
#   pelora_shared_library(NAME orvo_client_binding SOURCES a.cpp
#                         VERSION_SCRIPT exports.map DEPS x)
function(pelora_shared_library)
  cmake_parse_arguments(S "" "NAME;VERSION_SCRIPT" "SOURCES;DEPS" ${ARGN})
  add_library(${S_NAME} SHARED ${S_SOURCES})
  pelora_target_defaults(${S_NAME})
  target_link_libraries(${S_NAME} PRIVATE ${S_DEPS})
  if(S_VERSION_SCRIPT)
    get_filename_component(_map "${S_VERSION_SCRIPT}" ABSOLUTE)
    target_link_options(${S_NAME} PRIVATE "-Wl,--version-script=${_map}")
    # clang links the sanitizer runtimes into executables only, so an
    # instrumented shared library leaves their symbols to the program.
    if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (PELORA_SANITIZERS OR PELORA_FUZZ)))
      target_link_options(${S_NAME} PRIVATE "-Wl,--no-undefined")
    endif()
    set_target_properties(${S_NAME} PROPERTIES LINK_DEPENDS "${_map}")
  endif()
  set_target_properties(${S_NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib")
endfunction()
