# Included by tests/CMakeLists.txt for the "tools" area with ${t} the test
# binary: it gets the demo card's sources, and the tool itself is run as a
# command-line test.
target_sources(${t} PRIVATE ${CMAKE_SOURCE_DIR}/tools/demo_card.cpp)
target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/tools)
# The scripted card of `vorn card`, with what it calls.
if(NOT t MATCHES "_concurrency$")
  find_package(yaml-cpp REQUIRED)
  target_sources(${t} PRIVATE ${CMAKE_SOURCE_DIR}/tools/script_card.cpp ${CMAKE_SOURCE_DIR}/tools/card_script.cpp
                 ${CMAKE_SOURCE_DIR}/tools/log.cpp ${CMAKE_SOURCE_DIR}/tools/status_text.cpp)
  vorn_platform_sources(script_card_platform_sources ${CMAKE_SOURCE_DIR}/tools/platform)
  target_sources(${t} PRIVATE ${script_card_platform_sources})
  target_link_libraries(${t} PRIVATE vorn_emulator yaml-cpp)
endif()

if(TARGET vorn_tool AND NOT t MATCHES "_concurrency$")
  function(vorn_cli_test name expect_exit expect_output)
    add_test(NAME tools.${name}
             COMMAND ${CMAKE_COMMAND} "-DCOMMAND=$<TARGET_FILE:vorn_tool>;${ARGN}"
                     -DEXPECT_EXIT=${expect_exit} "-DEXPECT_OUTPUT=${expect_output}"
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_cli.cmake)
    set_tests_properties(tools.${name} PROPERTIES LABELS tools TIMEOUT 90)
  endfunction()
  vorn_cli_test(demo_passes 0
                "5 responses as the application sent them.*vorn demo: PASS" demo)
  vorn_cli_test(demo_trace_shows_library_trace 0
                "vorn_New - vorn_SysCfg2 succeed.*VORNAPF card > terminal.*vorn demo: PASS"
                demo --trace)
  vorn_cli_test(demo_other_station 0 "emulator station 9.*vorn demo: PASS" demo --station 9)
  vorn_cli_test(demo_missing_library_fails nonzero "FAILED.*plug-in.*vorn demo: FAIL"
                demo --library no-such-library.so)
  vorn_cli_test(demo_help 0 "--library.*--trace" demo --help)
  vorn_cli_test(error_shows_emulator_text 0 "26001 \\(VORNAPF: ATR longer than 33 bytes\\)"
                error 26001)
  vorn_cli_test(error_shows_framework_text 0 "10005 \\([^)]+\\)" error 10005)
  vorn_cli_test(no_command_fails nonzero "A subcommand is required|required")
  # What a new user gets wrong is named as such.
  vorn_cli_test(unknown_command_is_named nonzero "unknown command 'demonstrate'" demonstrate)
  vorn_cli_test(station_not_a_number nonzero "--station: 'five' is not a number"
                demo --station five)
  vorn_cli_test(station_out_of_range nonzero "--station: station 256 is not in 2..255"
                demo --station 256)
  # A list element "" would not reach the tool; "--library=" is the same path.
  vorn_cli_test(library_empty_refused nonzero "--library: (an empty path names no file|1 required)"
                demo --library=)
  vorn_cli_test(library_not_loadable_says_why nonzero
                "not loaded as a plug-in: [^\n]*README.md: [^\n]*ELF.*vorn demo: FAIL"
                demo --library ${CMAKE_SOURCE_DIR}/README.md)
  vorn_cli_test(library_without_start_says_so nonzero
                "not a plug-in \\(no usercfg_Start\\).*vorn demo: FAIL"
                demo --library $<TARGET_FILE:kezomain>)
  add_test(NAME tools.demo_with_a_copy_of_the_library
           COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:vorn_tool> -DLIB=$<TARGET_FILE:vorn>
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR} -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/demo_with_copy.cmake)
  set_tests_properties(tools.demo_with_a_copy_of_the_library PROPERTIES LABELS tools TIMEOUT 90)
  vorn_cli_test(error_texts_for_every_library_code 0
                "2 \\(ST_BAD_TYPE.*3 \\(ST_BAD_LENGTH.*5 \\(ST_TOO_SMALL.*10000 \\(KEZO.*10002 \\(KEZO.*10009 \\(KEZO.*25900 \\(VORN_ERR_BASE.*25912 \\(VORN_ERR_PARAM.*25922 \\(VORN_ERR_NOLINK"
                error 2 3 5 10000 10002 10009 25900 25912 25922)
endif()

