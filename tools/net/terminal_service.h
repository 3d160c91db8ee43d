// terminal_service.h - the station host's terminal driver "VTERM:T": it
// runs the virtual terminal of the emulator on its station for a PC in
// another process (see terminal_protocol.h).
#pragma once

#include <cstdint>
#include <string>

struct KzStation;
struct DrvRecord;

namespace vorn::tool {

class TerminalService {
public:
    TerminalService() = default;
    ~TerminalService() { Close(); }
    TerminalService(const TerminalService &) = delete;
    TerminalService &operator=(const TerminalService &) = delete;

    // Opens the driver on station; app_folder is where an emulator loaded
    // from its file lives (its terminal is that copy's).
    int32_t Open(KzStation *station, const std::string &app_folder);
    void Close();

    struct Impl;

private:
    Impl *impl_ = nullptr;
};

}  // namespace vorn::tool
