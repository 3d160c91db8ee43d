# Included by tests/CMakeLists.txt for the "tools" area with ${t} the test
# binary: it gets the demo card's sources, and the tool itself is run as a
# command-line test.
target_sources(${t} PRIVATE ${CMAKE_SOURCE_DIR}/tools/demo_card.cpp)
target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/tools)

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
endif()