# vorn card: the example cards through the virtual terminal, and scripts with
# an error refused with file, line and reason before anything starts.
if(TARGET vorn_tool AND NOT t MATCHES "_concurrency$")
  set(cards ${CMAKE_SOURCE_DIR}/examples/cards)
  vorn_cli_test(card_payment_session 0
      "SELECT PPSE.*GET RESPONSE for SELECT PPSE.*->  80 06 19 80 08 01 02 00 90 00.*READ RECORD 2, SFI 1.*terminal: 00 B2 03 0C 00  ->  6A 83"
      card ${cards}/payment-card.yaml --virtual)
  vorn_cli_test(card_pin_session 0
      "->  63 C2 +.VERIFY user PIN: wrong PIN.*PIN right.*PIN changed.*39 38 37 36 FF FF FF FF  ->  90 00"
      card ${cards}/pin-card.yaml --virtual)
  vorn_cli_test(card_pin_blocks 0
      "63 C2.*63 C1.*69 83 +.VERIFY user PIN: wrong PIN, now blocked.*69 83 +.VERIFY user PIN: PIN blocked"
      card ${cards}/pin-card.yaml --virtual --send 0020008108FFFFFFFFFFFFFFFF
      --send 0020008108FFFFFFFFFFFFFFFF --send 0020008108FFFFFFFFFFFFFFFF
      --send 002000810839383736FFFFFFFF)
  vorn_cli_test(card_unknown_command_default 0 "terminal: 00 CA 00 00 00  ->  6D 00"
      card ${cards}/pin-card.yaml --virtual --send 00CA000000)
  # The delay outlasts the terminal's waiting time: NULL bytes keep it
  # waiting. (The card's line and the terminal's come from two threads, in
  # either order.) The silence does not end before the terminal gives up; the
  # next command is answered once it is over.
  vorn_cli_test(card_delay_and_mute nonzero
      "(terminal: 80 CA 9F 36 05  ->  9F 36 02 00 2A 90 00.*slow GET DATA, after 1300 ms|slow GET DATA, after 1300 ms.*terminal: 80 CA 9F 36 05  ->  9F 36 02 00 2A 90 00).*silent for 1200 ms.*terminal: 80 CA 9F 17 04  ->  no answer: 26020.*terminal: 00 10 00 00  ->  90 00"
      card ${CMAKE_CURRENT_SOURCE_DIR}/tools/cards/slow-and-silent.yaml)
  # Port 1 of the loopback has no reader driver: a card served to nobody
  # has not done its job.
  vorn_cli_test(card_pcsc_never_reached_fails nonzero
      "0 commands.*vpcd reader at 127.0.0.1:1 was never reached"
      card ${cards}/pin-card.yaml --pcsc --host 127.0.0.1 --port 1 --seconds 1)
  foreach(bad sw:7:.*hex key:6:.*unknown.key..answer pin:9:.*no.PIN..admin
          yaml:5: atr:2:.*announce.7.bytes.*has.5)
    string(REPLACE ":" ";" parts "${bad}")
    list(GET parts 0 name)
    list(GET parts 1 line)
    list(GET parts 2 reason)
    vorn_cli_test(card_refuses_bad_${name} 2
        "refused: [^\n]*bad-${name}.yaml:${line}: ${reason}"
        card ${CMAKE_CURRENT_SOURCE_DIR}/tools/cards/bad-${name}.yaml --virtual)
  endforeach()
endif()

# vorn demo --capture: a file that tshark decodes.
if(TARGET vorn_tool AND NOT t MATCHES "_concurrency$")
  find_program(VORN_TSHARK tshark)
  if(VORN_TSHARK)
    add_test(NAME tools.demo_capture_decodes_with_tshark
             COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:vorn_tool>
                     -DFILE=${CMAKE_CURRENT_BINARY_DIR}/demo-capture.pcapng
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/demo_capture.cmake)
    set_tests_properties(tools.demo_capture_decodes_with_tshark PROPERTIES LABELS tools TIMEOUT 120)
  endif()
endif()

# The README's latency table: a benchmark run whose commands failed reads as
# failed, not as a measured round trip.
if(NOT t MATCHES "_concurrency$")
  find_program(VORN_PYTHON3 python3)
  if(VORN_PYTHON3)
    add_test(NAME tools.latency_table_shows_failed_runs_as_failed
             COMMAND ${VORN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/tools/latency_table_test.py
                     ${CMAKE_SOURCE_DIR}/scripts/latency-table.py)
    set_tests_properties(tools.latency_table_shows_failed_runs_as_failed PROPERTIES LABELS tools TIMEOUT 60)
  endif()
endif()
