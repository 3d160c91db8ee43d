// The in-process set-up of `vorn demo`, for Python: the emulator's station
// beside the home (PC) station, the emulator application registered, the
// library loaded as a plug-in on the PC's station, the application started;
// and the emulator's virtual terminal that plays the card's reader.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "in_flight.h"
#include "kezo/harness.h"
#include "vornapf/vornapf.h"

namespace vorn::python {

class Stations {
public:
    Stations(uint32_t emulator_station, std::optional<std::string> library, bool start_application);
    ~Stations();
    Stations(const Stations &) = delete;
    Stations &operator=(const Stations &) = delete;

    // Undoes the set-up in reverse; raises the first failing status after
    // every step has run.
    void Close();
    bool Closed() const { return undo_.empty(); }
    uint32_t EmulatorStation() const { return emulator_station_; }
    const std::string &Library() const { return library_; }

    static void CloseAll();

private:
    int32_t Undo();

    uint32_t emulator_station_;
    std::string library_;
    std::vector<std::function<int32_t()>> undo_;
};

class Terminal {
public:
    explicit Terminal(uint32_t station);
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    // Refuses new calls, waits for those under way, then closes.
    void Close();
    bool Closed() const { return calls_.Closing(); }
    pybind11::bytes Reset(uint32_t kind);
    pybind11::bytes Pps(const pybind11::bytes &request);
    pybind11::bytes Transmit(const pybind11::bytes &tpdu, uint32_t room);
    void PowerOff();
    void SetWaitTime(uint32_t milliseconds);

    static void CloseAll();

private:
    VornTerminal *terminal_ = nullptr;
    InFlight calls_;
};

// The path of the libvorn.so this module runs with: the plug-in to load.
std::string OwnLibraryPath();

}  // namespace vorn::python
