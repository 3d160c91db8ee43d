/*
 * Wraps one library handle as an object for Python and turns the statuses of the library's calls
 * into Python errors. Each handle operation registers in calls_, copies handle_, and makes the
 * library call with the GIL released, so other Python threads and the event callback can proceed.
 * Events travel the other way: the library calls CallBack on its own thread, which takes the GIL
 * and hands the bytes to the Python helper. Close first shuts out new calls and waits for running
 * ones, then deletes the handle. OpenLinks lets CloseAll reach every link still open at exit.
 */
#include "link.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <set>
#include <string>

#include "bytes_view.h"
#include "status_error.h"
#include "unlocked.h"
#include "vornapf/vornapf.h"

namespace py = pybind11;

namespace vorn::python {
namespace {

// The open links, touched only with the GIL held.
std::set<Link *> &OpenLinks() {
    // Allocated once and not freed, so a link destroyed late in process exit can still erase
    // itself from the set.
    static auto *links = new std::set<Link *>;
    return *links;
}

constexpr char kClosed[] = "the link is closed";

}  // namespace

Link::Link(uint32_t station, py::object on_event) : station_(station) {
    // Both Python objects are in place before vorn_New receives this, because an event may arrive
    // on another thread before the constructor has finished.
    if (!on_event.is_none()) {
        if (!PyCallable_Check(on_event.ptr())) throw py::type_error("on_event must be callable or None");
        on_event_ = std::move(on_event);
        deliver_ = py::module_::import("vorn._events").attr("_deliver");
    }
    DrvRecord *handle = nullptr;
    int32_t status = 0;
    {
        py::gil_scoped_release unlocked;
        status = vorn_New(&handle, on_event_ ? &Link::CallBack : nullptr, this, station);
    }
    // If this throws, the destructor does not run, so the link joins OpenLinks only afterwards.
    Check(status);
    handle_ = handle;
    OpenLinks().insert(this);
}

Link::~Link() {
    try {
        // A destructor must not let the Python error out, which would terminate the process, so it
        // is reported as unraisable.
        Close();
    } catch (py::error_already_set &error) {
        error.discard_as_unraisable("vorn.Link: closing at destruction");
    }
}

void Link::Close() {
    // One caller alone gets true, so the handle is deleted once; by then no call still uses its
    // copy of it.
    if (!calls_.CloseAndWait("vorn.Link")) return;
    DrvRecord *handle = handle_;
    handle_ = nullptr;
    OpenLinks().erase(this);
    int32_t status = 0;
    {
        // The callback may wait for the GIL; vorn_Del waits for the callback.
        py::gil_scoped_release unlocked;
        status = vorn_Del(handle);
    }
    // Dropped only after vorn_Del, since a callback it waits for still uses both. The status is
    // checked last so that a failure doesn't skip this.
    on_event_ = py::object();
    deliver_ = py::object();
    Check(status);
}

void Link::CloseAll() {
    // A copy, because Close erases the link from the set and would invalidate the iterator of this
    // loop.
    const std::set<Link *> open = OpenLinks();
    for (Link *link : open) {
        try {
            link->Close();
        } catch (py::error_already_set &error) {
            error.discard_as_unraisable("vorn: closing a link at exit");
        }
    }
}

// On a worker of the PC's station. The Python side parses the event, calls
// the application's callable and logs what it raises; nothing it raises may
// escape into the library's thread.
int32_t Link::CallBack(DrvRecord *, const uint8_t *data, uint32_t length, void *param) {
    auto *link = static_cast<Link *>(param);
    py::gil_scoped_acquire locked;
    link->delivered_.fetch_add(1, std::memory_order_relaxed);
    try {
        // This return leaves callback_errors_ alone, whereas a false result or an exception raises
        // it.
        if (!link->deliver_) return 1;
        const bool handled = link->deliver_(link->on_event_, BytesOf(data, length)).cast<bool>();
        if (handled) return 0;
    } catch (py::error_already_set &error) {
        error.discard_as_unraisable("vorn.Link event callback");
    } catch (const std::exception &error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
        PyErr_WriteUnraisable(nullptr);
    }
    link->callback_errors_.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

py::bytes Link::SysCfg(const py::bytes &data, uint32_t reply_room) {
    // Comes before handle_ is read: from here until the return, Close waits and the handle stays
    // valid.
    const InFlight::Call call(calls_, kClosed);
    DrvRecord *handle = handle_;
    const BytesView in = ViewOf(data);
    std::string reply(reply_room, '\0');
    uint32_t reply_length = reply_room;
    Check(Unlocked([&] {
        return vorn_SysCfg(handle, in.length, in.data, &reply_length, reinterpret_cast<uint8_t *>(reply.data()));
    }));
    // The library may report more than the room offered: with room 16 and a reported 40, 16 bytes
    // are returned, not memory past the buffer.
    return py::bytes(reply.data(), std::min(reply_length, reply_room));
}

void Link::SysCB(const py::bytes &data) {
    const InFlight::Call call(calls_, kClosed);
    DrvRecord *handle = handle_;
    const BytesView in = ViewOf(data);
    // The GIL must be free here, as a delivery that runs CallBack needs it and would otherwise
    // block.
    Check(Unlocked([&] { return vorn_SysCB(handle, in.length, in.data); }));
}

void Link::ATRSet(uint32_t param, const py::bytes &atr) {
    const InFlight::Call call(calls_, kClosed);
    DrvRecord *handle = handle_;
    const BytesView in = ViewOf(atr);
    Check(Unlocked([&] { return vorn_ATRSet(handle, param, in.length, in.data); }));
}

py::bytes Link::ATRGet(uint32_t param, uint32_t room) {
    const InFlight::Call call(calls_, kClosed);
    DrvRecord *handle = handle_;
    std::string atr(room, '\0');
    uint32_t length = room;
    Check(Unlocked([&] {
        return vorn_ATRGet(handle, param, &length, reinterpret_cast<uint8_t *>(atr.data()));
    }));
    return py::bytes(atr.data(), std::min(length, room));
}

void Link::DataPut(uint32_t param, const py::bytes &data) {
    const InFlight::Call call(calls_, kClosed);
    DrvRecord *handle = handle_;
    const BytesView in = ViewOf(data);
    Check(Unlocked([&] { return vorn_DataPut(handle, param, in.length, in.data); }));
}

void Link::DataGet(uint32_t param1, uint32_t param2) {
    const InFlight::Call call(calls_, kClosed);
    DrvRecord *handle = handle_;
    Check(Unlocked([&] { return vorn_DataGet(handle, param1, param2); }));
}

void Link::BlockPut(uint32_t param, const py::bytes &data) {
    const InFlight::Call call(calls_, kClosed);
    DrvRecord *handle = handle_;
    const BytesView in = ViewOf(data);
    Check(Unlocked([&] { return vorn_BlockPut(handle, param, in.length, in.data); }));
}

void Link::SW12Put(uint32_t sw12) {
    const InFlight::Call call(calls_, kClosed);
    DrvRecord *handle = handle_;
    Check(Unlocked([&] { return vorn_SW12Put(handle, sw12); }));
}

py::bytes Link::SysInfoGet() {
    const InFlight::Call call(calls_, kClosed);
    DrvRecord *handle = handle_;
    // Zeroed first, so bytes the library leaves unwritten read as 0 in the full-size result.
    uint8_t info[VORN_INFO_SIZE] = {};
    Check(Unlocked([&] { return vorn_SysInfoGet(handle, info); }));
    return BytesOf(info, VORN_INFO_SIZE);
}

void Link::Mute(uint32_t param1, uint32_t param2) {
    const InFlight::Call call(calls_, kClosed);
    DrvRecord *handle = handle_;
    Check(Unlocked([&] { return vorn_Mute(handle, param1, param2); }));
}

std::vector<uint32_t> Link::Cfg(std::optional<std::vector<uint32_t>> words) {
    const InFlight::Call call(calls_, kClosed);
    DrvRecord *handle = handle_;
    std::vector<uint32_t> block = words ? std::move(*words) : std::vector<uint32_t>(VORN_CFG_WORDS, VORNAPF_CFG_KEEP);
    // vorn_Cfg gets a bare pointer without a length, so a shorter list would let it run past the
    // end.
    if (block.size() != VORN_CFG_WORDS) {
        throw py::value_error("cfg takes " + std::to_string(VORN_CFG_WORDS) + " words");
    }
    Check(Unlocked([&] { return vorn_Cfg(handle, block.data()); }));
    return block;
}

}  // namespace vorn::python
