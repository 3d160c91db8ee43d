// vorn._vorn: the extension module behind `import vorn`. Every call releases
// the GIL while the library works; the event callback takes it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "link.h"
#include "pcsc_port.h"
#include "stations.h"
#include "status_error.h"
#include "vorn/vorn.h"
#include "vornapf/vornapf.h"

namespace py = pybind11;
using namespace pybind11::literals;
using vorn::python::Link;
using vorn::python::PcscPort;
using vorn::python::Stations;
using vorn::python::Terminal;

namespace {

// Gives a bound class the with-statement protocol; T needs nothing but a Close() method. Each
// class bound below is passed through here once its own methods are defined.
template <typename T>
void ContextManager(py::class_<T> &cls) {
    // Takes and returns the Python object itself, so the name after "as" is the very object that
    // __exit__ closes, and pybind11 is never asked for a C++ copy, which the bound classes forbid.
    cls.def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](T &self, py::args) {
            // Runs whether the block ended normally or by an exception. If Close() raises too,
            // Python reports that error with the block's own exception as its context.
            self.Close();
            // A false result tells Python not to swallow an exception raised in the block.
            return false;
        });
}

// Common body of app_start and app_end: both C functions have this signature, so the caller passes
// the one it wants. It returns the raw status instead of raising, which lets Check() run in the
// caller once the GIL is held again.
int32_t AppCall(int32_t (*call)(const AppFileSpec *, uint32_t), uint32_t station,
                const std::optional<std::string> &file_name) {
    // Zeroed because std::string::copy writes no terminator: the bytes left after the copied name
    // are what ends it.
    AppFileSpec file_record{};
    file_record.Size = VORN_APP_FILE_SPEC_SIZE;
    if (file_name) {
        // The comparison is >= so that at least one zero byte stays behind the name. With an array
        // of 16 bytes, for example, 15 characters pass and 16 are refused. pybind11 hands str over
        // as UTF-8, so the limit counts bytes, and an accented letter may take two.
        if (file_name->size() >= sizeof file_record.FileName)
            throw py::value_error("file name too long");
        file_name->copy(file_record.FileName, file_name->size());
    }
    // The last object declared, so on return it is the first destroyed: the GIL is back before
    // anything else happens. The call itself reads only file_record on this stack and the station
    // number, no Python object.
    py::gil_scoped_release unlocked;
    // No name becomes a null pointer, while an empty string still passes a record, one whose name
    // is empty. The two are different requests to the library.
    return call(file_name ? &file_record : nullptr, station);
}

// Binds Link by plain method pointers without a call guard, so each method has to release the GIL
// itself around its library call. A method added here without that would keep out an event
// callback that needs the GIL.
void BindLink(py::module_ &m) {
    py::class_<Link> link(m, "Link", R"(A link to the emulator driver "VORN:Y" on a station.

Opening it (vorn_New) installs on_event, called with a vorn.Event on a worker
thread of the PC's station for each event of the emulator, with the GIL held.
A link is a context manager: leaving the block closes it (vorn_Del), after
which on_event is not running and is not called again; so close it from
another thread than on_event's, never from on_event itself. Every method
raises vorn.Error on a failing status.)");
    // Default values are converted to Python objects once, when this runs at import. The None
    // defaults rely on pybind11/stl.h: for cfg it turns None into an empty optional and a sequence
    // of ints into the vector of words.
    link.def(py::init<uint32_t, py::object>(), "station"_a, "on_event"_a = py::none(),
             "Opens the link to the emulator on `station` (vorn_New).")
        .def("close", &Link::Close, "Closes the link (vorn_Del); a second close does nothing.")
        .def_property_readonly("closed", &Link::Closed, "Whether the link is closed.")
        .def_property_readonly("station", &Link::Station, "Node of the emulator's station.")
        .def_property_readonly("handle", &Link::Handle, "The C handle (DrvRecord *) as an int; 0 when closed.")
        .def_property_readonly("events_delivered", &Link::EventsDelivered,
                               "Events that reached the callback so far.")
        .def_property_readonly("callback_errors", &Link::CallbackErrors,
                               "Events whose callback raised (each was logged).")
        .def("sys_cfg", &Link::SysCfg, "data"_a, "reply_room"_a = 256,
             "vorn_SysCfg: sends a system configuration request, returns the reply bytes.")
        .def("sys_cb", &Link::SysCB, "data"_a, "vorn_SysCB: sends bytes to the emulator (answered by an ECHO event).")
        .def("atr_set", &Link::ATRSet, "param"_a, "atr"_a,
             "vorn_ATRSet: the ATR for a cold (param 0) or warm (1) reset.")
        .def("atr_get", &Link::ATRGet, "param"_a = VORNAPF_RESET_COLD, "room"_a = VORNAPF_ATR_MAX,
             "vorn_ATRGet: the ATR set for a cold (0) or warm (1) reset.")
        .def("data_put", &Link::DataPut, "param"_a, "data"_a,
             "vorn_DataPut: response data for the waiting command, after the procedure byte `param` "
             "(NO_PROCEDURE for none).")
        .def("data_get", &Link::DataGet, "param1"_a, "param2"_a,
             "vorn_DataGet: asks the terminal for `param2` command data bytes after procedure byte `param1`.")
        .def("block_put", &Link::BlockPut, "param"_a, "data"_a,
             "vorn_BlockPut: raw bytes to the terminal; bit 0 of `param` ends the command.")
        .def("sw12_put", &Link::SW12Put, "sw12"_a, "vorn_SW12Put: the status word that completes the command.")
        .def("sys_info_get", &Link::SysInfoGet, "vorn_SysInfoGet: the emulator's 128 bytes of system information.")
        .def("mute", &Link::Mute, "param1"_a, "param2"_a,
             "vorn_Mute: silence for `param1` ms; `param2` MUTE_DISCARD or MUTE_HOLD.")
        .def("cfg", &Link::Cfg, "words"_a = py::none(),
             "vorn_Cfg: writes the 15 configuration words (CFG_KEEP keeps one) and returns them as they "
             "are now; without words it only reads.");
    ContextManager(link);
}

