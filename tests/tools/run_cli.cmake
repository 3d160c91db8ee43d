# Runs one command of the tool and checks both its exit status and its
# output, which PASS_REGULAR_EXPRESSION alone would not: it ignores the exit.
#   -DCOMMAND="exe;arg;..." -DEXPECT_EXIT=0|nonzero -DEXPECT_OUTPUT=regex
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE exit_status OUTPUT_VARIABLE out
                ERROR_VARIABLE err TIMEOUT 60)
message("${out}${err}")
if(EXPECT_EXIT STREQUAL "nonzero")
  if(exit_status EQUAL 0)
    message(FATAL_ERROR "expected a non-zero exit status, got 0")
  endif()
elseif(NOT exit_status STREQUAL EXPECT_EXIT)
  message(FATAL_ERROR "expected exit status ${EXPECT_EXIT}, got ${exit_status}")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECT_OUTPUT}")
  message(FATAL_ERROR "output does not match: ${EXPECT_OUTPUT}")
endif()
