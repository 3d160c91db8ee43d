// status.h - the emulator's error base 26000 and its texts.
#pragma once

#include <cstdint>

namespace vornapf {

// The text of one of the emulator's codes, or null for any other code.
const char *StatusText(int32_t code);

// The error base is shared by every user in the process (the registration of
// the built-in application, each running start): the first Acquire adds it
// with ErrBaseAdd, the last Release removes it.
void ErrorBaseAcquire();
void ErrorBaseRelease();

}  // namespace vornapf
