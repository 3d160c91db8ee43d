# The build tree's programs load the build's libraries, never installed ones.
set(_vorn_elf_files $<TARGET_FILE:vorn> $<TARGET_FILE:vorn_emulator> $<TARGET_FILE:vorn_tool>)
foreach(_t vorn_example_session test_api vorn_python)
  if(TARGET ${_t})
    list(APPEND _vorn_elf_files $<TARGET_FILE:${_t}>)
  endif()
endforeach()
add_test(NAME install.build_tree_loads_build_libraries
         COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} "-DFILES=${_vorn_elf_files}"
                 -P ${CMAKE_SOURCE_DIR}/tests/install/loads_build_libraries.cmake)
set_tests_properties(install.build_tree_loads_build_libraries PROPERTIES LABELS install)
