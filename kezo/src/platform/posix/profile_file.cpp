// The INI reader on POSIX systems: libinih. When a key appears twice in a
// section, the last one counts. inih reads lines of a fixed length (about
// 200 characters in its Debian build); a longer line is cut, and the cut
// noted.
#include "platform/profile_file.h"

#include <ini.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

namespace kezo::platform {
namespace {

struct Search {
    const std::string *section;
    const std::string *name;
    std::optional<std::string> value;
    bool value_cut = false;  // the value's line was longer than the parser takes
    FILE *file = nullptr;
    bool line_cut = false;  // the line being parsed was cut
};

// Reads one line for the parser. A line longer than its buffer is cut, and
// the rest of it skipped, so that the rest is not taken for a line of its
// own; the cut is noted, so that a value from it is not passed off as whole.
char *ReadLine(char *line, int size, void *stream) {
    auto *search = static_cast<Search *>(stream);
    if (std::fgets(line, size, search->file) == nullptr) return nullptr;
    const size_t length = std::strlen(line);
    search->line_cut = false;
    if (length + 1 == static_cast<size_t>(size) && line[length - 1] != '\n') {
        // Full buffer and no line end yet: cut, unless the line ends right here.
        int c = std::fgetc(search->file);
        search->line_cut = c != EOF && c != '\n';
        while (c != EOF && c != '\n') c = std::fgetc(search->file);
    }
    return line;
}

int OnEntry(void *user, const char *section, const char *name, const char *value) {
    auto *search = static_cast<Search *>(user);
    if (strcasecmp(section, search->section->c_str()) == 0 &&
        strcasecmp(name, search->name->c_str()) == 0) {
        search->value = value;  // keep going: a later duplicate wins
        search->value_cut = search->line_cut;
    }
    return 1;
}

}  // namespace

std::optional<std::string> ProfileFileValue(const std::string &path, const std::string &section,
                                            const std::string &name, bool *cut) {
    *cut = false;
    FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return std::nullopt;
    Search search{&section, &name, std::nullopt, false, file, false};
    ini_parse_stream(&ReadLine, &search, &OnEntry, &search);
    std::fclose(file);
    *cut = search.value.has_value() && search.value_cut;
    return search.value;
}

}  // namespace kezo::platform