// Binds three classes, not only Stations: the terminal and the PC/SC port work on the same
// emulated card, and each gets its own ContextManager call.
void BindStations(py::module_ &m) {
    py::class_<Stations> stations(m, "Stations", R"(The in-process set-up of `vorn demo`.

Creates the emulator's station beside the home (PC) station 1, registers the
emulator application "VORNAPF.SRE", loads libvorn.so as a plug-in on the PC's
station and, unless start_application is false, starts the application on the
emulator's station (vorn_AppStart). Closing undoes it all in reverse.)");
    // The default station 5 is repeated in Terminal and PcscPort below, so the three classes
    // created without arguments meet on one station; change the three together. A library of None
    // makes the constructor look up the path with OwnLibraryPath().
    stations
        .def(py::init<uint32_t, std::optional<std::string>, bool>(), "emulator_station"_a = 5,
             "library"_a = py::none(), "start_application"_a = true)
        .def("close", &Stations::Close, "Ends the application, stops the plug-in and removes the station.")
        .def_property_readonly("closed", &Stations::Closed)
        .def_property_readonly("emulator_station", &Stations::EmulatorStation)
        .def_property_readonly("library", &Stations::Library, "The libvorn.so loaded as the plug-in.");
    ContextManager(stations);

    // No keep_alive ties a terminal to a Stations object, so the order of closing is the caller's
    // choice; _close_all takes terminals first.
    py::class_<Terminal> terminal(m, "Terminal", R"(The emulator's virtual terminal: the card's reader.

Each call blocks (with the GIL released) until the card has answered, which
for a command means until the application's callback has answered it.)");
    // The default room for transmit is the largest transfer plus 2, because SW1 SW2 come back
    // behind the response data in the same buffer.
    terminal.def(py::init<uint32_t>(), "station"_a = 5, "Attaches to the card of the emulator on `station`.")
        .def("close", &Terminal::Close, "Powers the card off if needed and detaches.")
        .def_property_readonly("closed", &Terminal::Closed)
        .def("reset", &Terminal::Reset, "kind"_a = VORNAPF_RESET_COLD, "Cold (0) or warm (1) reset; returns the ATR.")
        .def("pps", &Terminal::Pps, "request"_a, "Sends a PPS request right after the ATR; returns the answer.")
        .def("transmit", &Terminal::Transmit, "tpdu"_a, "room"_a = VORNAPF_TRANSFER_MAX + 2,
             "One command (5 header bytes, then P3 data bytes for a command with data); returns the "
             "response data followed by SW1 SW2.")
        .def("power_off", &Terminal::PowerOff, "Deactivates the card.")
        .def("set_wait_time", &Terminal::SetWaitTime, "milliseconds"_a,
             "Waiting time for each byte; 0 computes it from the card's configuration.");
    ContextManager(terminal);

    py::class_<PcscPort> pcsc(m, "PcscPort", R"(The emulated card in a reader of the PC's smart-card stack.

Puts the card of the emulator on `station` into the vpcd reader that pcscd
loads (host None: 127.0.0.1; port 0: 35963, vpcd's first reader) and keeps it
there, connecting again when pcscd restarts. Any PC/SC client then reaches the
card that the application answers through its link. vpcd listens on every
interface of its machine: keep that port behind the firewall on a shared
network.)");
    // The defaults are not filled in here: the constructor hands None on as a null pointer and
    // port 0 as 0.
    pcsc.def(py::init<uint32_t, std::optional<std::string>, uint32_t>(), "station"_a = 5,
             "host"_a = py::none(), "port"_a = 0)
        .def("close", &PcscPort::Close, "Takes the card out of the reader and closes the port.")
        .def_property_readonly("closed", &PcscPort::Closed)
        .def("state", &PcscPort::State,
             "connected (the reader driver is reached), connections, commands, failures.");
    ContextManager(pcsc);
}

// Copies the C headers' constants into the module, so Python code need not repeat their values.
// The argument defaults above use the C constants directly and do not depend on these attributes.
void BindConstants(py::module_ &m) {
    m.attr("RESET_COLD") = VORNAPF_RESET_COLD;
    m.attr("RESET_WARM") = VORNAPF_RESET_WARM;
    m.attr("NO_PROCEDURE") = VORNAPF_NO_PROCEDURE;
    m.attr("ATR_MAX") = VORNAPF_ATR_MAX;
    m.attr("TRANSFER_MAX") = VORNAPF_TRANSFER_MAX;
    m.attr("BLOCK_MAX") = VORNAPF_BLOCK_MAX;
    m.attr("BLOCK_ENDS_COMMAND") = VORNAPF_BLOCK_ENDS_COMMAND;
    m.attr("MUTE_DISCARD") = VORNAPF_MUTE_DISCARD;
    m.attr("MUTE_HOLD") = VORNAPF_MUTE_HOLD;
    m.attr("SYSCFG_EVENT_PATH") = VORNAPF_SYSCFG_EVENT_PATH;
    m.attr("CFG_KEEP") = VORNAPF_CFG_KEEP;
    m.attr("CFG_WORDS") = VORN_CFG_WORDS;
    m.attr("INFO_SIZE") = VORN_INFO_SIZE;
    m.attr("DEFAULT_APP_FILE") = VORN_DEFAULT_APP_FILE;
    m.attr("VPCD_PORT") = VORNAPF_VPCD_PORT;
    // One definition of the event numbers: the emulator's header.
    m.attr("_EVENT_TYPES") = py::dict(
        "RESET"_a = int{VORNAPF_EVENT_RESET}, "HEADER"_a = int{VORNAPF_EVENT_HEADER},
        "DATA"_a = int{VORNAPF_EVENT_DATA}, "PPS"_a = int{VORNAPF_EVENT_PPS},
        "POWER_OFF"_a = int{VORNAPF_EVENT_POWER_OFF}, "TIMEOUT"_a = int{VORNAPF_EVENT_TIMEOUT},
        "ECHO"_a = int{VORNAPF_EVENT_ECHO});
    // A dict apart from _EVENT_TYPES because HEADER, DATA, PPS and ECHO name both an event and a
    // tag. The int{...} form yields a plain Python int whatever integer type the constant has, and
    // a constant that does not fit in an int fails to compile.
    m.attr("_TAGS") = py::dict(
        "EVENT"_a = int{VORNAPF_TAG_EVENT}, "SEQUENCE"_a = int{VORNAPF_TAG_SEQUENCE},
        "TIME"_a = int{VORNAPF_TAG_TIME}, "RESET_KIND"_a = int{VORNAPF_TAG_RESET_KIND},
        "ATR"_a = int{VORNAPF_TAG_ATR}, "HEADER"_a = int{VORNAPF_TAG_HEADER},
        "COMMAND"_a = int{VORNAPF_TAG_COMMAND}, "DATA"_a = int{VORNAPF_TAG_DATA},
        "REQUESTED"_a = int{VORNAPF_TAG_REQUESTED}, "PPS"_a = int{VORNAPF_TAG_PPS},
        "PPS_ANSWER"_a = int{VORNAPF_TAG_PPS_ANSWER}, "SW"_a = int{VORNAPF_TAG_SW},
        "ECHO"_a = int{VORNAPF_TAG_ECHO});
}

}  // namespace

// Runs at import with the GIL held. An exception thrown in here makes the import fail with that
// error.
PYBIND11_MODULE(_vorn, m) {
    m.doc() = "The C library libvorn.so for Python: stations, the link and its events.";
    // Comes before anything can call Check(), which calls the stored class and would find a null
    // pointer without this. At this moment _vorn has only its doc string, so vorn._error cannot
    // take names from it while being imported.
    vorn::python::SetErrorClass(py::module_::import("vorn._error").attr("Error"));
    BindConstants(m);
    BindLink(m);
    BindStations(m);
    // Python passes the station first, the C function takes it last; AppCall does the reordering.
    // An application started here is on no undo list, so neither Stations.close nor _close_all
    // ends it on account of this call: the caller pairs it with app_end.
    m.def("app_start", [](uint32_t station, std::optional<std::string> file_name) {
        vorn::python::Check(AppCall(vorn_AppStart, station, file_name));
    }, "station"_a, "file_name"_a = py::none(),
          "vorn_AppStart: has the framework start the application file (default VORNAPF.SRE) on `station`.");
    m.def("app_end", [](uint32_t station, std::optional<std::string> file_name) {
        vorn::python::Check(AppCall(vorn_AppEnd, station, file_name));
    }, "station"_a, "file_name"_a = py::none(), "vorn_AppEnd: has the framework end the application file.");
    // Returns the text instead of raising; Check() builds the message of vorn.Error with the same
    // function.
    m.def("status_text", &vorn::python::StatusText, "status"_a, "The registered text of a status code.");
    // Stations goes last because it removes the emulator's station, on which the links, ports and
    // terminals work. Objects the user closed earlier have left their sets, so closing by hand and
    // then exiting is fine.
    m.def("_close_all", [] {
        Link::CloseAll();
        PcscPort::CloseAll();
        Terminal::CloseAll();
        Stations::CloseAll();
    }, "Closes every link, terminal and set-up still open (registered with atexit).");
}
