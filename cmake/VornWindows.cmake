# The Windows form of the library: VORN.dll, from the library's own sources.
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
add_library(kezomain INTERFACE)
add_dependencies(kezomain kezomain_imports)
target_include_directories(kezomain INTERFACE ${CMAKE_SOURCE_DIR}/kezo/include)
target_link_libraries(kezomain INTERFACE ${VORN_KEZOMAIN_IMPORTS})

file(GLOB VORN_SOURCES CONFIGURE_DEPENDS framework/*.cpp remote/*.cpp plugin/*.cpp local/*.cpp
     api/*.cpp)
add_library(vorn SHARED ${VORN_SOURCES})
set_target_properties(vorn PROPERTIES OUTPUT_NAME VORN PREFIX "")
target_include_directories(vorn PRIVATE ${CMAKE_SOURCE_DIR})
target_include_directories(vorn PUBLIC ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(vorn PRIVATE VORN_BUILDING_LIBRARY)
target_link_libraries(vorn PRIVATE kezomain)
add_dependencies(vorn kezomain_imports)
vorn_link_exports(vorn ${CMAKE_SOURCE_DIR}/cmake/vorn)
vorn_warnings(vorn)

if(VORN_TESTS)
  enable_testing()
  # The export and import tables against the lists they must match.
  add_test(NAME windows.vorn_dll_tables
           COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/windows/check_dll_tables.py ${CMAKE_OBJDUMP}
                   $<TARGET_FILE:vorn> ${CMAKE_SOURCE_DIR}/cmake/vorn.def Kezomain.dll
                   ${CMAKE_SOURCE_DIR}/cmake/kezomain_imports.def)
endif()
