# Whether LIB can raise a C++ exception of its own: it needs operator new or
# the runtime's throw for that. EXPECT "none": libvorn.so uses neither, so no
# exception can start in its code and cross its C interface (what it calls
# is C: the framework's operations, the application's callback). EXPECT
# "some": libkezomain.so does (its containers), which shows the check sees
# them; its operations turn them into statuses (kezo/boundary/guard.h).
execute_process(COMMAND nm -D -u ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "(_Znwm|_Znam|_ZnwmSt11align_val_t|__cxa_throw|__cxa_rethrow|__cxa_allocate_exception|_ZSt[0-9]+__throw_[a-z_]+)[^\n]*"
       found "${out}")
if(EXPECT STREQUAL "none" AND found)
  message(FATAL_ERROR "${LIB} can throw of its own:\n ${found}")
endif()
if(EXPECT STREQUAL "some" AND NOT found)
  message(FATAL_ERROR "no way to throw found in ${LIB}")
endif()
message(STATUS "${LIB}: ${found}")
