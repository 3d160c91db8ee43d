// unlocked.h - a call into the library with the GIL released, so that the
// event callback (which takes the GIL) and other Python threads run
// meanwhile. The call must not touch Python objects.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace vorn::python {

template <typename Call>
int32_t Unlocked(Call &&call) {
    pybind11::gil_scoped_release unlocked;
    return call();
}

}  // namespace vorn::python
