// vorn.PcscPort: the emulated card in the vpcd reader of the machine's
// pcscd, so that any PC/SC client reaches the card the Python application
// answers.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include "in_flight.h"
#include "vornapf/vornapf_pcsc.h"

namespace vorn::python {

class PcscPort {
public:
    PcscPort(uint32_t station, std::optional<std::string> host, uint32_t port);
    ~PcscPort();
    PcscPort(const PcscPort &) = delete;
    PcscPort &operator=(const PcscPort &) = delete;

    // Refuses new calls, waits for those under way, then closes.
    void Close();
    bool Closed() const { return calls_.Closing(); }
    pybind11::dict State();

    static void CloseAll();

private:
    VornPcscPort *port_ = nullptr;
    InFlight calls_;
};

}  // namespace vorn::python
