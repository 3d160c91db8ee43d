# pytest over the binding, run by ctest (label "python") from the build's
# package folder. Under AddressSanitizer the interpreter itself is not
# instrumented: the sanitizer's runtime is preloaded so that it comes first,
# with the C++ runtime right behind it (the interpreter does not link it, and
# the sanitizer finds the exception machinery it wraps only if it is there at
# start); leak reports are off, since the interpreter keeps memory to its exit
# on purpose.
set(_vorn_pytest_env "PYTHONPATH=${VORN_PYTHON_DIR}" "PYTHONDONTWRITEBYTECODE=1")
set(_vorn_pytest_skip "")
if(VORN_SANITIZE MATCHES "address")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _vorn_asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
                    OUTPUT_VARIABLE _vorn_stdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND _vorn_pytest_env "LD_PRELOAD=${_vorn_asan}:${_vorn_stdcxx}"
         "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=1")
  else()
    set(_vorn_pytest_skip "the sanitizer runtime is linked statically: the module cannot load into python")
  endif()
elseif(VORN_SANITIZE)
  set(_vorn_pytest_skip "pytest does not run under ${VORN_SANITIZE}")
endif()
if(_vorn_pytest_skip)
  message(STATUS "pytest of the Python binding not registered: ${_vorn_pytest_skip}")
  return()
endif()
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pytest" RESULT_VARIABLE _vorn_no_pytest
                OUTPUT_QUIET ERROR_QUIET)
if(_vorn_no_pytest)
  message(WARNING "pytest is missing for ${Python3_EXECUTABLE}: the Python binding's tests are not run")
  return()
endif()
add_test(NAME python.pytest
         COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/tests
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(python.pytest PROPERTIES LABELS python TIMEOUT 300
                     ENVIRONMENT "${_vorn_pytest_env}")

# The Python card in the vpcd reader of pcscd, reached by pyscard: its own
# entry, holding the machine-wide turn at pcscd like the other PC/SC tests.
find_program(VORN_PCSCD_FOR_PYTHON pcscd)
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import smartcard" RESULT_VARIABLE _vorn_no_pyscard
                OUTPUT_QUIET ERROR_QUIET)
if(VORN_PCSCD_FOR_PYTHON AND NOT _vorn_no_pyscard)
  add_test(NAME python.pcsc_card
           COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider
                   ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_pcsc_card.py
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(python.pcsc_card PROPERTIES LABELS "python;pcsc" RESOURCE_LOCK pcscd TIMEOUT 900
                       ENVIRONMENT "${_vorn_pytest_env};VORN_PCSC_CARD=1;PATH=$ENV{PATH}")
endif()
