# Included by tests/CMakeLists.txt for the "net" area: the tests reach the
# network library's parts directly, replay the network fuzzers' inputs, and
# run the vorn tool's network subcommands.
target_link_libraries(${t} PRIVATE kezo_net vorn_test_process)
target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR})
if(TARGET vorn_tool)
  target_compile_definitions(${t} PRIVATE VORN_TOOL_PATH="$<TARGET_FILE:vorn_tool>")
  add_dependencies(${t} vorn_tool)
endif()
if(TARGET vorn_emulator)
  target_link_libraries(${t} PRIVATE vorn_emulator)
  target_compile_definitions(${t} PRIVATE
      VORNAPF_APP_FOLDER="$<TARGET_FILE_DIR:vorn_emulator>/apps")
endif()
