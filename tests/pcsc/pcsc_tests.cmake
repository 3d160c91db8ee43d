# Included by tests/CMakeLists.txt: the PC/SC tests, which drive real
# clients (pcsc_scan, opensc-tool, pyscard) against `vorn card` in the vpcd
# reader of pcscd. Each takes the machine-wide turn at pcscd itself; within
# one ctest run the resource lock keeps them apart anyway.
set(vorn_pcsc_python "")
string(REPLACE ":" ";" vorn_path_dirs "$ENV{PATH}")
foreach(dir ${vorn_path_dirs})
  if(NOT vorn_pcsc_python AND EXISTS "${dir}/python3")
    execute_process(COMMAND "${dir}/python3" -c "import smartcard, pytest"
                    RESULT_VARIABLE vorn_import_failed OUTPUT_QUIET ERROR_QUIET)
    if(NOT vorn_import_failed)
      set(vorn_pcsc_python "${dir}/python3")
    endif()
  endif()
endforeach()
find_program(VORN_PCSCD pcscd)

if(NOT vorn_pcsc_python OR NOT VORN_PCSCD OR NOT TARGET vorn_tool)
  message(WARNING "PC/SC tests not registered: need a python3 with pyscard and pytest, and pcscd "
                  "(scripts/deps/pcsc.txt)")
else()
foreach(name
    pcsc_scan_shows_the_scripted_atr
    opensc_tool_gets_the_scripted_answers
    pyscard_gets_each_case_and_never_sees_61xx
    muted_card_fails_the_command_and_a_later_one_works
    a_silent_card_holds_up_neither_pcscd_nor_the_other_reader
    scardreconnect_power_cycles_and_resets_the_card
    card_survives_a_pcscd_restart
    the_capture_decodes_as_iso7816
    a_socket_on_vpcds_usual_port_keeps_no_card_out)
  add_test(NAME pcsc.${name}
           COMMAND ${vorn_pcsc_python} -m pytest -q -p no:cacheprovider
                   ${CMAKE_CURRENT_SOURCE_DIR}/pcsc/test_pcsc.py -k "test_${name}"
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/pcsc)
  # Also "concurrency": the port's thread, the stations' workers and the
  # card's timer meet here, so the ThreadSanitizer stage runs these too.
  set_tests_properties(pcsc.${name} PROPERTIES
      LABELS "pcsc;concurrency" RESOURCE_LOCK pcscd TIMEOUT 900
      ENVIRONMENT "VORN_TOOL=$<TARGET_FILE:vorn_tool>;PATH=$ENV{PATH}")
endforeach()
endif()

# The new user's one command, in its checking form.
if(vorn_pcsc_python AND VORN_PCSCD AND TARGET vorn_tool)
  add_test(NAME pcsc.demo_script_shows_the_card
           COMMAND ${CMAKE_COMMAND}
                   "-DCOMMAND=bash;${CMAKE_SOURCE_DIR}/scripts/pcsc-demo.sh;--check"
                   -DEXPECT_EXIT=0
                   "-DEXPECT_OUTPUT=Reader 0: Virtual PCD 00 00.*3B 1C 13 56 4F 52 4E.*Received \\(SW1=0x90, SW2=0x00\\):.*6F 23 84 0E.*Select file.*Response APDU \\(to Get response\\)"
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_cli.cmake)
  set_tests_properties(pcsc.demo_script_shows_the_card PROPERTIES
      LABELS pcsc RESOURCE_LOCK pcscd TIMEOUT 900
      ENVIRONMENT "VORN_TOOL=$<TARGET_FILE:vorn_tool>")
endif()
