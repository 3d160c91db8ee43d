# Included by tests/CMakeLists.txt for the "remote" area: the run of the
# plain binary with the peer station in a `vorn station` process of its own.
if(TARGET vorn_test_process AND NOT t MATCHES "_concurrency$")
  target_link_libraries(${t} PRIVATE vorn_test_process)
  target_compile_definitions(${t} PRIVATE VORN_TEST_PROCESS_STATIONS=1)
endif()
