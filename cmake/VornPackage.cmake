# The Debian package (cpack -G DEB): one package "vorn" holding everything
# `cmake --install` places. Build it from a tree configured with
# CMAKE_INSTALL_PREFIX=/usr so that GNUInstallDirs picks Debian's multiarch
# library folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vorn developers")
set(CPACK_PACKAGE_CONTACT "vorn developers <vorn@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "C library, tool and station stand-in to drive a smart-card emulator on a station network")
set(CPACK_PACKAGE_DESCRIPTION
    "libvorn lets an application start a smart-card emulator application on a station, open a
link to it, drive the emulated card and receive its events by callback. The package holds the
library, the station framework stand-in libkezomain and its harness, the reference emulator
application, the vorn tool, headers, CMake and pkg-config files, docs and examples.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
if(VORN_PYTHON_DEB_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${VORN_PYTHON_DEB_DEPENDS}")
endif()
if(VORN_INSTALL_PYTHONDIR)
  set(VORN_DEB_PYTHON_PACKAGE_DIR ${CMAKE_INSTALL_PREFIX}/${VORN_INSTALL_PYTHONDIR}/vorn)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/deb-prerm.in ${CMAKE_BINARY_DIR}/deb/prerm @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                 WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb/prerm)
endif()
set(CPACK_STRIP_FILES OFF)
include(CPack)
