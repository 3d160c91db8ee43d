// A small payment-style card: select its application by AID, fetch the
// selection's answer with GET RESPONSE (T=0 cannot return data on a command
// that carried data), read a data object and a record, verify a PIN.
#include "demo_card.h"

#include <algorithm>
#include <cstring>

namespace vorn::tool {

const std::vector<uint8_t> &DemoAtr() {
    // TS direct convention; T0: TA1 and TD1 follow, 10 historical bytes;
    // TA1 Fi 372 / Di 4 offered; TD1: T=0 only, so no TCK.
    static const std::vector<uint8_t> atr = {0x3B, 0x9A, 0x13, 0x00, 'V', 'O', 'R', 'N',
                                             '-',  'D',  'E',  'M',  'O', '1'};
    return atr;
}

const std::vector<uint8_t> &DemoPps() {
    // PPSS, PPS0 (PPS1 follows, T=0), PPS1 asking for Fi 372 / Di 4, PCK.
    static const std::vector<uint8_t> pps = {0xFF, 0x10, 0x13, 0xFC};
    return pps;
}

const std::vector<DemoCommand> &DemoCommands() {
    static const std::vector<uint8_t> fci = {
        0x6F, 0x16, 0x84, 0x07, 0xA0, 0x00, 0x00, 0x00, 0x04, 0x10, 0x10, 0xA5,
        0x0B, 0x50, 0x09, 'V',  'O',  'R',  'N',  ' ',  'C',  'A',  'R',  'D'};
    static const std::vector<DemoCommand> commands = {
        {"SELECT by AID",
         {0x00, 0xA4, 0x04, 0x00, 0x07, 0xA0, 0x00, 0x00, 0x00, 0x04, 0x10, 0x10},
         {},
         static_cast<uint16_t>(0x6100 | fci.size())},
        {"GET RESPONSE", {0x00, 0xC0, 0x00, 0x00, static_cast<uint8_t>(fci.size())}, fci, 0x9000},
        {"GET DATA (ATC)", {0x80, 0xCA, 0x9F, 0x36, 0x05}, {0x9F, 0x36, 0x02, 0x00, 0x2A}, 0x9000},
        {"READ RECORD 1, SFI 1",
         {0x00, 0xB2, 0x01, 0x0C, 0x12},
         {0x70, 0x10, 0x5A, 0x08, 0x47, 0x61, 0x73, 0x90, 0x01, 0x01, 0x00, 0x10, 0x5F, 0x24,
          0x03, 0x30, 0x12, 0x31},
         0x9000},
        {"VERIFY (plaintext PIN)",
         {0x00, 0x20, 0x00, 0x80, 0x08, 0x24, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {},
         0x9000},
    };
    return commands;
}

const DemoCommand *FindDemoCommand(const uint8_t *header) {
    const auto &commands = DemoCommands();
    const auto found = std::find_if(commands.begin(), commands.end(), [header](const DemoCommand &c) {
        return std::memcmp(c.tpdu.data(), header, 5) == 0;
    });
    return found != commands.end() ? &*found : nullptr;
}

}  // namespace vorn::tool
