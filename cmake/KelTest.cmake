# Test helpers.
#
# Every test runs with KEL_CFG naming the test configuration in the build tree, so nothing
# reads the machine's /etc/kel/kel.cfg. Tests marked DB need the private MariaDB server that
# scripts/testdb.sh starts once per ctest run (fixture kel_db); they take the kel_db resource
# lock, because they share its database. Tests marked SKIPS may skip for want of something the
# machine lacks (root, network namespaces); ctest then reports them as skipped. Keep such cases
# in an executable of their own, since one skipped case marks the whole executable.
# Test programs are compiled as unity builds: a few batches of their files per program, so the
# test framework's heavy headers are parsed once a batch instead of once a file (most of the
# build's time otherwise). Names in anonymous namespaces and file-level using-directives are then
# shared within a program's batch: keep helpers' names unique in a program, or share them
# through a support header. KEL_UNITY_BATCH=0 puts each program in one batch (to check that).
option(KEL_UNITY_TESTS "Compile test programs as unity builds" ON)
set(KEL_UNITY_BATCH 8 CACHE STRING "Files per unity batch of a test program (0: all)")
# In a batch every file but the batch's own is an included one to the compiler, which then warns
# about each test fixture in an anonymous namespace (GoogleTest derives each test from it).
function(kel_unity_test_target target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KEL_UNITY_BATCH})
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

set(KEL_TEST_DIR ${CMAKE_BINARY_DIR}/testdb)
set(KEL_TEST_CFG ${KEL_TEST_DIR}/kel.cfg)
# Tests without the database read a configuration of their own that keeps logs in the build
# tree and keeps no rows across a stop: its folder of kept rows cannot be made (it lies below a
# file), so what a module would keep is logged, as on a full disk, and no test program takes
# the rows of another run or of another object of its own. A test of keeping names its folder.
set(KEL_TEST_NODB_CFG ${CMAKE_BINARY_DIR}/test-nodb.cfg)
kel_write_if_changed(${KEL_TEST_NODB_CFG}
  "[LOG]\nDIR=${CMAKE_BINARY_DIR}/test-logs\nCONSOLE=0\n\n[PATH]\nKEEP=/dev/null/kept\n")

# The peers of tests/peers are Python programs run by Debian's python3 (a python3 earlier in
# PATH, such as a version manager's shim, may depend on the caller's environment).
if(KEL_TESTS)
  find_program(KEL_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT KEL_PYTHON3)
    find_program(KEL_PYTHON3 NAMES python3 REQUIRED)
  endif()
endif()

function(kel_test name)
  if(NOT KEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "DB;NO_MAIN;SKIPS" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(KEL_UNITY_TESTS)
    kel_unity_test_target(${name})
  endif()
  set(main GTest::gtest_main)
  if(T_NO_MAIN)
    set(main "")
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest ${main} Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    KEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KEL_BIN_DIR="${KEL_BIN_DIR}" KEL_TEST_DIR="${KEL_TEST_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(cfg ${KEL_TEST_NODB_CFG})
  if(T_DB)
    set(cfg ${KEL_TEST_CFG})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED kel_db RESOURCE_LOCK kel_db)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "KEL_CFG=${cfg};KEL_TEST_DIR=${KEL_TEST_DIR};${T_ENV}")
  if(T_SKIPS)
    # A test that skips (GTEST_SKIP with its reason) shows as skipped in ctest, never as a pass.
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endif()
endfunction()
