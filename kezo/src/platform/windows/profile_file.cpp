// The INI reader on Windows: the system's own profile API, so that the
// framework reads KEZO.INI as every other Windows program reads its INI
// files. Where it differs from the POSIX reader (docs/framework.md): of
// duplicate keys the first counts; a value in matching quotes loses them;
// lines have no length limit, so nothing is ever cut.
#include "platform/profile_file.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace kezo::platform {
namespace {

// Handed back for a key the file does not hold. The profile API has no other
// way to tell a missing key from an empty value, and a control character
// cannot come out of a text line's value.
constexpr char kMissing[] = "\x01";

// The profile API takes a path without a folder to mean a file in the Windows
// folder; the framework means the current folder.
std::string FullPath(const std::string &path) {
    const DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::string full(size, '\0');
    const DWORD length = GetFullPathNameA(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return path;
    full.resize(length);
    return full;
}

}  // namespace

std::optional<std::string> ProfileFileValue(const std::string &path, const std::string &section,
                                            const std::string &name, bool *cut) {
    *cut = false;
    const std::string full = FullPath(path);
    // The API reads a missing file as an empty one; the framework tells them
    // apart only by the key, so a file that is not there simply holds none.
    if (GetFileAttributesA(full.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    // A value that fills the buffer to its last character may have been cut:
    // read again with twice the room.
    std::vector<char> buffer(256);
    for (;;) {
        const DWORD length =
            GetPrivateProfileStringA(section.c_str(), name.c_str(), kMissing, buffer.data(),
                                     static_cast<DWORD>(buffer.size()), full.c_str());
        if (length + 1 < buffer.size()) {
            std::string value(buffer.data(), length);
            if (value == kMissing) return std::nullopt;
            return value;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace kezo::platform
