# Each installed header compiles alone, as C99 and as C++, from an include
# path that holds only the public header folders: nothing private is
# reachable from them. A header that needs another source folder fails the
# build.
set(VORN_PUBLIC_INCLUDE_DIRS ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/kezo/include
    ${CMAKE_SOURCE_DIR}/emulator/include)
set(header_check_sources "")
foreach(dir ${VORN_PUBLIC_INCLUDE_DIRS})
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*.h)
  foreach(header ${headers})
    string(MAKE_C_IDENTIFIER ${header} id)
    foreach(ext c cpp)
      set(src ${CMAKE_CURRENT_BINARY_DIR}/header_check/${id}.${ext})
      # The typedef keeps a header of macros alone from being an empty unit.
      file(CONFIGURE OUTPUT ${src}
           CONTENT "#include \"${header}\"\ntypedef int vorn_header_check_unit;\n")
      list(APPEND header_check_sources ${src})
    endforeach()
  endforeach()
endforeach()
add_library(vorn_public_header_check OBJECT ${header_check_sources})
target_include_directories(vorn_public_header_check PRIVATE ${VORN_PUBLIC_INCLUDE_DIRS})
target_compile_options(vorn_public_header_check PRIVATE -Wall -Wextra -pedantic -Werror)
set_target_properties(vorn_public_header_check PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
