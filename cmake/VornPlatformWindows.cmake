# Link options of Windows DLLs.

# Exports exactly the names (and ordinals) of the module definition file
# <list>.def. A DLL never leaves a reference open, so nothing else is needed
# for what the ELF side does with a version script and -Bsymbolic.
function(vorn_link_exports target list)
  target_sources(${target} PRIVATE ${list}.def)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list}.def)
endfunction()

# A DLL exports only what it is told to, so an archive's symbols stay its own.
function(vorn_link_hide_archives target)
endfunction()

# Links a DLL with the entry point of kezo/src/platform/windows/dll_entry.cpp,
# which leaves the C runtime's notification out when the process ends.
function(vorn_dll_entry target)
  get_target_property(sources ${target} SOURCES)
  set(entry ${CMAKE_SOURCE_DIR}/kezo/src/platform/windows/dll_entry.cpp)
  if(NOT entry IN_LIST sources)
    target_sources(${target} PRIVATE ${entry})
  endif()
  target_link_options(${target} PRIVATE -Wl,--entry=VornDllEntry)
endfunction()
