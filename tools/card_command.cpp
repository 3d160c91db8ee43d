// `vorn card`: the PC's station and the emulator's station in one process,
// the library loaded as a plug-in, the emulator started, the link opened,
// the script's ATR set; then the card is served to its terminal until the
// time is up or the process is told to stop (SIGINT, SIGTERM).
#include "card_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "card_script.h"
#include "hex.h"
#include "kezo/harness.h"
#include "cli_checks.h"
#include "library_path.h"
#include "log.h"
#include "script_card.h"
#include "status_text.h"
#include "vorn/vorn.h"
#include "vornapf/vornapf.h"
#include "vornapf/vornapf_pcsc.h"

namespace vorn::tool {
namespace {

// An empty host and a port of 0 mean "not given": ServePcsc then takes the script's values. An
// empty library makes Setup search with FindLibrary. The --port option admits 1 to 65535 only, so
// 0 cannot be a user's choice.
struct CardOptions {
    std::string script;
    std::string library;
    uint32_t station = 5;
    bool pcsc = false;
    bool virtual_terminal = false;
    std::string host;
    uint32_t port = 0;
    std::string capture;
    double seconds = 0;  // 0: until stopped
    std::vector<std::string> send;
    bool check = false;
};

// The signal handler only sets this flag. ServePcsc polls it through TimeUp, so the end of serving
// takes the normal return path and the session's destructor still cleans up.
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop.store(true); }

void TraceCount(void *, const char *, uint32_t) {}

// Holds one run from setup to teardown. An undo step is pushed right after the call it reverses
// has succeeded, and the destructor runs the steps newest first, so an early return needs no
// cleanup of its own. The options and the script are held by reference and must outlive the
// session, as they do in RunCard.
class CardSession {
public:
    CardSession(const CardOptions &options, const CardScript &script)
        : options_(options), script_(script), card_(script) {}
    ~CardSession() { Teardown(); }
    CardSession(const CardSession &) = delete;
    CardSession &operator=(const CardSession &) = delete;

    int Run();

private:
    // The checked call is made while the arguments are evaluated; Step only judges its status.
    // Zero passes silently, another value is logged with its description and gives false.
    bool Step(const std::string &what, int32_t status) {
        if (status == 0) return true;
        LogLine("vorn card: " + what + ": " + Describe(status));
        return false;
    }
    bool Setup();
    bool Configure();
    int ServeVirtual();
    int ServePcsc();
    // A limit of 0 or less leaves only the signal to end the run. The steady clock keeps the
    // duration right when the system time is changed.
    bool TimeUp(std::chrono::steady_clock::time_point start) const {
        if (g_stop.load()) return true;
        if (options_.seconds <= 0) return false;
        return std::chrono::steady_clock::now() - start >=
               std::chrono::duration<double>(options_.seconds);
    }
    // Runs in the destructor's body, before the members are destroyed, so card_ still exists while
    // vorn_Del gives up the handle that was created with a pointer to it.
    void Teardown() {
        while (!undo_.empty()) {
            std::function<void()> undo = std::move(undo_.back());
            undo_.pop_back();
            undo();
        }
    }

