# Build options shared by every preset.
set(PELORA_SANITIZERS "" CACHE STRING
  "Semicolon-separated -fsanitize= values for project code (address;undefined, thread)")
option(PELORA_FUZZ "Build the libFuzzer targets under fuzz/ (clang only)" OFF)
option(PELORA_BENCH "Build the benchmarks under bench/" OFF)
# CI builds the release preset only for what -O2 finds in the code; its test
# executables are the bulk of that build and are never run there.
option(PELORA_BUILD_TESTS "Build the GoogleTest executables by default" ON)

# Line tables are what the sanitizers' reports and a backtrace read, at a
# fraction of the compile and link cost of full debug information; set -g
# here to see local variables in a debugger.
set(PELORA_DEBUG_INFO "-g1" CACHE STRING "Debug information of Debug builds (-g1, -g)")
# -Og: the optimising level meant for debugging, which the sanitizers'
# optimisation-dependent checks (object sizes) still run under, for about a
# third less compile time than -O1 under the sanitizers.
set(CMAKE_C_FLAGS_DEBUG "${PELORA_DEBUG_INFO} -Og" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_DEBUG "${PELORA_DEBUG_INFO} -Og" CACHE STRING "" FORCE)
# Test code (the GoogleTest executables and the fixture libraries) compiles
# like the libraries, -Og with the sanitizers, but in Debug builds without
# line tables of its own: what the tests check runs in the libraries, whose
# frames keep their lines in every report, and a test unit compiles in about
# 15 % less time than at -O0 with them. The test servers of tests/support
# run the other side of the tests' connections and keep their lines.
# -DPELORA_TEST_DEBUG_INFO=-g1 gives the test frames their lines.
set(PELORA_TEST_DEBUG_INFO "-g0" CACHE STRING "Debug information of test code in Debug builds")
set(PELORA_TEST_COMPILE_OPTIONS "$<$<CONFIG:Debug>:${PELORA_TEST_DEBUG_INFO}>")
# The project's files compile in unity units of this many files of one
# target: the asio, Beast, GoogleTest and project templates that they all
# use, and the sanitized code generated for them, are then made once per
# unit instead of once per file. A name that a file keeps to itself (its
# anonymous namespace) must therefore not be one that another file of the
# same target keeps too. 1 compiles each file alone.
set(PELORA_UNITY_BATCH "3" CACHE STRING "Files per unity unit (1: none)")
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)

if(PELORA_SANITIZERS)
  list(JOIN PELORA_SANITIZERS "," _pelora_san)
  add_compile_options(-fsanitize=${_pelora_san} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_pelora_san})
endif()

# lld links the sanitized test executables (hundreds of megabytes of
# objects and line tables each) in half the time of the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld PELORA_HAVE_LLD)
if(PELORA_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(PELORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PELORA_FUZZ needs clang (use the fuzz preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
endif()

# clang 14 answers true at run time for std::is_constant_evaluated() (an
# `if consteval` in libstdc++ 12) in the condition of an `if` inside a
# constexpr function, so the library takes its constant-evaluation paths at
# run time: each string append copies the whole string, appends turn
# quadratic. Without the feature macro the library asks the builtin, which
# answers right.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  include(CheckCXXSourceRuns)
  set(CMAKE_REQUIRED_FLAGS "${CMAKE_CXX${CMAKE_CXX_STANDARD}_STANDARD_COMPILE_OPTION}")
  check_cxx_source_runs([[
    #include <type_traits>
    constexpr int constant(int) {
      if (std::is_constant_evaluated()) return 1;
      return 0;
    }
    int main(int argc, char**) { return constant(argc); }
  ]] PELORA_IF_CONSTEVAL_WORKS)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT PELORA_IF_CONSTEVAL_WORKS)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-U__cpp_if_consteval>)
  endif()
endif()

# asio and Beast are compiled once (platform/asio) instead of in every
# translation unit that includes them; every translation unit must agree.
add_compile_definitions(BOOST_ASIO_SEPARATE_COMPILATION
                        BOOST_BEAST_SEPARATE_COMPILATION
                        BOOST_ASIO_NO_DEPRECATED)
