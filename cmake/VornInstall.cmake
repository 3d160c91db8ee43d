# Installation: the libraries with versioned sonames, the public headers, the
# emulator application file, the `vorn` tool, the docs and examples, a CMake
# package (find_package(vorn CONFIG)) and pkg-config files. Paths follow
# GNUInstallDirs. Included last by the top-level CMakeLists.txt, once every
# target exists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VORN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vorn CACHE STRING
    "Where the CMake package files go, relative to the prefix")
set(VORN_INSTALL_APPDIR ${CMAKE_INSTALL_LIBDIR}/vorn/apps CACHE STRING
    "The application folder that holds the emulator application file, relative to the prefix")

# The installed libraries and programs find each other relative to their own
# folder, so a tree installed under any prefix (or unpacked elsewhere) works
# without LD_LIBRARY_PATH. The build tree keeps CMake's absolute build RUNPATH,
# so the build's own tests load the build's libraries, never installed ones.
file(RELATIVE_PATH _vorn_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH _vorn_app_to_lib /${VORN_INSTALL_APPDIR} /${CMAKE_INSTALL_LIBDIR})

# The libraries: sonames carry the major version. The unversioned name stays
# installed beside them: the framework loads its plug-ins by file name
# ("libvorn.so"), and the `vorn` tool looks for that name too.
foreach(_lib vorn kezomain vorn_emulator)
  set_target_properties(${_lib} PROPERTIES VERSION ${PROJECT_VERSION}
                        SOVERSION ${PROJECT_VERSION_MAJOR})
endforeach()
# Under /usr the system's library folder is searched anyway, and Debian's
# rules want no RUNPATH there.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set_target_properties(vorn kezomain PROPERTIES INSTALL_RPATH "$ORIGIN")
  # The emulator's library is also installed under its application file name
  # in the application folder, below the library folder.
  set_target_properties(vorn_emulator PROPERTIES
      INSTALL_RPATH "$ORIGIN;$ORIGIN/${_vorn_app_to_lib}")
  set_target_properties(vorn_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${_vorn_bin_to_lib}")
endif()

# Names as consumers see them: vorn::vorn, vorn::kezomain, vorn::vornapf.
set_target_properties(kezomain PROPERTIES EXPORT_NAME kezomain)
set_target_properties(vorn_emulator PROPERTIES EXPORT_NAME vornapf)

# Include folders given as source paths are valid in the build tree only;
# installed, every public header lives under the one include folder.
function(vorn_install_interface target)
  get_target_property(_dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(_wrapped "")
  foreach(_dir IN LISTS _dirs)
    if(_dir MATCHES "^\\$<")
      list(APPEND _wrapped "${_dir}")
    else()
      list(APPEND _wrapped "$<BUILD_INTERFACE:${_dir}>")
    endif()
  endforeach()
  list(APPEND _wrapped "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${_wrapped}")
endfunction()
foreach(_lib vorn kezomain vorn_emulator)
  vorn_install_interface(${_lib})
endforeach()

install(TARGETS vorn kezomain vorn_emulator EXPORT vornTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
                NAMELINK_COMPONENT Runtime COMPONENT Runtime
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS vorn_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

# The application file is a copy of the installed (RUNPATH-adjusted) emulator
# library, not a link to it: loaded from the folder it has its own state, as
# in the build tree.
install(CODE "
  set(_lib \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:vorn_emulator>\")
  set(_app \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VORN_INSTALL_APPDIR}/VORNAPF.SRE\")
  message(STATUS \"Installing: \${_app}\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VORN_INSTALL_APPDIR}\")
  file(COPY_FILE \"\${_lib}\" \"\${_app}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/${VORN_INSTALL_APPDIR}/VORNAPF.SRE\")
" COMPONENT Runtime)

# Public headers, each part's public folder as it is: the library's, the
# stand-in's (framework operations, harness, network), the emulator's.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/vorn DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT Development FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/kezo/include/kezo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT Development FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/emulator/include/vornapf
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development FILES_MATCHING PATTERN "*.h")

# Docs and examples.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        COMPONENT Development PATTERN "CMakeLists.txt" EXCLUDE)

# The CMake package.
install(EXPORT vornTargets NAMESPACE vorn:: DESTINATION ${VORN_INSTALL_CMAKEDIR}
        COMPONENT Development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/vornConfig.cmake.in
    ${CMAKE_BINARY_DIR}/cmake/vornConfig.cmake INSTALL_DESTINATION ${VORN_INSTALL_CMAKEDIR}
    PATH_VARS VORN_INSTALL_APPDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/vornConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/vornConfig.cmake
              ${CMAKE_BINARY_DIR}/cmake/vornConfigVersion.cmake
        DESTINATION ${VORN_INSTALL_CMAKEDIR} COMPONENT Development)

# pkg-config: vorn.pc, kezomain.pc (the stand-in and its harness), vornapf.pc
# (the emulator's header and library).
# A file under /usr names its prefix; elsewhere the prefix is found from the
# file's own folder, so a tree installed with `cmake --install --prefix` works.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(VORN_PC_PREFIX /usr)
else()
  file(RELATIVE_PATH _vorn_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" _vorn_pc_to_prefix "${_vorn_pc_to_prefix}")
  set(VORN_PC_PREFIX "\${pcfiledir}/${_vorn_pc_to_prefix}")
endif()
foreach(_pc vorn kezomain vornapf)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/${_pc}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${_pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${_pc}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/VornPackage.cmake)
if(VORN_TESTS)
  include(${CMAKE_CURRENT_LIST_DIR}/VornInstallTests.cmake)
endif()
