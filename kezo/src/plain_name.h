// plain_name.h - the rule for file names that callers hand to the framework.
#pragma once

#include <cstddef>

namespace kezo {

inline constexpr size_t kMaxPlainName = 255;

// A plain file name names a file in a folder the framework chooses: not
// empty, at most 255 characters, no '/' or '\\' (so neither absolute nor
// reaching into another folder), and neither "." nor "..".
bool IsPlainName(const char *name);

}  // namespace kezo
