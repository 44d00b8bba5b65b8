# Every test's name stays under 120 characters: ctest pads each line of its output to the longest.
#   cmake -DBUILD_DIR=DIR -P test_names.cmake
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${BUILD_DIR} -N
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N failed in ${BUILD_DIR}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*" tests "${listing}")
list(LENGTH tests count)
foreach(test ${tests})
  string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${test}")
  string(LENGTH "${name}" length)
  if(length GREATER_EQUAL 120)
    message(SEND_ERROR "a name of ${length} characters: ${name}")
  endif()
endforeach()
message(STATUS "${count} test names, each under 120 characters")