    const CardOptions &options_;
    const CardScript &script_;
    ScriptCard card_;
    std::vector<std::function<void()>> undo_;
    DrvRecord *handle_ = nullptr;
};

// Builds from the bottom up: station, emulator, plug-in, application, optional capture, then the
// handle and its configuration. Since undoing runs backwards, the capture is still on during
// vorn_Del, and the plug-in is unloaded only after vorn_AppEnd.
bool CardSession::Setup() {
    // The framework's trace goes nowhere: the log is the exchange lines.
    kzh_TraceCapture(TraceCount, nullptr, 1);
    undo_.push_back([] { kzh_TraceCapture(nullptr, nullptr, 0); });
    KzStation *station = kzh_StationCreate(options_.station);
    if (station == nullptr) {
        LogLine("vorn card: station " + std::to_string(options_.station) + " could not be created");
        return false;
    }
    undo_.push_back([station] { kzh_StationDestroy(station); });
    if (!Step("registering the emulator", vornapf_Register())) return false;
    undo_.push_back([] { vornapf_Unregister(); });
    const std::string library = options_.library.empty() ? FindLibrary() : options_.library;
    void *plugin = nullptr;
    const int32_t loaded = kzh_PluginLoad(library.c_str(), &plugin);
    // A text left by the loader says more than the bare status, so it is preferred; a failure
    // without a text falls through to Step below.
    if (loaded != 0 && *kzh_PluginError() != '\0') {
        LogLine("vorn card: " + library + " is not loadable as the plug-in: " + kzh_PluginError());
        return false;
    }
    if (!Step("loading " + library, loaded)) return false;
    undo_.push_back([plugin] {
        usercfg_End(0);
        kzh_PluginUnload(plugin);
    });
    const uint32_t number = options_.station;
    if (!Step("vorn_AppStart", vorn_AppStart(nullptr, number))) return false;
    undo_.push_back([number] { vorn_AppEnd(nullptr, number); });
    if (!options_.capture.empty()) {
        if (!Step("capture " + options_.capture, vornapf_CaptureStart(options_.capture.c_str()))) return false;
        const std::string file = options_.capture;
        // The exit status is already decided when this runs, so a failed stop can only be logged.
        undo_.push_back([file] {
            const int32_t status = vornapf_CaptureStop();
            if (status != 0) LogLine("vorn card: capture " + file + " is incomplete: " + Describe(status));
        });
    }
    if (!Step("vorn_New", vorn_New(&handle_, ScriptCard::CallBack, &card_, number))) return false;
    // The card needs the handle for its own link calls, so it gets it before a terminal is opened
    // and commands arrive.
    card_.SetHandle(handle_);
    DrvRecord *handle = handle_;
    undo_.push_back([handle] { vorn_Del(handle); });
    return Configure();
}

bool CardSession::Configure() {
    if (!Step("vorn_ATRSet", vorn_ATRSet(handle_, VORNAPF_RESET_COLD, static_cast<uint32_t>(script_.atr.size()),
                                         script_.atr.data()))) {
        return false;
    }
    // A rule that works for a while needs the emulator to wait for it, and
    // the terminal to be kept waiting by NULL procedure bytes meanwhile.
    uint32_t longest = 0;
    for (const CardRule &rule : script_.rules) longest = std::max(longest, rule.delay_ms);
    if (longest == 0) return true;
    uint32_t block[VORN_CFG_WORDS];
    // Marks the whole block with VORNAPF_CFG_KEEP first, so that only the two words assigned below
    // carry values of their own.
    std::fill(std::begin(block), std::end(block), VORNAPF_CFG_KEEP);
    // One second more than the slowest rule, capped at 60000 ms: a longest delay of 3000 gives
    // 4000. The loader limits delays to 60000, so the addition cannot overflow.
    block[VORNAPF_CFG_APP_TIMEOUT_MS] = std::min<uint32_t>(longest + 1000, 60000);
    block[VORNAPF_CFG_NULL_MS] = 200;
    return Step("vorn_Cfg", vorn_Cfg(handle_, block));
}

// Returns 0 when the APDUs were all answered and the card counted no problem, 1 after a failed
// call or a card problem, and 2 for an unusable --send text.
int CardSession::ServeVirtual() {
    VornTerminal *terminal = nullptr;
    if (!Step("vterm_Open", vterm_Open(options_.station, &terminal))) return 1;
    undo_.push_back([terminal] { vterm_Close(terminal); });
    uint8_t atr[VORNAPF_ATR_MAX];
    uint32_t atr_length = sizeof atr;
    if (!Step("cold reset", vterm_Reset(terminal, VORNAPF_RESET_COLD, atr, &atr_length))) return 1;
    std::vector<std::vector<uint8_t>> apdus = script_.session;
    for (const std::string &text : options_.send) {
        std::vector<uint8_t> apdu;
        // The list is completed before the first APDU is transmitted, so a bad --send text ends
        // the run without a command having been sent. Four bytes are the minimum because CLA, INS,
        // P1 and P2 are mandatory.
        if (!ParseHex(text, &apdu) || apdu.size() < 4) {
            LogLine("vorn card: --send " + text + ": not a command APDU in hex");
            return 2;
        }
        apdus.push_back(std::move(apdu));
    }
    int failures = 0;
    for (const std::vector<uint8_t> &apdu : apdus) {
        uint8_t response[4096 + 2];
        // Holds the buffer's capacity before the call and the response's length after it, so it
        // has to be set again for each APDU. The buffer has room for 4096 data bytes and the two
        // status bytes.
        uint32_t length = sizeof response;
        const int32_t status =
            vterm_TransmitApdu(terminal, apdu.data(), static_cast<uint32_t>(apdu.size()), response, &length);
        if (status != 0) {
            // A failure is counted and the session goes on, so the log shows how the remaining
            // APDUs fare.
            ++failures;
            LogLine("terminal: " + Hex(apdu) + "  ->  no answer: " + Describe(status));
            continue;
        }
        LogLine("terminal: " + Hex(apdu) + "  ->  " + Hex(response, length));
    }
    vterm_PowerOff(terminal);
    return failures == 0 && card_.Problems() == 0 ? 0 : 1;
}

int CardSession::ServePcsc() {
    // The command line wins over the script, separately for host and port.
    const std::string host = !options_.host.empty() ? options_.host : script_.pcsc_host;
    const uint32_t port = options_.port != 0 ? options_.port : script_.pcsc_port;
    VornPcscPort *pcsc = nullptr;
    if (!Step("vterm_PcscOpen", vterm_PcscOpen(options_.station, host.c_str(), port, &pcsc))) return 1;
    undo_.push_back([pcsc] { vterm_PcscClose(pcsc); });
    LogLine("vorn card: serving " + script_.file + " to the vpcd reader at " + host + ":" +
            std::to_string(port) + " (Ctrl-C ends)");
    const auto start = std::chrono::steady_clock::now();
    uint32_t connections = 0;
    bool connected = false;
    while (!TimeUp(start)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        VornPcscState state{};
        vterm_PcscState(pcsc, &state);
        // The connection count is compared too, because a drop and a new connection can both fall
        // between two polls. Connected then looks unchanged, but the count has moved, say from 1
        // to 2, and the line is logged.
        if ((state.Connected != 0) != connected || state.Connections != connections) {
            connected = state.Connected != 0;
            connections = state.Connections;
            LogLine(connected ? "vorn card: reader driver reached: the card is in the reader"
                              : "vorn card: reader driver gone (pcscd stopped?): connecting again");
        }
    }
    // Read afresh, since the counts can have moved after the last poll, and the loop's own copy is
    // out of scope here.
    VornPcscState state{};
    vterm_PcscState(pcsc, &state);
    LogLine("vorn card: " + std::to_string(state.Commands) + " commands, " + std::to_string(state.Failures) +
            " unanswered, " + std::to_string(card_.Exchanges()) + " exchanges logged");
    // A card that no reader ever saw served nothing: that is no success.
    if (state.Connections == 0 && state.Connected == 0) {
        LogLine("vorn card: the vpcd reader at " + host + ":" + std::to_string(port) + " was never reached");
        return 1;
    }
    return card_.Problems() == 0 ? 0 : 1;
}

int CardSession::Run() {
    if (!Setup()) return 1;
    // With both flags given, --pcsc wins; with neither, the script's terminal decides.
    const bool pcsc =
        options_.pcsc || (!options_.virtual_terminal && script_.terminal == CardTerminal::Pcsc);
    return pcsc ? ServePcsc() : ServeVirtual();
}

int RunCard(const CardOptions &options) {
    CardScript script;
    std::string error;
    if (!LoadCardScript(options.script, &script, &error)) {
        LogLine("vorn card: refused: " + error);
        return 2;
    }
    // A check ends here, before signal handlers are installed or a station is created. A script
    // that does not load has already given 2 above, with or without --check.
    if (options.check) {
        LogLine("vorn card: " + options.script + ": " + std::to_string(script.rules.size()) + " rules, ATR " +
                Hex(script.atr) + ": OK");
        return 0;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    CardSession session(options, script);
    return session.Run();
}

}  // namespace

void AddCardCommand(CLI::App &app) {
    // Shared because the parser fills these members and runs the callback after this function has
    // returned; the callback's copy of the pointer keeps them alive.
    auto options = std::make_shared<CardOptions>();
    CLI::App *command = app.add_subcommand(
        "card", "Serve a card from a script (YAML, see docs/card-scripts.md) to a PC/SC reader (vpcd) or to "
                "the virtual terminal; one log line per exchange");
    command->add_option("script", options->script, "the card script")->required();
    command->add_flag("--pcsc", options->pcsc, "serve to the vpcd reader, whatever the script says");
    command->add_flag("--virtual", options->virtual_terminal,
                      "serve to the virtual terminal: it sends the script's session and --send APDUs");
    command->add_option("--host", options->host, "host of the vpcd reader driver (default: the script's, or 127.0.0.1)");
    command->add_option("--port", options->port, "its port (default: the script's, or 35963)")
        ->check(CLI::Range(1u, 65535u));
    command->add_option("--capture", options->capture, "write a pcapng capture for Wireshark to FILE");
    command->add_option("--seconds", options->seconds, "stop after this many seconds (default: until Ctrl-C)");
    command->add_option("--send", options->send, "with --virtual: a command APDU in hex to send");
    command->add_option("--library", options->library, "libvorn.so to load as the plug-in")
        ->check(NonEmptyPath());
    command->add_option("--station", options->station, "node of the emulator's station")
        ->check(StationNode());
    command->add_flag("--check", options->check, "only check the script");
    // Thrown on success too, with 0 as its code. RunCard has returned by then, so its session is
    // already torn down.
    command->callback([options] { throw CLI::RuntimeError(RunCard(*options)); });
}

}  // namespace vorn::tool
