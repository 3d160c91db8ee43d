// vorn - the command-line tool of the card emulator library.
//   vorn demo          the embedded default: both stations in one process
//   vorn error CODE    the text of a status code
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "card_command.h"
#include "cli_checks.h"
#include "demo_session.h"
#include "network_commands.h"
#include "status_text.h"
#include "vornapf/vornapf.h"

namespace {

// Prints one line per code, in the order given, and returns 0 whatever the codes are. A failed
// registration does not stop the printing.
int ShowErrors(const std::vector<int32_t> &codes) {
    // The emulator's texts are registered with the framework by its
    // registration, as they are when it runs.
    const int32_t registered = vornapf_Register();
    for (int32_t code : codes) std::printf("%s\n", vorn::tool::Describe(code).c_str());
    // Undoes only a registration that succeeded here.
    if (registered == 0) vornapf_Unregister();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"vorn - drive the reference card emulator through the library"};
    // Exactly one subcommand must be given; a bare `vorn` is a parse error.
    app.require_subcommand(1);

    // The options below are bound to these fields by reference and written during the parse, so
    // demo has to live until RunDemo. An option not given leaves its field at the DemoOptions
    // default.
    vorn::tool::DemoOptions demo;
    CLI::App *demo_command = app.add_subcommand(
        "demo",
        "Run the embedded default: the PC's station and the emulator's station in one process, "
        "a virtual terminal exchanging a short command sequence with the emulated card, each "
        "command answered by the application's callback");
    demo_command->add_option("--library", demo.library,
                             "libvorn.so to load as the plug-in (default: next to the tool or one "
                             "folder up)")
        ->check(vorn::tool::NonEmptyPath());
    demo_command->add_option("--station", demo.station, "node of the emulator's station")
        ->check(vorn::tool::StationNode());
    demo_command->add_flag("--trace", demo.trace,
                           "show the library's trace (VORN:Verbose) and the emulator's trace");
    // The default 7 is 1 + 2 + 4, so bits 0, 1 and 2 are all on.
    demo_command->add_option("--verbose", demo.verbose,
                             "trace mask for VORN:Verbose with --trace (bit 0 errors, 1 detail, "
                             "2 link progress)")
        ->check(CLI::Range(0u, 0xFFFFFFFFu));
    demo_command->add_option("--capture", demo.capture, "write a pcapng capture for Wireshark to FILE");
    demo_command->add_option("--remote", demo.remote,
                             "HOST:PORT of the emulator's station in another process (`vorn station`); "
                             "[Network] of KEZO.INI gives the credentials");

    vorn::tool::AddCardCommand(app);

    std::vector<int32_t> codes;
    CLI::App *error_command = app.add_subcommand("error", "Show the text of status codes");
    error_command->add_option("code", codes, "status code(s), e.g. 26001")->required();

    vorn::tool::AddNetworkCommands(app);

    // Runs before the parse. Zero or more is an exit status to return at once; a negative result
    // means go on.
    if (const int refused = vorn::tool::RefuseUnknownCommand(app, argc, argv); refused >= 0)
        return refused;
    // The macro catches CLI::ParseError and returns its exit status from main. Commands that throw
    // CLI::RuntimeError from their callbacks, as credentials and station do, therefore end here,
    // with status 0 as well.
    CLI11_PARSE(app, argc, argv);

    if (*demo_command) return vorn::tool::RunDemo(demo);
    if (*error_command) return ShowErrors(codes);
    return 1;
}
