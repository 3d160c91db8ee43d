# A representative part of the tests as Windows programs, run under wine:
# the link tests (tests/api: open, close, every method end to end), against
# Kezomain.dll and the emulator application, with the library's code linked
# in as on Linux. GoogleTest is built from Debian's sources for the cross-compiler.
find_path(VORN_GTEST_SOURCE CMakeLists.txt PATHS /usr/src/googletest NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${VORN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

file(GLOB VORN_STATE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/plugin/*.cpp
     ${CMAKE_SOURCE_DIR}/local/*.cpp ${CMAKE_SOURCE_DIR}/api/*.cpp)
add_library(vorn_core STATIC ${VORN_STATE_SOURCES} ${VORN_PLATFORM_SOURCES})
target_include_directories(vorn_core PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(vorn_core PUBLIC vorn_protocol kezomain)
vorn_warnings(vorn_core)

file(GLOB VORN_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(vorn_test_support STATIC ${VORN_TEST_SUPPORT})
target_include_directories(vorn_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(vorn_test_support PUBLIC vorn_core kezomain gtest gmock)

foreach(area api emulator remote)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${area}/*.cpp)
  # What calls the system directly (the file size limit, thread affinity) or
  # replaces operator new for the whole process, which only ELF does.
  list(FILTER sources EXCLUDE REGEX "/(apdu_reader_test|command_allocation_test|wake_signal_test)\\.cpp$")
  add_executable(windows_test_${area} ${sources})
  target_link_libraries(windows_test_${area} PRIVATE vorn_test_support vorn_emulator gtest_main)
  target_compile_definitions(windows_test_${area} PRIVATE
      VORN_LIBRARY_PATH="$<TARGET_FILE:vorn>" VORN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_compile_options(windows_test_${area} PRIVATE -Wno-restrict)
  set(t windows_test_${area})
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/${area}/extra.cmake)
    include(${CMAKE_SOURCE_DIR}/tests/${area}/extra.cmake)
  endif()
  add_custom_command(TARGET windows_test_${area} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kezomain>
              $<TARGET_FILE:vorn_emulator> $<TARGET_FILE_DIR:windows_test_${area}>)
  add_test(NAME windows.test_${area}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/run_under_wine.sh
                   $<TARGET_FILE:windows_test_${area}>)
  # wine reports a crash of a program and may still exit with 0.
  set_tests_properties(windows.test_${area} PROPERTIES LABELS wine TIMEOUT 300
                       FAIL_REGULAR_EXPRESSION "Unhandled exception|\\[  FAILED  \\]")
endforeach()

# VORN.dll's DllMain notifies each load and unload once: a program that links
# Kezomain.dll alone loads and unloads the DLL beside it.
add_executable(windows_test_dll_notifications ${CMAKE_SOURCE_DIR}/tests/windows/dll_notifications_test.cpp)
target_link_libraries(windows_test_dll_notifications PRIVATE kezomain gtest_main)
target_include_directories(windows_test_dll_notifications PRIVATE ${CMAKE_SOURCE_DIR}/include)
add_dependencies(windows_test_dll_notifications vorn)
add_custom_command(TARGET windows_test_dll_notifications POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:kezomain> $<TARGET_FILE:vorn>
            $<TARGET_FILE_DIR:windows_test_dll_notifications>)
add_test(NAME windows.dll_notifications
         COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/run_under_wine.sh
                 $<TARGET_FILE:windows_test_dll_notifications>)
set_tests_properties(windows.dll_notifications PROPERTIES LABELS wine TIMEOUT 180
                     FAIL_REGULAR_EXPRESSION "Unhandled exception|\\[  FAILED  \\]")

# The vpcd stream's Winsock form against a listener on loopback.
add_executable(windows_test_vpcd_stream ${CMAKE_SOURCE_DIR}/tests/windows/vpcd_stream_test.cpp
               ${CMAKE_SOURCE_DIR}/emulator/src/pcsc/vpcd_stream.cpp
               ${CMAKE_SOURCE_DIR}/emulator/src/pcsc/vpcd_socket_windows.cpp)
target_include_directories(windows_test_vpcd_stream PRIVATE ${CMAKE_SOURCE_DIR}/emulator/src)
target_link_libraries(windows_test_vpcd_stream PRIVATE gtest_main ws2_32)
vorn_warnings(windows_test_vpcd_stream)
add_test(NAME windows.vpcd_stream
         COMMAND ${CMAKE_SOURCE_DIR}/tests/windows/run_under_wine.sh
                 $<TARGET_FILE:windows_test_vpcd_stream>)
set_tests_properties(windows.vpcd_stream PROPERTIES LABELS wine TIMEOUT 180
                     FAIL_REGULAR_EXPRESSION "Unhandled exception|\\[  FAILED  \\]")
