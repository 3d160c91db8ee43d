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
# The extension module works with this minor version of the interpreter.
math(EXPR _vorn_py_next "${Python3_VERSION_MINOR} + 1")
set(VORN_PYTHON_DEB_DEPENDS
    "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${_vorn_py_next})"
    CACHE INTERNAL "What the Python part of the Debian package needs")
