# Runs `vorn demo` with a copy of libvorn.so: a module of its own, which the
# demo really loads and unloads (the library the tool links would only gain a
# reference). Under the sanitizers this shows that the unload leaves nothing
# behind that the leak check at exit trips over.
#   -DTOOL=vorn -DLIB=libvorn.so -DWORK=folder
set(copy ${WORK}/plugin-copy/libvorn.so)
file(MAKE_DIRECTORY ${WORK}/plugin-copy)
file(COPY_FILE ${LIB} ${copy})
execute_process(COMMAND ${TOOL} demo --library ${copy} RESULT_VARIABLE exit_status
                OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
message("${out}${err}")
if(NOT exit_status EQUAL 0)
  message(FATAL_ERROR "expected exit status 0, got ${exit_status}")
endif()
if(NOT "${out}" MATCHES "vorn demo: PASS")
  message(FATAL_ERROR "the demo did not pass")
endif()
