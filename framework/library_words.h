// library_words.h - the library's process-wide words: SYS_MSG_DESTROY and
// TraceMask, and the trace level flags read from the mask.
//
// They are the plug-in's state, defined in plugin/library_words.cpp; this
// header only names them for the plug-in's parts (release.h brings it in).
// The protocol library (remote/, framework/) never uses them: what a proxy
// class needs comes from its owner (remote/proxy_class.h), so the emulator
// links the protocol library without these words (libvornapf.so is linked
// with --no-undefined, and tests/check_library_state.cmake looks).
#pragma once

#include <cstdint>

namespace vorn {

// The framework's destroy message code; set by the start snapshot, 0 at load.
extern uint32_t SYS_MSG_DESTROY;
// The verbosity mask; written only by the local DrvNew, 0 at load (the load
// notification puts it back to 0).
extern uint32_t TraceMask;

// SYS_MSG_DESTROY as a single word read without a lock; the start snapshot
// may write it while another thread's handler compares a code with it.
inline uint32_t DestroyCode() { return __atomic_load_n(&SYS_MSG_DESTROY, __ATOMIC_RELAXED); }
// Whether Code is the framework's destroy message. Until a snapshot has
// brought the code (ConfigLevel 0, or a failing sys_ConfigGet at the first
// start) it is unknown, and no message is taken for a destroy: the handlers
// then leave every message to the framework's default handler, which
// destroys the record as it would any other. What the driver owns beside the
// record is then not given back, but nothing is freed on a message that was
// no destroy.
inline bool IsDestroyMessage(uint32_t Code) {
    const uint32_t destroy = DestroyCode();
    return destroy != 0 && Code == destroy;
}

// The five trace level flags. A line is written when bit 0 of its flag is set.
namespace trace {
inline constexpr uint32_t Always = 1;  // banners, event dump, plug-in errors
inline constexpr uint32_t Never = 0;   // the proxy class's lines
uint32_t Errors();    // the mask itself: bit 0
uint32_t Detail();    // mask >> 1: class and configuration detail, bit 1
uint32_t Progress();  // mask >> 2: progress of the emulator link, bit 2
}  // namespace trace

}  // namespace vorn
