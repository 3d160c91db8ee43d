/*
 * Builds a set-up inside the process, takes it down again, and plays the reader of the emulated
 * card. Stations records an undo step after each step that succeeded, and the same list serves a
 * failing constructor and Close, last step first. Terminal wraps one handle: a card call enters
 * calls_, runs with the GIL released and turns a failing status into vorn.Error, while Close waits
 * for such calls before it gives up the handle. Both classes keep their open objects in a set
 * guarded by the GIL, for CloseAll.
 */
#include "stations.h"

#include <dlfcn.h>

#include <set>

#include "bytes_view.h"
#include "status_error.h"
#include "unlocked.h"
#include "vorn/vorn.h"

namespace py = pybind11;

namespace vorn::python {
namespace {

// Touched only with the GIL held.
std::set<Stations *> &OpenStations() {
    static auto *all = new std::set<Stations *>;
    return *all;
}
std::set<Terminal *> &OpenTerminals() {
    static auto *all = new std::set<Terminal *>;
    return *all;
}

constexpr char kTerminalClosed[] = "the terminal is closed";

}  // namespace

std::string OwnLibraryPath() {
    Dl_info info{};
    // Asks the dynamic linker which file holds vorn_New, so the plug-in is the library this module
    // already uses and not another copy on the search path.
    if (dladdr(reinterpret_cast<void *>(&vorn_New), &info) != 0 && info.dli_fname != nullptr) {
        return info.dli_fname;
    }
    return "libvorn.so";
}

Stations::Stations(uint32_t emulator_station, std::optional<std::string> library, bool start_application)
    : emulator_station_(emulator_station), library_(library ? *library : OwnLibraryPath()) {
    KzStation *station = kzh_StationCreate(emulator_station);
    if (station == nullptr) {
        throw py::value_error("station " + std::to_string(emulator_station) +
                              " could not be created (in use, or not in 2..255)");
    }
    undo_.push_back([station] {
        kzh_StationDestroy(station);
        return 0;
    });
    // A constructor that throws gets no destructor call, so the steps done so far are undone here.
    // If the plug-in fails to load, vornapf_Unregister runs, then kzh_StationDestroy. The
    // exception carries the failed step's status; what Undo() returns is dropped.
    const auto step = [this](int32_t status) {
        if (status == 0) return;
        Undo();
        Check(status);
    };
    step(vornapf_Register());
    undo_.push_back([] { return vornapf_Unregister(); });

    void *plugin = nullptr;
    step(Unlocked([&] { return kzh_PluginLoad(library_.c_str(), &plugin); }));
    // Unloads even when usercfg_End fails, and reports the earlier failure: 3 and 5 give 3, 0 and
    // 5 give 5.
    undo_.push_back([plugin] {
        const int32_t ended = usercfg_End(0);
        const int32_t unloaded = kzh_PluginUnload(plugin);
        return ended != 0 ? ended : unloaded;
    });

    if (start_application) {
        step(Unlocked([&] { return vorn_AppStart(nullptr, emulator_station); }));
        undo_.push_back([emulator_station] { return vorn_AppEnd(nullptr, emulator_station); });
    }
    OpenStations().insert(this);
}

Stations::~Stations() {
    // Close() can raise, and an exception leaving a destructor would end the process, so it is
    // reported as unraisable instead.
    try {
        Close();
    } catch (py::error_already_set &error) {
        error.discard_as_unraisable("vorn.Stations: closing at destruction");
    }
}

int32_t Stations::Undo() {
    int32_t first = 0;
    py::gil_scoped_release unlocked;
    while (!undo_.empty()) {
        const int32_t status = undo_.back()();
        undo_.pop_back();
        // A failure does not stop the loop; statuses 0, 7, 9 give 7.
        if (first == 0) first = status;
    }
    return first;
}

void Stations::Close() {
    if (undo_.empty()) return;
    // Before Undo(), so that a failing status still leaves the object out of the set.
    OpenStations().erase(this);
    Check(Undo());
}

void Stations::CloseAll() {
    const std::set<Stations *> open = OpenStations();
    for (Stations *stations : open) {
        // Caught for each object, so that one failure does not leave the others open.
        try {
            stations->Close();
        } catch (py::error_already_set &error) {
            error.discard_as_unraisable("vorn: closing the stations at exit");
        }
    }
}

Terminal::Terminal(uint32_t station) {
    VornTerminal *terminal = nullptr;
    Check(Unlocked([&] { return vterm_Open(station, &terminal); }));
    terminal_ = terminal;
    OpenTerminals().insert(this);
}

Terminal::~Terminal() { Close(); }

void Terminal::Close() {
    if (!calls_.CloseAndWait("vorn.Terminal")) return;
    VornTerminal *terminal = terminal_;
    terminal_ = nullptr;
    OpenTerminals().erase(this);
    // The 0 only satisfies Unlocked, which returns a status.
    Unlocked([terminal] {
        vterm_Close(terminal);
        return 0;
    });
}

void Terminal::CloseAll() {
    const std::set<Terminal *> open = OpenTerminals();
    for (Terminal *terminal : open) terminal->Close();
}

py::bytes Terminal::Reset(uint32_t kind) {
    // Entered before the handle is read: Close() then waits for this call, and the local copy
    // stays valid while the GIL is released.
    const InFlight::Call call(calls_, kTerminalClosed);
    VornTerminal *terminal = terminal_;
    uint8_t atr[VORNAPF_ATR_MAX];
    // Goes in as the room in atr and comes back as the length of the answer.
    uint32_t length = sizeof atr;
    Check(Unlocked([&] { return vterm_Reset(terminal, kind, atr, &length); }));
    return BytesOf(atr, length);
}

py::bytes Terminal::Pps(const py::bytes &request) {
    const InFlight::Call call(calls_, kTerminalClosed);
    VornTerminal *terminal = terminal_;
    const BytesView in = ViewOf(request);
    uint8_t answer[16];
    uint32_t length = sizeof answer;
    Check(Unlocked([&] { return vterm_Pps(terminal, in.data, in.length, answer, &length); }));
    return BytesOf(answer, length);
}

py::bytes Terminal::Transmit(const py::bytes &tpdu, uint32_t room) {
    const InFlight::Call call(calls_, kTerminalClosed);
    VornTerminal *terminal = terminal_;
    const BytesView in = ViewOf(tpdu);
    std::string response(room, '\0');
    uint32_t length = room;
    Check(Unlocked([&] {
        return vterm_Transmit(terminal, in.data, in.length, reinterpret_cast<uint8_t *>(response.data()),
                              &length);
    }));
    // Limits the copy to the buffer: a returned length of 300 with a room of 258 yields 258 bytes.
    return py::bytes(response.data(), std::min(length, room));
}

void Terminal::PowerOff() {
    const InFlight::Call call(calls_, kTerminalClosed);
    VornTerminal *terminal = terminal_;
    Check(Unlocked([&] { return vterm_PowerOff(terminal); }));
}

void Terminal::SetWaitTime(uint32_t milliseconds) {
    const InFlight::Call call(calls_, kTerminalClosed);
    VornTerminal *terminal = terminal_;
    Check(Unlocked([&] { return vterm_SetWaitTime(terminal, milliseconds); }));
}

}  // namespace vorn::python
