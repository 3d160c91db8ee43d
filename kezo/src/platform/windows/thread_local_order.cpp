// Thread-locals with destructors on Windows, where the compiler emulates
// thread-local storage (emutls): each module (this build's DLLs and programs
// link the C++ runtime statically) keeps a thread's variables in a block that
// the emulation frees through a thread-specific key of the threads library,
// and runs the variables' destructors through another key of the C++
// runtime. At thread end the threads library calls the keys' destructors in
// the order the keys were made. Left to itself the emulation's key comes
// first (a variable is reached before its destructor is registered), so the
// destructors would run on freed memory: a worker's kept frame was freed a
// second time, from whatever the heap had put there meanwhile.
//
// Kezomain.dll, whose thread-locals have destructors (the other modules'
// have none), makes the C++ runtime's key before anything reaches a
// thread-local, by registering a destructor that does nothing: its key then
// comes first, and every destructor runs while its variable still exists.
#include <cxxabi.h>

namespace {

void Nothing(void *) {}

// Before the module's other static constructors, which may reach a
// thread-local.
__attribute__((constructor(101))) void MakeDestructorKeyFirst() {
    // No module handle: the destructor is this module's own and needs no
    // reference that keeps the module loaded.
    abi::__cxa_thread_atexit(Nothing, nullptr, nullptr);
}

}  // namespace
