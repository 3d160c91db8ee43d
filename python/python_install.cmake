# The package installed for the distribution's interpreter: Debian's
# python3 looks in lib/python3/dist-packages under /usr.
include(GNUInstallDirs)
set(VORN_INSTALL_PYTHONDIR lib/python3/dist-packages CACHE STRING
    "Where the vorn Python package goes, relative to the prefix")
file(RELATIVE_PATH _vorn_py_to_lib /${VORN_INSTALL_PYTHONDIR}/vorn /${CMAKE_INSTALL_LIBDIR})
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set_target_properties(vorn_python PROPERTIES INSTALL_RPATH "$ORIGIN/${_vorn_py_to_lib}")
endif()
install(TARGETS vorn_python LIBRARY DESTINATION ${VORN_INSTALL_PYTHONDIR}/vorn COMPONENT Runtime)
install(FILES ${VORN_PYTHON_FILES} DESTINATION ${VORN_INSTALL_PYTHONDIR}/vorn COMPONENT Runtime)
