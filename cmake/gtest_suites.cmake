# discover_suites(TARGET): ctest runs each GoogleTest suite of the test program
# TARGET in one process of its own (`--gtest_filter=Suite.*`, a ctest test
# named "TARGET.Suite.*"), where gtest_discover_tests runs each test in its
# own. The sanitizer build's tests use it: there a process's start and end
# (the sanitizers' runtime, the leak check at exit) cost some 25 ms, which
# over its thousand short tests was a third of the suite's time. The suites are listed
# after each build of the program, by gtest_list_suites.cmake.
function(discover_suites target)
  set(listed ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${target}> -DDIR=${CMAKE_CURRENT_BINARY_DIR} -DOUT=${listed}
            -P ${CMAKE_SOURCE_DIR}/cmake/gtest_list_suites.cmake
    BYPRODUCTS ${listed}
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS \"${listed}\")\n"
    "  include(\"${listed}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
