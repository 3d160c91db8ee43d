#include "status_error.h"

#include "status_text.h"

namespace py = pybind11;

namespace vorn::python {
namespace {

// Held for the life of the process: the module cannot be unloaded.
PyObject *g_error_class = nullptr;

}  // namespace

std::string StatusText(int32_t status) {
    // "CODE (text)": the tool's description, the same for every user.
    const std::string described = vorn::tool::Describe(status);
    const std::size_t open = described.find(" (");
    if (open == std::string::npos || described.back() != ')') return described;
    return described.substr(open + 2, described.size() - open - 3);
}

void Check(int32_t status) {
    if (status == 0) return;
    py::object error = py::reinterpret_borrow<py::object>(g_error_class)(status, StatusText(status));
    PyErr_SetObject(g_error_class, error.ptr());
    throw py::error_already_set();
}

void SetErrorClass(py::handle error_class) {
    error_class.inc_ref();
    g_error_class = error_class.ptr();
}

}  // namespace vorn::python
