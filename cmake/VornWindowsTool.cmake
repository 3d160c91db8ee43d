# vorn.exe: `vorn demo` and `vorn error`, from the tool's own sources. Left
# out: `vorn card` (its scripts are read with yaml-cpp, of which there is no
# Windows form to link) and the network subcommands (KEZO_TCP is off).

# CLI11 is headers only: the cross-compiler sees its folder alone, through a
# link in the build tree, never the rest of the build machine's headers.
find_path(VORN_CLI11_HOST_INCLUDE CLI/CLI.hpp NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(VORN_CLI11_INCLUDE ${CMAKE_BINARY_DIR}/third_party)
file(MAKE_DIRECTORY ${VORN_CLI11_INCLUDE})
file(CREATE_LINK ${VORN_CLI11_HOST_INCLUDE}/CLI ${VORN_CLI11_INCLUDE}/CLI SYMBOLIC)

file(GLOB VORN_TOOL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/*.cpp)
list(FILTER VORN_TOOL_SOURCES EXCLUDE REGEX "/(card_command|card_script|script_card)\\.cpp$")
vorn_platform_sources(VORN_TOOL_PLATFORM_SOURCES ${CMAKE_SOURCE_DIR}/tools/platform)
add_executable(vorn_tool ${VORN_TOOL_SOURCES} ${VORN_TOOL_PLATFORM_SOURCES}
               ${CMAKE_SOURCE_DIR}/tools/windows/no_card_command.cpp)
set_target_properties(vorn_tool PROPERTIES OUTPUT_NAME vorn)
target_include_directories(vorn_tool PRIVATE ${CMAKE_SOURCE_DIR}/tools ${CMAKE_SOURCE_DIR})
target_include_directories(vorn_tool SYSTEM PRIVATE ${VORN_CLI11_INCLUDE})
target_link_libraries(vorn_tool PRIVATE vorn vorn_emulator kezomain)
vorn_warnings(vorn_tool)
# g++ 12 at -O3 reports an overlap inside libstdc++'s own string copy that
# cannot happen (a known false positive of -Wrestrict).
target_compile_options(vorn_tool PRIVATE -Wno-restrict)

# Windows finds a program's DLLs in its own folder first: the framework and
# the emulator application go beside vorn.exe (VORN.dll is there already).
add_custom_command(TARGET vorn_tool POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kezomain>
            $<TARGET_FILE:vorn_emulator> $<TARGET_FILE_DIR:vorn_tool>)

if(VORN_TESTS)
  # The embedded default, and a status text, as Windows programs under wine.
  add_test(NAME windows.vorn_demo
           COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/run_under_wine.sh $<TARGET_FILE:vorn_tool> demo)
  add_test(NAME windows.vorn_error
           COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/run_under_wine.sh $<TARGET_FILE:vorn_tool>
                   error 26001)
  set_tests_properties(windows.vorn_error PROPERTIES
                       PASS_REGULAR_EXPRESSION "26001 \\(VORNAPF: [^)]+\\)")
  # The runner of the wine tests leaves nothing in the temporary folder.
  add_test(NAME windows.wine_runner_cleanup
           COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/run_under_wine_cleanup_test.sh
                   ${CMAKE_SOURCE_DIR}/tests/windows/run_under_wine.sh $<TARGET_FILE:vorn_tool>
                   error 26001)
  set_tests_properties(windows.vorn_demo windows.vorn_error windows.wine_runner_cleanup
                       PROPERTIES LABELS wine TIMEOUT 180)
  # wine reports a crash of a program and may still exit with 0.
  set_tests_properties(windows.vorn_demo PROPERTIES FAIL_REGULAR_EXPRESSION "Unhandled exception")
endif()
