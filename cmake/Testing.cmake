include(CTest)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Threads REQUIRED)
include(GoogleTest)

option(VANTIDE_BENCHMARKS "Build the benchmark programs" ON)

# vantide_add_test(name SOURCES ... LIBS ... [JUCE] [LOGGED] [LABELS ...]
#                  [ENVIRONMENT VAR=value] [RESOURCE_LOCK name])
# A GoogleTest program registered test by test with CTest. With JUCE the
# program's main holds a JUCE initialiser for the message thread. ENVIRONMENT
# sets one variable for every test of the program (test discovery in CMake
# 3.25 cannot pass a list as one property value). LOGGED runs the program with
# HOME at a folder of its own in which the maker's log file exists before it
# starts, so that the log is on (in place of ENVIRONMENT). RESOURCE_LOCK keeps
# the program's tests from running at the same time as each other (they share
# a file, say).
function(vantide_add_test name)
  cmake_parse_arguments(T "JUCE;LOGGED" "ENVIRONMENT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_LOGGED)
    set(home ${CMAKE_CURRENT_BINARY_DIR}/log-home/${name})
    file(MAKE_DIRECTORY ${home}/.config/Duvive/com.quillonde.vantide)
    file(TOUCH ${home}/.config/Duvive/com.quillonde.vantide/log.html)
    set(T_ENVIRONMENT HOME=${home})
  endif()
  add_executable(${name} ${T_SOURCES})
  vantide_warnings(${name})
  if(T_JUCE)
    target_link_libraries(${name} PRIVATE ${T_LIBS} vantide_test_juce_main GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gtest)
  endif()
  set(properties)
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(T_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# vantide_add_benchmark(name SOURCES ... LIBS ...)
# A Google Benchmark program. CTest runs it once briefly as a smoke test; the
# figures come from running the program by hand (scripts/bench).
function(vantide_add_benchmark name)
  if(NOT VANTIDE_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  vantide_warnings(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main benchmark::benchmark)
  add_test(NAME ${name}.smoke COMMAND ${name} --benchmark_min_time=0.001)
  set_tests_properties(${name}.smoke PROPERTIES LABELS bench)
endfunction()
