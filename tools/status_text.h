// status_text.h - a status as a person reads it: the code and its text.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::tool {

// "26001 (VORNAPF: ATR longer than 33 bytes)"; the text comes from the
// framework's error lookup, or the library's name of the code when no
// provider has a text for it.
std::string Describe(int32_t status);

}  // namespace vorn::tool
