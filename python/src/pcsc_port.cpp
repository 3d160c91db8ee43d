/*
 * Opens the emulated card's port with vterm_PcscOpen and closes it once, whether by hand, at
 * destruction or through CloseAll. State and Close meet in calls_, which lets a handle copied by
 * State outlive the release of the GIL.
 */
#include "pcsc_port.h"

#include <set>

#include "status_error.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace vorn::python {
namespace {

// Touched only with the GIL held.
std::set<PcscPort *> &OpenPorts() {
    // Never deleted, so a destructor that runs late in the process still finds the set.
    static auto *all = new std::set<PcscPort *>;
    return *all;
}

}  // namespace

PcscPort::PcscPort(uint32_t station, std::optional<std::string> host, uint32_t port) {
    VornPcscPort *opened = nullptr;
    int32_t status = 0;
    {
        py::gil_scoped_release unlocked;
        status = vterm_PcscOpen(station, host ? host->c_str() : nullptr, port, &opened);
    }
    // Raising needs the GIL, hence the inner block above. On failure the object never enters the
    // set.
    Check(status);
    port_ = opened;
    OpenPorts().insert(this);
}

PcscPort::~PcscPort() { Close(); }

void PcscPort::Close() {
    if (!calls_.CloseAndWait("vorn.PcscPort")) return;
    VornPcscPort *port = port_;
    port_ = nullptr;
    OpenPorts().erase(this);
    // The card may be answering a client right now, through the callback.
    py::gil_scoped_release unlocked;
    vterm_PcscClose(port);
}

py::dict PcscPort::State() {
    const InFlight::Call call(calls_, "the port is closed");
    VornPcscPort *port = port_;
    VornPcscState state{};
    int32_t status = 0;
    {
        py::gil_scoped_release unlocked;
        status = vterm_PcscState(port, &state);
    }
    Check(status);
    return py::dict("connected"_a = state.Connected != 0, "connections"_a = state.Connections,
                    "commands"_a = state.Commands, "failures"_a = state.Failures);
}

void PcscPort::CloseAll() {
    // A copy, because Close() erases the port from the original set and would invalidate the
    // loop's iterator.
    const std::set<PcscPort *> open = OpenPorts();
    for (PcscPort *port : open) port->Close();
}

}  // namespace vorn::python
