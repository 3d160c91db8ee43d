// The bytes of a Python bytes object, readable while the GIL is released: a
// bytes object cannot change, and the caller holds it for the call.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>

namespace vorn::python {

struct BytesView {
    const uint8_t *data;
    uint32_t length;
};

inline BytesView ViewOf(const pybind11::bytes &bytes) {
    char *data = nullptr;
    Py_ssize_t length = 0;
    if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &length) != 0) throw pybind11::error_already_set();
    if (static_cast<unsigned long long>(length) > std::numeric_limits<uint32_t>::max()) {
        throw pybind11::value_error("more bytes than a 32-bit length carries");
    }
    return {reinterpret_cast<const uint8_t *>(data), static_cast<uint32_t>(length)};
}

inline pybind11::bytes BytesOf(const uint8_t *data, uint32_t length) {
    return pybind11::bytes(reinterpret_cast<const char *>(data), length);
}

}  // namespace vorn::python
