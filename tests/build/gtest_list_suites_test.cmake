# Test of cmake/gtest_list_suites.cmake, run with -P by ctest: from a test
# program's --gtest_list_tests (a stand-in script prints one with a plain
# suite, a typed one, a value-parameterised one and gtest_main's first line),
# the ctest file it writes runs every suite once, by name and filter.
set(work ${CMAKE_CURRENT_BINARY_DIR}/gtest_list_suites_test)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(fake ${work}/fake_tests)
file(WRITE ${fake} [=[#!/bin/sh
[ "$1" = --gtest_list_tests ] || exit 3
cat <<'LIST'
Running main() from ./googletest/src/gtest_main.cc
AdcTest.
  ConvertsInTurn
  ClearsDoneOnRead
Typed/0.  # TypeParam = int
  Holds
Images/FastForward.
  ChangesNothing/firmware  # GetParam() = { a.b; c. }
LongRun.
  FiveMinutes
LIST
]=])
file(CHMOD ${fake} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

execute_process(COMMAND ${CMAKE_COMMAND} -DEXE=${fake} -DDIR=${work} -DOUT=${work}/suites.cmake
                        -P ${SCRIPT}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the script failed: ${status}")
endif()
file(STRINGS ${work}/suites.cmake lines REGEX "^add_test")
set(expected
  "add_test([=[fake_tests.AdcTest.*]=] [=[${fake}]=] [=[--gtest_filter=AdcTest.*]=])"
  "add_test([=[fake_tests.Typed/0.*]=] [=[${fake}]=] [=[--gtest_filter=Typed/0.*]=])"
  "add_test([=[fake_tests.Images/FastForward.*]=] [=[${fake}]=] [=[--gtest_filter=Images/FastForward.*]=])"
  "add_test([=[fake_tests.LongRun.*]=] [=[${fake}]=] [=[--gtest_filter=LongRun.*]=])")
if(NOT lines STREQUAL expected)
  string(REPLACE ";" "\n  " got "${lines}")
  message(FATAL_ERROR "wrote:\n  ${got}")
endif()

# A program that cannot list its tests fails the build step, saying so.
file(WRITE ${work}/broken "#!/bin/sh\necho 'cannot start' >&2\nexit 1\n")
file(CHMOD ${work}/broken PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(COMMAND ${CMAKE_COMMAND} -DEXE=${work}/broken -DDIR=${work} -DOUT=${work}/none.cmake -P ${SCRIPT}
                RESULT_VARIABLE status ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " err "${err}")  # as CMake folds a long message
if(status EQUAL 0 OR NOT err MATCHES "--gtest_list_tests failed" OR EXISTS ${work}/none.cmake)
  message(FATAL_ERROR "a program that cannot list its tests: status ${status}, said: ${err}")
endif()
