// A failing status becomes a vorn.Error carrying the code and its text.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace vorn::python {

// The registered text of a status (the framework's, the library's, the
// emulator's), without the number.
std::string StatusText(int32_t status);

// Raises vorn.Error(code, text) unless status is 0. Needs the GIL.
void Check(int32_t status);

// Remembers the exception class (vorn._error.Error) at module start.
void SetErrorClass(pybind11::handle error_class);

}  // namespace vorn::python
