// trace_mask.h - how the profile key "VORN:Verbose" sets TraceMask.
#pragma once

#include <cstdint>

namespace vorn::local {

// The mask a profile text stands for: read like strtol with base 0 (leading
// blanks, a sign, "0x" hexadecimal, a leading "0" octal; conversion ends at
// the first character that is no digit; no digits give 0), clamped to the
// signed 32-bit range and stored as its two's complement, so "-1" sets
// every bit.
uint32_t TraceMaskFromText(const char *text);

// Reads "VORN:Verbose" of "KEZO.INI" into work (kWorkBufferSize bytes) and,
// when the key is there, sets TraceMask from it; otherwise the mask keeps
// its value.
void TraceMaskFromProfile(char *work);

}  // namespace vorn::local
