# Helpers shared by every folder's CMakeLists.txt.

# corvalith_library(NAME [SOURCES files...] DEPS targets...)
# A static library named cv_NAME from the folder's .cpp files (or the SOURCES given);
# headers are included as "platform/os/log.h", "datastore/...", from src/.
function(corvalith_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(ARG_SOURCES)
    add_library(cv_${name} STATIC ${ARG_SOURCES})
    target_include_directories(cv_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(cv_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(cv_${name} INTERFACE)
    target_include_directories(cv_${name} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(cv_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# corvalith_test(NAME SOURCES files... DEPS targets...)
# One GoogleTest program, registered with CTest as one test. Tests always run headless:
# SDL's offscreen video driver, a silent audio driver, a private settings folder.
function(corvalith_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  endif()
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} cv_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  set(home "${CMAKE_BINARY_DIR}/test-home/${name}")
  file(MAKE_DIRECTORY "${home}")
  add_test(NAME ${name} COMMAND test_${name} WORKING_DIRECTORY "${home}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT
    "SDL_VIDEODRIVER=offscreen;SDL_AUDIODRIVER=dummy;LIBGL_ALWAYS_SOFTWARE=1;XDG_CONFIG_HOME=${home}/config;CORVALITH_SHARED_DIR=${CMAKE_SOURCE_DIR}/../shared;CORVALITH_BINARY_DIR=${CMAKE_BINARY_DIR};ASAN_OPTIONS=detect_leaks=0")
endfunction()

# corvalith_benchmark(NAME SOURCES files... DEPS targets...)
# A Google Benchmark program; built with the tests, run by hand (never part of ctest).
function(corvalith_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp")
  endif()
  if(CORVALITH_BENCHMARKS AND NOT CORVALITH_SANITIZE)
    add_executable(bench_${name} ${ARG_SOURCES})
    target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} cv_test_support benchmark::benchmark benchmark::benchmark_main)
  endif()
endfunction()
