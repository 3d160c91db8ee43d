/*
 * Turns a bad command-line word into a plain message: a validator returns empty text to accept a
 * value or the error to refuse it, and the command check returns -1 to go on or an exit status to
 * stop.
 */
#include "cli_checks.h"

#include <cstdio>
#include <string>

namespace vorn::tool {

CLI::Validator NonEmptyPath() {
    return CLI::Validator(
        [](std::string &value) -> std::string {
            return value.empty() ? std::string("an empty path names no file") : std::string();
        },
        "PATH");
}

CLI::Validator StationNode() {
    return CLI::Validator(
        [](std::string &value) -> std::string {
            unsigned long node = 0;
            std::size_t used = 0;
            try {
                // Base 0 honours a prefix, so 0x10 is 16 and 010 is 8. An exception leaves used at
                // 0.
                node = std::stoul(value, &used, 0);
            } catch (const std::exception &) {
                used = 0;
            }
            // stoul stops at the first foreign character, so 12x gives used 2 of 3. It also takes
            // a sign, and would wrap -1 round to a huge number.
            if (value.empty() || used != value.size() || value[0] == '-' || value[0] == '+')
                return "'" + value + "' is not a number";
            if (node < 2 || node > 255) return "station " + value + " is not in 2..255";
            return {};
        },
        "NODE");
}

int RefuseUnknownCommand(const CLI::App &app, int argc, char **argv) {
    if (argc < 2 || argv[1][0] == '-') return -1;
    const std::string word = argv[1];
    std::string known;
    for (const CLI::App *command : app.get_subcommands([](const CLI::App *) { return true; })) {
        if (command->check_name(word)) return -1;
        known += (known.empty() ? "" : ", ") + command->get_name();
    }
    std::fprintf(stderr, "vorn: unknown command '%s' (commands: %s)\nRun with --help for more information.\n",
                 word.c_str(), known.c_str());
    return static_cast<int>(CLI::ExitCodes::ExtrasError);
}

}  // namespace vorn::tool
