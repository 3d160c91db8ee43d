# Included by tests/CMakeLists.txt for the "emulator" area: the tests drive
# the emulator application, which is its own shared library, both through its
# built-in registration and as a file in its application folder.
target_link_libraries(${t} PRIVATE vorn_emulator)
# The terminal in this process, as the tool drives it.
target_sources(${t} PRIVATE ${CMAKE_SOURCE_DIR}/tools/terminal_link.cpp)
target_compile_definitions(${t} PRIVATE
    VORNAPF_APP_FOLDER="$<TARGET_FILE_DIR:vorn_emulator>/apps")
# The capture's file format, written directly.
if(NOT t MATCHES "_concurrency$")
  target_sources(${t} PRIVATE ${CMAKE_SOURCE_DIR}/emulator/src/capture/pcapng_writer.cpp)
  target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/emulator/src)
  # The emulator's own waits (wake_signal.h), polling with the stand-in's hint.
  target_link_libraries(${t} PRIVATE kezo_cpu_relax)
endif()
# The run with station 5 in a `vorn station` process of its own.
if(TARGET vorn_test_process)
  target_link_libraries(${t} PRIVATE vorn_test_process)
  target_compile_definitions(${t} PRIVATE VORN_TEST_PROCESS_STATIONS=1)
endif()
