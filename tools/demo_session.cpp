// `vorn demo`: the PC's station (home, node 1) and the emulator's station in
// one process; the library loaded as a plug-in on the PC's station; the
// emulator application started, the link opened, and the virtual terminal
// working the card while the application answers from its callback.
#include "demo_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "demo_application.h"
#include "demo_card.h"
#include "hex.h"
#include "kezo/harness.h"
#include "library_path.h"
#include "log.h"
#include "network_commands.h"
#include "status_text.h"
#include "terminal_link.h"
#include "vornapf/vornapf.h"
#include "vornapf/vornapf_pcsc.h"

namespace vorn::tool {
namespace {

using Clock = std::chrono::steady_clock;
// Callbacks run on a worker, so a terminal call may return before its event has been counted; the
// checks wait up to this long.
constexpr auto kEventWait = std::chrono::milliseconds(2000);

// Reads four big-endian bytes: 00 00 01 2C gives 300. The caller must keep offset + 3 inside the
// block.
uint32_t InfoWord(const uint8_t *info, uint32_t offset) {
    return (uint32_t{info[offset]} << 24) | (uint32_t{info[offset + 1]} << 16) |
           (uint32_t{info[offset + 2]} << 8) | info[offset + 3];
}

std::string Milliseconds(double micros) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", micros / 1000.0);
    return text;
}

void TraceToLog(void *, const char *text, uint32_t length) { LogRaw(text, length); }
// context must point to a uint32_t; the text itself is dropped, which keeps the log quiet without
// --trace.
void TraceCount(void *context, const char *, uint32_t) { ++*static_cast<uint32_t *>(context); }

// Runs one demo from setup to verdict. Each setup step that succeeds and needs undoing pushes its
// reverse onto undo_, so a failure at any point leaves exactly the right things to take down.
// Failures collect in problems_, and a single one fails the run.
class Demo {
public:
    explicit Demo(const DemoOptions &options) : options_(options) {}
    // Does nothing after a normal Run, which has already emptied the list; it covers an early
    // exit. The members that the undo actions use are still alive in the destructor's body.
    ~Demo() { Teardown(); }
    // Not copyable: the link holds the address of application_, and undo actions hold this or
    // plain handles, so a copy would undo the same things twice.
    Demo(const Demo &) = delete;
    Demo &operator=(const Demo &) = delete;

    int Run();

private:
    // An empty what means the action runs without a log line and its status is not looked at.
    struct Undo {
        std::string what;
        std::function<int32_t()> action;
    };

    // Logs the outcome of one step; a status other than 0 is also recorded as a problem. The
    // caller decides whether to go on.
    bool Step(const std::string &what, int32_t status);
    void Problem(const std::string &text);
    bool Setup();
    bool SetupRemote();
    bool SetupStation();
    bool SetupLink();
    bool ResetAndPps();
    bool Commands();
    bool PowerOff();
    void ShowSysInfo();
    void ShowCfg();
    void Teardown();

