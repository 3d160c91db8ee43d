# Lists the writable data of the library's own code (namespace vorn) that LIB
# holds, in .data, .bss and their thread-local kin: its process-wide words.
# Tables that are written only at load (.data.rel.ro) are no state. EXPECT "none" fails when there is any (the
# emulator links only the protocol code, which has none); EXPECT "some"
# fails when there is none (libvorn.so holds the plug-in's state, which shows
# that the check sees such words at all).
execute_process(COMMAND objdump -t -C ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-f]+ [^\t]* (\\.data|\\.bss|\\.tdata|\\.tbss)\t[0-9a-f]+ +(vorn::.*)$")
    list(APPEND found "${CMAKE_MATCH_2}")
  endif()
endforeach()
if(EXPECT STREQUAL "none" AND found)
  message(FATAL_ERROR "${LIB} holds state of the library's code:\n ${found}")
endif()
if(EXPECT STREQUAL "some" AND NOT found)
  message(FATAL_ERROR "no state of the library's code found in ${LIB}")
endif()
message(STATUS "${LIB}: ${found}")
