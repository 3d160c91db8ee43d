// demo_session.h - `vorn demo`: the embedded default, end to end.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::tool {

struct DemoOptions {
    std::string library;     // libvorn.so to load as the plug-in; empty: found
    uint32_t station = 5;    // the emulator's station
    bool trace = false;      // show the library's and the emulator's trace
    uint32_t verbose = 7;    // VORN:Verbose while tracing
    std::string capture;     // a pcapng file for what the terminal exchanges; empty: none
    std::string remote;      // host:port of the emulator's station in another process; empty: here
};

// Runs the demonstration and prints its log; 0 only when every step
// succeeded and the terminal received exactly what the application sent.
int RunDemo(const DemoOptions &options);

}  // namespace vorn::tool
