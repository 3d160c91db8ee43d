// vorn.Link: one link to the emulator driver on a station, its eleven
// methods taking and returning bytes and ints, its events delivered to a
// Python callable on the PC station's worker thread.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "in_flight.h"
#include "vorn/vorn.h"

namespace vorn::python {

class Link {
public:
    Link(uint32_t station, pybind11::object on_event);
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // Refuses new calls, waits for those under way, then vorn_Del;
    // afterwards the callback is not running and is not called again. A
    // second close does nothing.
    void Close();
    bool Closed() const { return calls_.Closing(); }
    uintptr_t Handle() const { return reinterpret_cast<uintptr_t>(handle_); }
    uint32_t Station() const { return station_; }
    uint64_t EventsDelivered() const { return delivered_.load(std::memory_order_relaxed); }
    uint64_t CallbackErrors() const { return callback_errors_.load(std::memory_order_relaxed); }

    pybind11::bytes SysCfg(const pybind11::bytes &data, uint32_t reply_room);
    void SysCB(const pybind11::bytes &data);
    void ATRSet(uint32_t param, const pybind11::bytes &atr);
    pybind11::bytes ATRGet(uint32_t param, uint32_t room);
    void DataPut(uint32_t param, const pybind11::bytes &data);
    void DataGet(uint32_t param1, uint32_t param2);
    void BlockPut(uint32_t param, const pybind11::bytes &data);
    void SW12Put(uint32_t sw12);
    pybind11::bytes SysInfoGet();
    void Mute(uint32_t param1, uint32_t param2);
    std::vector<uint32_t> Cfg(std::optional<std::vector<uint32_t>> words);

    // Closes every link still open (at interpreter exit).
    static void CloseAll();

private:
    static int32_t CallBack(DrvRecord *driver, const uint8_t *data, uint32_t length, void *param);
    uint32_t station_;
    InFlight calls_;
    DrvRecord *handle_ = nullptr;
    pybind11::object on_event_;
    pybind11::object deliver_;
    std::atomic<uint64_t> delivered_{0};
    std::atomic<uint64_t> callback_errors_{0};
};

}  // namespace vorn::python
