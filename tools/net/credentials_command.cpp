// `vorn credentials authority DIR` and `vorn credentials station NODE DIR
// --authority DIR`. What they print is the file names and the KEZO.INI lines
// that use them; no key material is ever printed.
#include "net/credentials_command.h"

#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "net/credentials.h"

namespace vorn::tool {
namespace {

// One instance serves both subcommands; the parser fills it before the chosen callback runs. Only
// MakeStation reads authority and node.
struct CredentialsOptions {
    std::string folder = ".";
    std::string authority = ".";
    uint32_t node = 0;
    uint32_t days = 0;
};

// Makes one level only: for out/st5 the folder out has to exist already. A name that is already
// there is accepted and keeps its mode, since 0700 applies only to a folder made here. Other
// failures end the command with status 1.
void EnsureFolder(const std::string &folder) {
    // Private from the start: it holds keys.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "vorn credentials: cannot make folder %s\n", folder.c_str());
        throw CLI::RuntimeError(1);
    }
}

// Does not return: the status travels to CLI11_PARSE in main as an exception, so nothing placed
// after a call to it would run.
[[noreturn]] void Finish(bool made, const std::string &error) {
    if (!made) {
        std::fprintf(stderr, "vorn credentials: %s\n", error.c_str());
        throw CLI::RuntimeError(1);
    }
    // Thrown on success too; a plain return would let the parse finish and main reach its final
    // return 1.
    throw CLI::RuntimeError(0);
}

// Prints the file names only once both results are known to be made; on failure the text in error
// goes to stderr through Finish.
void MakeAuthority(const CredentialsOptions &options) {
    EnsureFolder(options.folder);
    std::string error;
    const bool made = kezo::net::MakeAuthority(options.folder, options.days, &error);
    if (made) {
        std::printf("made %s/%s (private key, mode 0600: keep it safe, it signs stations in)\n",
                    options.folder.c_str(), kezo::net::kAuthorityKeyFile);
        std::printf("made %s/%s (give this one to every station)\n", options.folder.c_str(),
                    kezo::net::kAuthorityCertFile);
        std::printf("next: vorn credentials station NODE DIR --authority %s\n", options.folder.c_str());
    }
    Finish(made, error);
}

// Reads the authority from one folder and writes the station's files to another. The INI lines
// repeat the paths as typed, so a relative folder gives relative paths there, which hold only for
// a process started from the same directory.
void MakeStation(const CredentialsOptions &options) {
    EnsureFolder(options.folder);
    std::string error;
    const bool made = kezo::net::MakeStation(options.authority, options.node, options.folder,
                                             options.days, &error);
    if (made) {
        const std::string key = options.folder + "/" + kezo::net::StationKeyFile(options.node);
        const std::string cert = options.folder + "/" + kezo::net::StationCertFile(options.node);
        std::printf("made %s (private key, mode 0600)\nmade %s (station %u)\n", key.c_str(),
                    cert.c_str(), options.node);
        std::printf("KEZO.INI of station %u:\n[Network]\nNode=%u\nAuthority=%s/%s\nCertificate=%s\nKey=%s\n",
                    options.node, options.node, options.authority.c_str(),
                    kezo::net::kAuthorityCertFile, cert.c_str(), key.c_str());
    }
    Finish(made, error);
}

}  // namespace

// The callbacks run during the parse, after this function has returned. Their shared_ptr copies
// keep the options alive, and with them the fields the parser writes to.
void AddCredentialsCommand(CLI::App &app) {
    auto options = std::make_shared<CredentialsOptions>();
    CLI::App *command = app.add_subcommand(
        "credentials", "Make the files of a station network: its authority, then each station's "
                       "key and certificate (TLS, signed by the authority, with the node in it)");
    command->require_subcommand(1);

    CLI::App *authority = command->add_subcommand(
        "authority", "Make the network's authority: DIR/authority.key (mode 0600) and DIR/authority.crt");
    authority->add_option("folder", options->folder, "folder for the files (made if missing)")->required();
    authority->add_option("--days", options->days, "validity in days")
        ->default_val(3650u)
        ->check(CLI::Range(1u, 36500u));
    authority->callback([options] { MakeAuthority(*options); });

    CLI::App *station = command->add_subcommand(
        "station", "Make a station's key and certificate, signed by the authority: "
                   "DIR/station-NODE.key (mode 0600) and DIR/station-NODE.crt");
    // Node 1 is allowed here although `vorn station` starts at 2, because the PC's home station
    // also takes its credentials from [Network].
    station->add_option("node", options->node, "the station's node number")
        ->required()
        ->check(CLI::Range(1u, 255u));
    station->add_option("folder", options->folder, "folder for the files (made if missing)")->required();
    // Required, like the folder, so the "." defaults in CredentialsOptions never decide where
    // files go.
    station->add_option("--authority", options->authority,
                        "folder of the authority's files (authority.key, authority.crt)")
        ->required();
    station->add_option("--days", options->days, "validity in days")
        ->default_val(825u)
        ->check(CLI::Range(1u, 36500u));
    station->callback([options] { MakeStation(*options); });
}

}  // namespace vorn::tool
