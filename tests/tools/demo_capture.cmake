# `vorn demo --capture FILE`, then tshark reads FILE: the demo's ATR, PPS and
# commands appear as ISO 7816, with none malformed.
#   -DTOOL=vorn -DFILE=capture.pcapng
file(REMOVE ${FILE})
execute_process(COMMAND ${TOOL} demo --capture ${FILE} RESULT_VARIABLE demo_status
                OUTPUT_VARIABLE demo_out ERROR_VARIABLE demo_out TIMEOUT 60)
if(NOT demo_status EQUAL 0)
  message(FATAL_ERROR "vorn demo --capture failed (${demo_status}):\n${demo_out}")
endif()
execute_process(COMMAND tshark -r ${FILE} RESULT_VARIABLE tshark_status
                OUTPUT_VARIABLE shown ERROR_VARIABLE tshark_err TIMEOUT 60)
message("${shown}")
if(NOT tshark_status EQUAL 0)
  message(FATAL_ERROR "tshark could not read the capture: ${tshark_err}")
endif()
foreach(expected "ATR" "Select file" "Response APDU \\(to Select file\\)" "Get response" "Read record"
                 "Verify")
  if(NOT shown MATCHES "${expected}")
    message(FATAL_ERROR "the capture shows no ${expected}")
  endif()
endforeach()
if(shown MATCHES "Malformed")
  message(FATAL_ERROR "the capture has malformed packets")
endif()
