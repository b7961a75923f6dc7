# Run with -P after a test program is built (gtest_suites.cmake): writes OUT,
# a ctest file with a test for each GoogleTest suite of EXE, which runs in DIR.
execute_process(COMMAND ${EXE} --gtest_list_tests
                WORKING_DIRECTORY ${DIR}
                OUTPUT_VARIABLE listing
                RESULT_VARIABLE status
                TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}):\n${listing}")
endif()
# A suite's line starts in the first column and ends its name with a dot; the
# tests' lines below it are indented.
string(REGEX MATCHALL "(^|\n)[A-Za-z0-9_/]+\\.[ \n]" suite_lines "${listing}")
set(tests "# Written by gtest_list_suites.cmake from ${EXE} --gtest_list_tests.\nset(VBOARD_TESTS_BY_SUITE ON)\n")
# A test is named after its program too, since two programs may have suites
# of the same name: "firmware_tests.LongRun.*".
get_filename_component(program ${EXE} NAME)
foreach(line IN LISTS suite_lines)
  string(REGEX REPLACE "^\n?([A-Za-z0-9_/]+)\\..*" "\\1" suite "${line}")
  set(name "${program}.${suite}.*")
  string(APPEND tests
    "add_test([=[${name}]=] [=[${EXE}]=] [=[--gtest_filter=${suite}.*]=])\n"
    "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [=[${DIR}]=])\n")
endforeach()
file(WRITE ${OUT} "${tests}")
