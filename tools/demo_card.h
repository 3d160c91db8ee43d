// demo_card.h - the card that `vorn demo` plays: its ATR and the commands the
// terminal sends, each with the answer the application gives.
#pragma once

#include <cstdint>
#include <vector>

namespace vorn::tool {

struct DemoCommand {
    const char *name;
    std::vector<uint8_t> tpdu;      // header, then the command data the terminal sends
    std::vector<uint8_t> response;  // the data the application answers with DataPut
    uint16_t sw;                    // the status word it completes the command with

    bool HasCommandData() const { return tpdu.size() > 5; }
};

const std::vector<uint8_t> &DemoAtr();
const std::vector<uint8_t> &DemoPps();
const std::vector<DemoCommand> &DemoCommands();

// The command whose header (CLA INS P1 P2 P3) is header, or null.
const DemoCommand *FindDemoCommand(const uint8_t *header);

}  // namespace vorn::tool
