// The station host. Signals are blocked in every thread from the start (the
// station's workers and the network's thread inherit the mask) and taken
// by the main thread with sigwait, so that stopping runs as ordinary code:
// the terminal driver closed, the applications ended with the station, the
// connections closed, exit 0.
#include "net/station_command.h"

#include <CLI/CLI.hpp>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>

#include "kezo/harness.h"
#include "kezo/network.h"
#include "net/terminal_service.h"
#include "vornapf/vornapf.h"

namespace vorn::tool {
namespace {

// Node 0, an empty string or false means the option was not given, and the profile's value then
// stands.
struct StationOptions {
    uint32_t node = 0;
    std::string listen;
    std::string apps;
    bool plaintext = false;
};

// The fallback is used only when the read fails; a read that succeeds with empty text returns the
// empty text.
std::string Profile(const char *key, const std::string &fallback) {
    char value[256];
    return ProfileRead("KEZO.INI", key, value, sizeof value, 0, 0, 0) == 0 ? std::string(value) : fallback;
}

// Flushed each time, so that a reader on a pipe sees the line while Run waits for a signal.
void Say(const std::string &line) {
    std::printf("vorn station: %s\n", line.c_str());
    std::fflush(stdout);
}

// Returns the exit status: 1 when the settings, the station or the network are refused, 0 after a
// stop signal.
int Run(const StationOptions &options) {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Has to come before the station and the network start their threads. A thread with these
    // signals unblocked could receive one, and its default action would end the process without
    // the cleanup below.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Command-line values go into the profile first, so the checks below read both sources in one
    // way.
    if (options.node != 0) kzh_ProfileSet("Network:Node", std::to_string(options.node).c_str());
    if (!options.listen.empty()) kzh_ProfileSet("Network:Listen", options.listen.c_str());
    if (!options.apps.empty()) kzh_ProfileSet("Station:AppFolder", options.apps.c_str());
    if (options.plaintext) kzh_ProfileSet("Network:Plaintext", "loopback");
    const std::string node_text = Profile("Network:Node", "");
    // A missing node becomes 0, which the range check refuses along with 1.
    const uint32_t node = node_text.empty() ? 0 : static_cast<uint32_t>(std::stoul(node_text));
    if (node < 2 || node > 255) {
        std::fprintf(stderr, "vorn station: give the station's node (2..255) with --node or [Network] Node "
                             "in KEZO.INI; node 1 is the PC's home station\n");
        return 1;
    }
    if (Profile("Network:Listen", "").empty()) {
        std::fprintf(stderr, "vorn station: give the address to listen on with --listen HOST:PORT or "
                             "[Network] Listen in KEZO.INI\n");
        return 1;
    }
    const std::string app_folder = Profile("Station:AppFolder", "apps");

    KzStation *station = kzh_StationCreate(node);
    if (station == nullptr) {
        std::fprintf(stderr, "vorn station: station %u could not be created\n", node);
        return 1;
    }
    const int32_t registered = vornapf_Register();
    if (const int32_t status = kzh_NetworkStart()) {
        std::fprintf(stderr, "vorn station: networking refused (%d): %s\n", status, kzh_NetworkError());
        // The station and perhaps the registration exist by now, so this path undoes both; the
        // earlier returns had nothing to undo.
        if (registered == 0) vornapf_Unregister();
        kzh_StationDestroy(station);
        return 1;
    }
    TerminalService terminal;
    // A failure here is reported but does not end the host, which goes on serving its
    // applications.
    if (const int32_t status = terminal.Open(station, app_folder))
        std::fprintf(stderr, "vorn station: terminal driver not opened (%d)\n", status);
    Say("station " + std::to_string(node) + " serving the applications of " + app_folder +
        " (and the built-in " VORNAPF_FILE_NAME "), listening on port " +
        std::to_string(kzh_NetworkListenPort()));

    int signal = 0;
    // A stop signal that came during startup has stayed pending because of the mask, so the wait
    // then ends at once.
    sigwait(&stop_signals, &signal);
    Say(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    // Closed while the station it was opened on still exists.
    terminal.Close();
    kzh_StationDestroy(station);  // ends its applications first
    kzh_NetworkStop();
    if (registered == 0) vornapf_Unregister();
    Say("stopped");
    return 0;
}

}  // namespace

void AddStationCommand(CLI::App &app) {
    auto options = std::make_shared<StationOptions>();
    CLI::App *command = app.add_subcommand(
        "station", "Host one station of a network in this process: it serves the application files of its "
                   "application folder (the reference emulator included) to the stations that connect, "
                   "until SIGINT or SIGTERM. The rest comes from [Network] of KEZO.INI");
    // The range covers the option only; a node from KEZO.INI is checked in Run.
    command->add_option("--node", options->node, "this station's node (else [Network] Node)")
        ->check(CLI::Range(2u, 255u));
    command->add_option("--listen", options->listen, "HOST:PORT to accept connections on (else [Network] Listen)");
    command->add_option("--apps", options->apps, "the application folder (else [Station] AppFolder, or ./apps)");
    command->add_flag("--plaintext-loopback", options->plaintext,
                      "no TLS, allowed only on loopback addresses: peers are not authenticated");
    // The whole life of the host passes inside the parse. Run's status is thrown even when it is
    // 0, so main ends with it at CLI11_PARSE.
    command->callback([options] { throw CLI::RuntimeError(Run(*options)); });
}

}  // namespace vorn::tool
