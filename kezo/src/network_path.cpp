/*
 * Tells paths that lead to another station from other driver paths and splits them into node,
 * class and name. IsNetworkPath tests only the prefix, so a path can pass it and still be refused
 * by ParseNetworkPath.
 */
#include "network_path.h"

#include <cstring>

#include "framework/records.h"

namespace kezo {
namespace {
constexpr char kNetworkPrefix[] = ":Network:";
constexpr char kStationPrefix[] = ":Network:Station";
constexpr size_t kMaxPath = 256;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

bool IsNetworkPath(const char *path) {
    return std::strncmp(path, kNetworkPrefix, sizeof kNetworkPrefix - 1) == 0;
}

bool ParseNetworkPath(const char *path, NetworkPath *out) {
    if (strnlen(path, kMaxPath) >= kMaxPath) return false;
    if (std::strncmp(path, kStationPrefix, sizeof kStationPrefix - 1) != 0) return false;
    const char *p = path + sizeof kStationPrefix - 1;
    uint32_t node = 0;
    const char *digits = p;
    for (int digit; (digit = HexValue(*p)) >= 0; ++p) {
        node = node * 16 + static_cast<uint32_t>(digit);
        // Tested after every digit, so a long run of digits cannot overflow node. "1F" gives 1 *
        // 16 + 15 = 31, while "100" reaches 256 and is refused.
        if (node > 255) return false;
    }
    if (p == digits || node == 0 || *p != ':') return false;
    const char *class_name = ++p;
    const char *colon = std::strchr(class_name, ':');
    if (colon == nullptr || colon == class_name || colon[1] == '\0') return false;
    out->node = node;
    out->class_name.assign(class_name, colon);
    out->name.assign(colon + 1);
    out->full_name.assign(class_name);
    // Strictly less, to leave room for the NUL. *out is already filled when this fails.
    return out->full_name.size() < kFullNameSize;
}

}  // namespace kezo
