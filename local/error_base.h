// error_base.h - the library's error base 25900 and its text provider.
#pragma once

#include "kezo/kezo.h"

namespace vorn::local {

// The one code of the base that has a text: 25900 gives "VORN: Error base"
// and 0; every other code answers 1 and leaves *text alone.
int32_t ErrBaseText(int32_t code, const char **text);

// Handed to ErrBaseAdd, which keeps the pointer; removed by its name "VORN".
extern const KzErrProvider ErrBaseProvider;

}  // namespace vorn::local
