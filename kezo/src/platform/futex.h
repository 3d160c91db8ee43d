// futex.h - sleeping on a 32-bit word until another thread changes it.
//
// This is the one blocking primitive of the stand-in's mutexes and queues.
// The standard library's atomic wait would do, except that it has no
// time-out, which the framework's mutexes need; so each system supplies its
// own word wait (a futex, WaitOnAddress).
#pragma once

#include <cstdint>

#include "clock.h"

namespace kezo::platform {

// Sleeps while *word == expected, at most until deadline (Clock::time_point::max()
// for no limit). Returns false once the deadline has passed. Spurious wake-ups
// return true: callers re-check their condition in a loop.
bool FutexWait(uint32_t *word, uint32_t expected, Clock::time_point deadline);
// Wakes up to count sleepers on word. Does not read the word, so it is safe on
// memory that its owner may already have given back.
void FutexWake(uint32_t *word, int count);

}  // namespace kezo::platform
