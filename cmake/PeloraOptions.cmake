# Build options shared by every preset.
set(PELORA_SANITIZERS "" CACHE STRING
  "Semicolon-separated -fsanitize= values for project code (address;undefined, thread)")
option(PELORA_FUZZ "Build the libFuzzer targets under fuzz/ (clang only)" OFF)
option(PELORA_BENCH "Build the benchmarks under bench/" OFF)

set(CMAKE_C_FLAGS_DEBUG "-g -O1" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_DEBUG "-g -O1" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)

if(PELORA_SANITIZERS)
  list(JOIN PELORA_SANITIZERS "," _pelora_san)
  add_compile_options(-fsanitize=${_pelora_san} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_pelora_san})
endif()

if(PELORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PELORA_FUZZ needs clang (use the fuzz preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
endif()

# asio and Beast are compiled once (platform/asio) instead of in every
# translation unit that includes them; every translation unit must agree.
add_compile_definitions(BOOST_ASIO_SEPARATE_COMPILATION
                        BOOST_BEAST_SEPARATE_COMPILATION
                        BOOST_ASIO_NO_DEPRECATED)
