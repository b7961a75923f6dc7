# Read by ctest after the discovered tests (TEST_INCLUDE_FILES): the longest
# tests start first, so that ctest's parallel jobs end together rather than all
# waiting on a long test that happened to start last. The costs are the seconds
# each took in the sanitizer build; only their order matters.
set_tests_properties(LongRun.FiveMinutesOfKeyPressesAndAnalogStepsEndCleanly PROPERTIES COST 27)
set_tests_properties(SerialMatch.APatternInAStreamOfHoursHoldsLittleAndFindsEveryLine PROPERTIES COST 12)
set_tests_properties(GdbMultiarch.ReverseContinueWithAWatchpointStopsAtTheWriteThatMadeStepCntThree PROPERTIES COST 6)
set_tests_properties(StatusSkip.ChangesNeitherOutputNorTicksNorTiming PROPERTIES COST 5)
