# Helpers shared by every module.

# qmb_test_environment(<test> [TIMEOUT s] [LABELS ...] [INI text])
# Each test program gets its own Windows directory, run directory and registry, so programs
# that CTest runs side by side never share named mutexes or ini files, nor touch ~/.qmb. INI is
# the QMBAPI.ini the test's Windows directory starts with (the SDK reads it when it loads). A test
# that ends with 77 was skipped (qmb_gtest_main), and CTest says so rather than that it passed.
function(qmb_test_environment test)
  cmake_parse_arguments(E "" "TIMEOUT;INI" "LABELS" ${ARGN})
  if(NOT E_TIMEOUT)
    set(E_TIMEOUT 300)
  endif()
  set(env_root ${CMAKE_CURRENT_BINARY_DIR}/${test}-env)
  file(MAKE_DIRECTORY ${env_root}/windows ${env_root}/run ${env_root}/drives)
  if(DEFINED E_INI)
    file(WRITE ${env_root}/windows/QMBAPI.ini "${E_INI}")
  endif()
  set_tests_properties(${test} PROPERTIES TIMEOUT ${E_TIMEOUT} LABELS "${E_LABELS}" SKIP_RETURN_CODE 77
    ENVIRONMENT "QMB_TEST_DATA=${CMAKE_SOURCE_DIR};QMB_BUILD_DIR=${CMAKE_BINARY_DIR};QMB_WINDIR=${env_root}/windows;QMB_RUNDIR=${env_root}/run;QMB_DRIVE_ROOT=${env_root}/drives;QMB_REGISTRY=${env_root}/registry.txt")
endfunction()

# The Google Test main is compiled once for every test program.
if(QMB_TESTS)
  add_library(qmb_gtest_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/gtest_main.cpp)
  target_link_libraries(qmb_gtest_main PUBLIC GTest::gtest)
endif()

# qmb_gtest_main(<target>): the Google Test program's main (cmake/gtest_main.cpp), which ends a
# run that skipped a case and failed none with 77: skipped, for qmb_test_environment's tests.
function(qmb_gtest_main target)
  target_link_libraries(${target} PRIVATE qmb_gtest_main GTest::gtest)
endfunction()

# qmb_gtest_run(<test> <target> [SHARDS n] [TIMEOUT s] [INI text] [LABELS ...] [ARGS ...]
#               [ENVIRONMENT ...])
# Registers a run of the Google Test program <target> with CTest as <test>, in an environment of
# its own (qmb_test_environment) with ENVIRONMENT added. With SHARDS n > 1 the run is n tests,
# <test>_shard1 .. <test>_shard<n>, each taking every n-th of the cases (Google Test's sharding):
# a program of many independent cases then spreads over CTest's jobs, and each part stays well
# inside its time limit on a loaded machine. The names registered are kept in the global property
# QMB_CTEST_NAMES_<test>.
function(qmb_gtest_run test target)
  cmake_parse_arguments(R "" "SHARDS;TIMEOUT;INI" "LABELS;ARGS;ENVIRONMENT" ${ARGN})
  if(NOT R_SHARDS OR R_SHARDS LESS 2)
    set(names ${test})
  else()
    set(names)
    foreach(i RANGE 1 ${R_SHARDS})
      list(APPEND names ${test}_shard${i})
    endforeach()
  endif()
  set(index 0)
  foreach(name IN LISTS names)
    add_test(NAME ${name} COMMAND ${target} --gtest_brief=1 ${R_ARGS})
    if(DEFINED R_INI)
      qmb_test_environment(${name} TIMEOUT ${R_TIMEOUT} LABELS ${R_LABELS} INI "${R_INI}")
    else()
      qmb_test_environment(${name} TIMEOUT ${R_TIMEOUT} LABELS ${R_LABELS})
    endif()
    set(environment ${R_ENVIRONMENT})
    if(R_SHARDS GREATER 1)
      list(APPEND environment GTEST_TOTAL_SHARDS=${R_SHARDS} GTEST_SHARD_INDEX=${index})
    endif()
    if(environment)
      set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT ${environment})
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set_property(GLOBAL PROPERTY QMB_CTEST_NAMES_${test} ${names})
endfunction()

# qmb_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [INI text] [TOKA_DSP] [ARGS ...]
#          [SHARDS n])
# One test executable, registered with CTest as one test (or as SHARDS parts: qmb_gtest_run); not
# built in the fuzz build, nor without QMB_TESTS. TOKA_DSP: the test loads the stand-in DSP
# executable, built first, from QMB_TOKA_DSP_PATH. ARGS: more arguments of the registered run (a
# --gtest_filter that leaves out cases another run of the program covers).
function(qmb_test name)
  cmake_parse_arguments(T "TOKA_DSP" "TIMEOUT;INI;SHARDS" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  if(QMB_FUZZ OR NOT QMB_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  qmb_gtest_main(${name})
  if(T_TOKA_DSP)
    add_dependencies(${name} qmb_toka_dsp)
    target_compile_definitions(${name} PRIVATE QMB_TOKA_DSP_PATH="$<TARGET_PROPERTY:qmb_toka_dsp,QMB_FILE>")
  endif()
  set(run_options SHARDS "${T_SHARDS}" TIMEOUT "${T_TIMEOUT}" LABELS ${T_LABELS} ARGS ${T_ARGS})
  if(DEFINED T_INI)
    qmb_gtest_run(${name} ${name} ${run_options} INI "${T_INI}")
  else()
    qmb_gtest_run(${name} ${name} ${run_options})
  endif()
endfunction()

# Window-system tests run under an X server of their own: xvfb-run -a picks a free display, so
# they may run side by side. Without xvfb-run the command is the program alone, and it is skipped.
find_program(QMB_XVFB_RUN xvfb-run)
set(QMB_XVFB_COMMAND)
if(QMB_XVFB_RUN)
  set(QMB_XVFB_COMMAND ${QMB_XVFB_RUN} -a -s "-screen 0 1280x1024x24 -nolisten tcp")
endif()

# qmb_gui_test_environment(<test> [TIMEOUT s]): a window-system test's environment, labelled gui
# and run alone: under a full machine the window system slows down enough to race scripted steps.
function(qmb_gui_test_environment test)
  cmake_parse_arguments(G "" "TIMEOUT" "" ${ARGN})
  qmb_test_environment(${test} TIMEOUT ${G_TIMEOUT} LABELS gui)
  set_property(TEST ${test} PROPERTY RUN_SERIAL TRUE)
endfunction()

# qmb_fuzzer(<name> SOURCES ... LIBS ... [CORPUS dir] [SECONDS n])
# In the fuzz build (clang) a libFuzzer target that CTest runs for a short time;
# in the normal build the same entry point replays its seed corpus under the sanitizers.
function(qmb_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 10)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY QMB_FUZZERS ${name})
  if(QMB_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(run_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    file(MAKE_DIRECTORY ${run_dir})
    set(args ${run_dir})
    if(F_CORPUS)
      list(APPEND args ${F_CORPUS})
    endif()
    # A fixed seed keeps the gate repeatable; longer runs with other seeds are done by hand.
    add_test(NAME ${name} COMMAND ${name} -seed=1 -max_total_time=${F_SECONDS} -rss_limit_mb=2048 ${args})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    set(args)
    if(F_CORPUS)
      list(APPEND args ${F_CORPUS})
    endif()
    add_test(NAME ${name} COMMAND ${name} ${args})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz-replay)
  endif()
endfunction()

# qmb_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program; never a test.
function(qmb_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(QMB_FUZZ)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()
