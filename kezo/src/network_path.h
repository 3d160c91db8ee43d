// network_path.h - the driver paths that lead to another station:
// ":Network:StationNN:CLASS:NAME", NN hexadecimal (1..255).
#pragma once

#include <cstdint>
#include <string>

namespace kezo {

struct NetworkPath {
    uint32_t node = 0;
    std::string class_name;
    std::string name;
    std::string full_name;  // "CLASS:NAME", the driver's name on that station
};

// Whether the path is meant for the network (it starts with ":Network:").
bool IsNetworkPath(const char *path);
// Splits a network path; false when it is malformed: no "Station", no hex
// digits or a node outside 1..255, an empty class or name, or a full name
// that does not fit a driver's FullName.
bool ParseNetworkPath(const char *path, NetworkPath *out);

}  // namespace kezo