    DemoOptions options_;
    DemoApplication application_;
    // Used as a stack: the last step done is the first undone.
    std::vector<Undo> undo_;
    std::vector<std::string> problems_;
    // Holds only transmissions that succeeded, so its size is also the number of commands
    // exchanged.
    std::vector<double> round_trips_us_;
    uint32_t commands_as_sent_ = 0;
    uint32_t quiet_trace_lines_ = 0;
    // Set by vorn_New and closed by an undo action, so it must not be used after Teardown.
    DrvRecord *handle_ = nullptr;
    std::unique_ptr<TerminalLink> terminal_;
};

bool Demo::Step(const std::string &what, int32_t status) {
    if (status == 0) {
        LogLine("[ok] " + what);
        return true;
    }
    Problem(what + ": " + Describe(status));
    return false;
}

void Demo::Problem(const std::string &text) {
    LogLine("[FAILED] " + text);
    problems_.push_back(text);
}

// Prepares tracing, then the emulator's station (remote or in this process), then the link. The
// station step also chooses terminal_, which SetupLink needs at its end.
bool Demo::Setup() {
    if (options_.trace) {
        kzh_TraceCapture(TraceToLog, nullptr, 1);
        kzh_ProfileSet("VORN:Verbose", std::to_string(options_.verbose).c_str());
    } else {
        kzh_TraceCapture(TraceCount, &quiet_trace_lines_, 1);
    }
    // Pushed first and so undone last: the trace still covers the rest of the teardown.
    undo_.push_back({"", [] {
                         kzh_TraceCapture(nullptr, nullptr, 0);
                         return 0;
                     }});

    if (!options_.remote.empty()) {
        if (!SetupRemote()) return false;
    } else if (!SetupStation()) {
        return false;
    }
    return SetupLink();
}

// The emulator's station in another process: this process joins the network.
bool Demo::SetupRemote() {
    if (!options_.capture.empty()) {
        Problem("--capture needs the emulator's station in this process, not with --remote");
        return false;
    }
    std::string message;
    const int32_t status = JoinRemote(options_.remote, options_.station, &message);
    if (status != 0) {
        Problem("network: " + message + " (" + Describe(status) + ")");
        return false;
    }
    LogLine("[ok] PC station 1 (home) on the network, emulator station " + std::to_string(options_.station) +
            " at " + options_.remote);
    undo_.push_back({"left the network", [] {
                         LeaveRemote();
                         return 0;
                     }});
    terminal_ = NetworkTerminal();
    return true;
}

// Creates the emulator's station in this process and registers the application on it. Teardown
// unregisters the application before it destroys the station.
bool Demo::SetupStation() {
    KzStation *station = kzh_StationCreate(options_.station);
    if (station == nullptr) {
        Problem("emulator station " + std::to_string(options_.station) +
                " could not be created (node in use, or not in 2..255)");
        return false;
    }
    LogLine("[ok] PC station 1 (home), emulator station " + std::to_string(options_.station));
    undo_.push_back({"", [station] {
                         kzh_StationDestroy(station);
                         return 0;
                     }});

    if (!Step("emulator application registered as " VORNAPF_FILE_NAME, vornapf_Register())) return false;
    undo_.push_back({"emulator application unregistered", [] { return vornapf_Unregister(); }});
    terminal_ = LocalTerminal();
    return true;
}

// Builds the chain in order: plug-in, emulator application, optional capture, link, ATR, terminal.
// Teardown runs it backwards, so the terminal closes before the link and the link before the
// application it talks to.
bool Demo::SetupLink() {

    const std::string library = options_.library.empty() ? FindLibrary() : options_.library;
    void *plugin = nullptr;
    // If the loader fails without a text of its own, the Step below reports the status instead.
    const int32_t loaded = kzh_PluginLoad(library.c_str(), &plugin);
    // The loader's own words say more than a status would.
    if (loaded != 0 && *kzh_PluginError() != '\0') {
        Problem("library not loaded as a plug-in: " + std::string(kzh_PluginError()));
        return false;
    }
    if (!Step("library loaded as a plug-in on the PC's station: " + library, loaded)) return false;
    undo_.push_back({"plug-in stopped and unloaded", [plugin] {
                         usercfg_End(0);
                         return kzh_PluginUnload(plugin);
                     }});

    const uint32_t station_number = options_.station;
    if (!Step("vorn_AppStart: " VORNAPF_FILE_NAME " started on station " + std::to_string(station_number),
              vorn_AppStart(nullptr, station_number))) {
        return false;
    }
    undo_.push_back({"vorn_AppEnd", [station_number] { return vorn_AppEnd(nullptr, station_number); }});

    if (!options_.capture.empty()) {
        // Started before the link opens and stopped after it closes, so the capture spans the life
        // of the link.
        if (!Step("capture to " + options_.capture, vornapf_CaptureStart(options_.capture.c_str()))) return false;
        undo_.push_back({"capture " + options_.capture + " written", [] { return vornapf_CaptureStop(); }});
    }

    if (!Step("vorn_New: link open to VORN:Y on station " + std::to_string(station_number),
              vorn_New(&handle_, DemoApplication::CallBack, &application_, station_number))) {
        return false;
    }
    // The application answers through this handle, so it must be set before the first command. The
    // demo's terminal is opened only at the end of this method and sends nothing earlier.
    application_.SetHandle(handle_);
    DrvRecord *handle = handle_;
    undo_.push_back({"vorn_Del: link closed", [handle] { return vorn_Del(handle); }});

    if (options_.trace) {
        uint32_t block[VORN_CFG_WORDS];
        // Words set to VORNAPF_CFG_KEEP leave their setting alone, so only the trace word changes.
        // A failure here counts as a problem but does not stop the setup.
        std::fill(std::begin(block), std::end(block), VORNAPF_CFG_KEEP);
        block[VORNAPF_CFG_TRACE] = 7;
        Step("vorn_Cfg: emulator trace on", vorn_Cfg(handle_, block));
    }

    const std::vector<uint8_t> &atr = DemoAtr();
    if (!Step("vorn_ATRSet: " + Hex(atr),
              vorn_ATRSet(handle_, VORNAPF_RESET_COLD, static_cast<uint32_t>(atr.size()), atr.data()))) {
        return false;
    }
    uint8_t read_back[VORNAPF_ATR_MAX];
    // Goes in as the size of the buffer and comes back as the length of the ATR.
    uint32_t read_length = sizeof read_back;
    if (!Step("vorn_ATRGet", vorn_ATRGet(handle_, VORNAPF_RESET_COLD, &read_length, read_back))) return false;
    if (std::vector<uint8_t>(read_back, read_back + read_length) != atr) {
        Problem("vorn_ATRGet gave " + Hex(read_back, read_length));
    }

    if (!Step("virtual terminal attached to the card", terminal_->Open(station_number))) return false;
    undo_.push_back({"", [this] {
                         terminal_->Close();
                         return 0;
                     }});
    return true;
}

// Resets the card and negotiates the protocol. A failed call ends the run, while wrong bytes or a
// missing event are only recorded, so that the later steps still show what happens.
bool Demo::ResetAndPps() {
    uint8_t atr[VORNAPF_ATR_MAX];
    uint32_t atr_length = sizeof atr;
    LogLine("terminal: cold reset");
    const int32_t status = terminal_->Reset(VORNAPF_RESET_COLD, atr, &atr_length);
    if (!Step("ATR received: " + Hex(atr, atr_length), status)) return false;
    if (std::vector<uint8_t>(atr, atr + atr_length) != DemoAtr()) Problem("the ATR is not the one set");
    if (!application_.WaitForEvents(VORNAPF_EVENT_RESET, 1, kEventWait)) Problem("no RESET event");

    const std::vector<uint8_t> &pps = DemoPps();
    LogLine("terminal: PPS " + Hex(pps));
    uint8_t answer[8];
    uint32_t answer_length = sizeof answer;
    if (!Step("PPS answered",
              terminal_->Pps(pps.data(), static_cast<uint32_t>(pps.size()), answer, &answer_length))) {
        return false;
    }
    LogLine("  PPS answer " + Hex(answer, answer_length));
    // A card accepts a PPS by echoing it, so the answer must equal the request, FF 10 13 FC.
    if (std::vector<uint8_t>(answer, answer + answer_length) != pps) Problem("the PPS was not echoed");
    if (!application_.WaitForEvents(VORNAPF_EVENT_PPS, 1, kEventWait)) Problem("no PPS event");
    return true;
}

// Sends the demo card's commands in table order and compares each response with what the
// application recorded. For SELECT both sides should hold 61 18; for GET RESPONSE, 24 data bytes
// and 90 00.
bool Demo::Commands() {
    const auto &commands = DemoCommands();
    for (size_t i = 0; i < commands.size(); ++i) {
        const DemoCommand &command = commands[i];
        // Must agree with the emulator's command number, the key under which the application
        // stores its answers: the first command is 1.
        const uint32_t number = static_cast<uint32_t>(i + 1);
        LogLine("command " + std::to_string(number) + ": " + command.name);
        LogLine("  terminal > " + Hex(command.tpdu));
        // The two extra bytes leave room for the status word after the longest data.
        uint8_t response[VORNAPF_TRANSFER_MAX + 2];
        uint32_t response_length = sizeof response;
        // The clock runs only around Transmit, so the terminal's own log lines are outside the
        // round trip, but the application's work in its callback is inside.
        const auto start = Clock::now();
        const int32_t status = terminal_->Transmit(command.tpdu.data(),
                                              static_cast<uint32_t>(command.tpdu.size()), response,
                                              &response_length);
        const double micros =
            std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (status != 0) {
            Problem(std::string("vterm_Transmit ") + command.name + ": " + Describe(status));
            // A failed transmission ends the exchange; a response with the wrong bytes, below,
            // does not.
            return false;
        }
        round_trips_us_.push_back(micros);
        const std::vector<uint8_t> received(response, response + response_length);
        const bool as_sent = received == application_.SentFor(number);
        if (as_sent) ++commands_as_sent_;
        LogLine("  terminal < " + Hex(received) + "   (round trip " + Milliseconds(micros) +
                (as_sent ? ", as the application sent it)" : ", NOT what the application sent)"));
        if (!as_sent) Problem(std::string(command.name) + ": the terminal received other bytes");
    }
    return true;
}

bool Demo::PowerOff() {
    LogLine("terminal: power off");
    if (!Step("card deactivated", terminal_->PowerOff())) return false;
    if (!application_.WaitForEvents(VORNAPF_EVENT_POWER_OFF, 1, kEventWait)) Problem("no POWER OFF event");
    return true;
}

void Demo::ShowSysInfo() {
    uint8_t info[VORN_INFO_SIZE] = {};
    if (!Step("vorn_SysInfoGet", vorn_SysInfoGet(handle_, info))) return;
    // One byte more than the 16 copied, and zero-filled, so the name is terminated even when it
    // uses all 16.
    char product[17] = {};
    std::copy(info + VORNAPF_INFO_PRODUCT, info + VORNAPF_INFO_PRODUCT + 16, product);
    LogLine(std::string("  ") + product + ", serial " + std::to_string(InfoWord(info, VORNAPF_INFO_SERIAL)) +
            ", station " + std::to_string(InfoWord(info, VORNAPF_INFO_STATION)));
    static constexpr struct {
        uint32_t offset;
        const char *name;
    } kShown[] = {
        {VORNAPF_INFO_COLD_RESETS, "cold resets"},     {VORNAPF_INFO_WARM_RESETS, "warm resets"},
        {VORNAPF_INFO_PPS_REQUESTS, "PPS requests"},   {VORNAPF_INFO_COMMANDS, "commands"},
        {VORNAPF_INFO_COMPLETED, "completed"},         {VORNAPF_INFO_TIMED_OUT, "timed out"},
        {VORNAPF_INFO_EVENTS_SENT, "events sent"},     {VORNAPF_INFO_EVENTS_DROPPED, "events dropped"},
        {VORNAPF_INFO_BYTES_TO_TERMINAL, "bytes to terminal"},
        {VORNAPF_INFO_BYTES_FROM_TERMINAL, "bytes from terminal"},
    };
    std::string line = " ";
    for (const auto &shown : kShown) {
        line += " " + std::string(shown.name) + " " + std::to_string(InfoWord(info, shown.offset)) + ",";
    }
    // Drops the comma after the last entry.
    line.pop_back();
    LogLine(line);
    // The emulator must have counted the same exchange: with five demo commands, 5 received, 5
    // completed and 0 timed out.
    const uint32_t commands = static_cast<uint32_t>(DemoCommands().size());
    if (InfoWord(info, VORNAPF_INFO_COMMANDS) != commands ||
        InfoWord(info, VORNAPF_INFO_COMPLETED) != commands ||
        InfoWord(info, VORNAPF_INFO_TIMED_OUT) != 0) {
        Problem("the emulator's counters do not match the exchange");
    }
}

void Demo::ShowCfg() {
    uint32_t block[VORN_CFG_WORDS];
    // With every word set to keep, the call changes nothing and the block comes back holding the
    // current settings.
    std::fill(std::begin(block), std::end(block), VORNAPF_CFG_KEEP);
    if (!Step("vorn_Cfg (read)", vorn_Cfg(handle_, block))) return;
    // Indexed by the word's position in the block, so the order of the names must follow it.
    static constexpr const char *kNames[VORN_CFG_WORDS] = {
        "protocol T=", "clock kHz", "voltage mV", "WI", "Fi", "Di", "PPS policy", "app time-out ms",
        "time-out SW", "NULL ms", "event mask", "serial", "trace", "queue limit", "reserved"};
    std::string line = " ";
    for (uint32_t i = 0; i < VORN_CFG_WORDS; ++i) {
        char value[16];
        const bool hex = i == VORNAPF_CFG_TIMEOUT_SW || i == VORNAPF_CFG_EVENT_MASK;
        // Status word and event mask are shown as hex of at least four digits. The longest decimal
        // value has 10 digits, so 16 bytes are enough.
        std::snprintf(value, sizeof value, hex ? "%04X" : "%u", block[i]);
        line += " " + std::string(kNames[i]) + " " + value + ",";
    }
    line.pop_back();
    LogLine(line);
    // The PPS in ResetAndPps asked for Di 4, so any other value means it was answered but not
    // applied.
    if (block[VORNAPF_CFG_DI] != 4) Problem("the PPS did not set Di 4");
}

// Undoes the setup, newest step first. It goes on after a failed action, so one error does not
// leave the rest in place.
void Demo::Teardown() {
    while (!undo_.empty()) {
        // The entry leaves the list before its action runs, so a second call to Teardown cannot
        // repeat it.
        Undo undo = std::move(undo_.back());
        undo_.pop_back();
        const int32_t status = undo.action();
        if (!undo.what.empty()) Step(undo.what, status);
    }
}

// Runs the phases, takes everything down, then prints the summary and the verdict. Returns 0 for a
// pass and 1 for a fail.
int Demo::Run() {
    LogLine(options_.remote.empty()
                ? "vorn demo: the PC's station and the emulator's station in one process"
                : "vorn demo: the PC's station here, the emulator's station " + std::to_string(options_.station) +
                      " in another process at " + options_.remote);
    // The chain stops at the first phase that fails; the counters and settings are shown only
    // after a complete exchange.
    const bool exchanged = Setup() && ResetAndPps() && Commands() && PowerOff();
    if (exchanged) {
        ShowSysInfo();
        ShowCfg();
    }
    // Comes before the verdict, because a step that fails to close also counts as a problem. It
    // also lets the application's list be read after the link is closed.
    Teardown();
    for (const std::string &problem : application_.Problems()) problems_.push_back(problem);

    std::vector<double> sorted = round_trips_us_;
    std::sort(sorted.begin(), sorted.end());
    const size_t commands = DemoCommands().size();
    std::string summary = "summary: " + std::to_string(round_trips_us_.size()) + " of " +
                          std::to_string(commands) + " commands exchanged, " +
                          std::to_string(commands_as_sent_) + " responses as the application sent them, " +
                          std::to_string(application_.EventsReceived()) + " events received";
    if (!sorted.empty()) {
        // Of five sorted times, index 2 is the middle one; for an even number this takes the upper
        // of the two in the middle.
        summary += ", round trip median " + Milliseconds(sorted[sorted.size() / 2]) + " (min " +
                   Milliseconds(sorted.front()) + ", max " + Milliseconds(sorted.back()) + ")";
    }
    LogLine(summary);
    // commands_as_sent_ must equal the size of the table, so a pass needs the right bytes for all
    // the commands as well as an empty problem list.
    const bool pass = exchanged && problems_.empty() && commands_as_sent_ == commands;
    const std::size_t count = problems_.size();
    LogLine(pass ? "vorn demo: PASS"
                 : "vorn demo: FAIL (" + std::to_string(count) + (count == 1 ? " problem)" : " problems)"));
    return pass ? 0 : 1;
}

}  // namespace

// The result is meant as an exit status: 0 for a pass, 1 otherwise.
int RunDemo(const DemoOptions &options) {
    Demo demo(options);
    return demo.Run();
}

}  // namespace vorn::tool
