# Read by ctest after the discovered tests (TEST_INCLUDE_FILES): the longest
# tests start first, so that ctest's parallel jobs end together rather than all
# waiting on a long test that happened to start last. The costs are seconds
# each took under the sanitizers; only their order matters, which the normal
# build's times share. The sanitizer build runs a suite a process
# (cmake/gtest_suites.cmake), so there they are the suites'.
if(VBOARD_TESTS_BY_SUITE)
  set_tests_properties(cli_tests.LongRun.* PROPERTIES COST 17)
  set_tests_properties(cli_tests.GdbMultiarch.* PROPERTIES COST 9)
  set_tests_properties(cli_tests.ScenarioJobs.* PROPERTIES COST 8)
  set_tests_properties(cli_tests.SerialMatch.* PROPERTIES COST 8)
  set_tests_properties(cli_tests.Requests/WebServerSlowRequest.* PROPERTIES COST 6)
else()
  set_tests_properties(LongRun.FiveMinutesOfKeyPressesAndAnalogStepsEndCleanly PROPERTIES COST 27)
  set_tests_properties(SerialMatch.APatternInAStreamOfHoursHoldsLittleAndFindsEveryLine PROPERTIES COST 12)
  set_tests_properties(GdbMultiarch.ReverseContinueWithAWatchpointStopsAtTheWriteThatMadeStepCntThree PROPERTIES COST 6)
  set_tests_properties(StatusSkip.ChangesNeitherOutputNorTicksNorTiming PROPERTIES COST 5)
endif()
