# Run after a GoogleTest program is linked (cmake -P): asks the program for
# its tests and writes CTEST_FILE, which registers one CTest test for each of
# its test suites, named after the suite and running the program with a
# filter for it.
#
#   -D TEST_EXECUTABLE=<program>  -D CTEST_FILE=<file to write>
#   -D TEST_TIMEOUT=<seconds>     -D TEST_ENVIRONMENT=<NAME=value>
#   -D DISPLAY_SUITES=<suite,suite>  suites that open windows on a virtual
#                                    display: one of them at a time, like the
#                                    end-to-end window tests
#
# A suite runs in one process: the program's set-up (and the sanitizers'
# start and leak check) is paid once per suite, not once per test.
cmake_policy(SET CMP0057 NEW) # if(... IN_LIST ...)
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()

# The listing names each suite on a line of its own, ending with a dot (a
# typed or parameterised suite adds a comment after it); its tests follow,
# indented.
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "," ";" display_suites "${DISPLAY_SUITES}")
set(script "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND script
      "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${TEST_TIMEOUT}"
      " ENVIRONMENT [==[${TEST_ENVIRONMENT}]==])\n")
    if(suite IN_LIST display_suites)
      string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES RESOURCE_LOCK virtual_display)\n")
    endif()
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
