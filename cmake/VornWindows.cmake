# The Windows form: the stand-in framework as Kezomain.dll (kezo/, without
# the network between processes) and the library as VORN.dll, from the same
# sources as the Linux build.
set(KEZO_TCP OFF CACHE BOOL "Build the network between processes" FORCE)
add_subdirectory(kezo)

# VORN.dll, from the library's own sources.
# It exports each function under its name and its ordinal (cmake/vorn.def)
# and imports the framework's operations from Kezomain.dll by interface
# number only, through an import library that dlltool makes from
# cmake/kezomain_imports.def.
set(VORN_KEZOMAIN_IMPORTS ${CMAKE_BINARY_DIR}/libkezomain_imports.a)
add_custom_command(
    OUTPUT ${VORN_KEZOMAIN_IMPORTS}
    COMMAND ${CMAKE_DLLTOOL} -d ${CMAKE_SOURCE_DIR}/cmake/kezomain_imports.def
            -l ${VORN_KEZOMAIN_IMPORTS} -D Kezomain.dll
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/kezomain_imports.def
    COMMENT "Import library of Kezomain.dll, by interface number")
add_custom_target(kezomain_imports DEPENDS ${VORN_KEZOMAIN_IMPORTS})
add_library(kezomain_by_number INTERFACE)
add_dependencies(kezomain_by_number kezomain_imports)
target_include_directories(kezomain_by_number INTERFACE ${CMAKE_SOURCE_DIR}/kezo/include)
target_link_libraries(kezomain_by_number INTERFACE ${VORN_KEZOMAIN_IMPORTS})

file(GLOB VORN_SOURCES CONFIGURE_DEPENDS framework/*.cpp remote/*.cpp plugin/*.cpp local/*.cpp
     api/*.cpp)
vorn_platform_sources(VORN_PLATFORM_SOURCES ${CMAKE_SOURCE_DIR}/plugin/platform)
add_library(vorn SHARED ${VORN_SOURCES} ${VORN_PLATFORM_SOURCES})
set_target_properties(vorn PROPERTIES OUTPUT_NAME VORN PREFIX "")
target_include_directories(vorn PRIVATE ${CMAKE_SOURCE_DIR})
target_include_directories(vorn PUBLIC ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(vorn PRIVATE VORN_BUILDING_LIBRARY)
target_link_libraries(vorn PRIVATE kezomain_by_number)
add_dependencies(vorn kezomain_imports)
vorn_link_exports(vorn ${CMAKE_SOURCE_DIR}/cmake/vorn)
vorn_warnings(vorn)

# The library's protocol code, which keeps no state, for the emulator
# application to link hidden, as on Linux.
file(GLOB VORN_PROTOCOL_SOURCES CONFIGURE_DEPENDS framework/*.cpp remote/*.cpp)
add_library(vorn_protocol STATIC ${VORN_PROTOCOL_SOURCES})
target_include_directories(vorn_protocol PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(vorn_protocol PUBLIC VORN_BUILDING_LIBRARY)
target_link_libraries(vorn_protocol PUBLIC kezomain)
vorn_warnings(vorn_protocol)

# The emulator application (libvornapf.dll, and apps/VORNAPF.SRE) and vorn.exe.
add_subdirectory(emulator)
# Each DLL ends with the process without running its teardown
# (kezo/src/platform/windows/dll_entry.cpp).
foreach(dll kezomain vorn vorn_emulator)
  vorn_dll_entry(${dll})
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/VornWindowsTool.cmake)

if(VORN_TESTS)
  enable_testing()
  include(${CMAKE_CURRENT_LIST_DIR}/VornWindowsTests.cmake)
  # The export and import tables against the lists they must match: VORN.dll's
  # exports against the interface's fixed list of names and ordinals
  # (tests/windows/vorn_dll_exports.def), not the list it is built from.
  add_test(NAME windows.vorn_dll_tables
           COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/windows/check_dll_tables.py ${CMAKE_OBJDUMP}
                   $<TARGET_FILE:vorn> ${CMAKE_SOURCE_DIR}/tests/windows/vorn_dll_exports.def
                   Kezomain.dll
                   ${CMAKE_SOURCE_DIR}/cmake/kezomain_imports.def)
  # Kezomain.dll exports exactly its list, and under each number the library
  # imports the operation of that name.
  add_test(NAME windows.kezomain_dll_tables
           COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/windows/check_dll_tables.py ${CMAKE_OBJDUMP}
                   $<TARGET_FILE:kezomain> ${CMAKE_SOURCE_DIR}/kezo/kezomain.def
                   --provides ${CMAKE_SOURCE_DIR}/cmake/kezomain_imports.def)
endif()
