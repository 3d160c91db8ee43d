# Included by tests/CMakeLists.txt for the "api" area: the run with the
# scripted emulators in `vorn station` processes of their own.
if(TARGET vorn_test_process)
  target_link_libraries(${t} PRIVATE vorn_test_process)
  target_compile_definitions(${t} PRIVATE VORN_TEST_PROCESS_STATIONS=1)
endif()
