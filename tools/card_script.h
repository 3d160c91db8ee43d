// card_script.h - a card described by a script (YAML): its ATR, the terminal
// it is served to, and the rules that answer each command. The schema is in
// docs/card-scripts.md; examples/cards/ holds complete cards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::tool {

// Bytes to match: each position a value, or any value (XX in the script).
struct BytePattern {
    std::vector<int> bytes;  // -1: any byte
    bool open_end = false;   // '*' at the end: any number of bytes follow

    bool Matches(const uint8_t *data, size_t length) const;
};

enum class PinAction { None, Verify, Change };

struct CardRule {
    std::string name;
    int line = 0;                        // where the rule begins in the script
    BytePattern header;                  // CLA INS P1 P2 [P3]
    std::optional<BytePattern> data;     // set: the command carries data, fetched by DataGet
    std::string when;                    // only while this application is selected
    std::string select;                  // the application selected after this command
    std::vector<uint8_t> response;       // response data
    uint16_t sw = 0x9000;
    uint32_t delay_ms = 0;               // the card works this long before answering
    uint32_t mute_ms = 0;                // the card is silent this long instead of answering
    PinAction pin_action = PinAction::None;
    std::string pin;                     // the PIN that VERIFY / CHANGE REFERENCE DATA work on
};

struct CardPin {
    std::vector<uint8_t> value;
    uint32_t tries = 3;
};

enum class CardTerminal { Pcsc, Virtual };

struct CardScript {
    std::string file;
    std::vector<uint8_t> atr;
    CardTerminal terminal = CardTerminal::Pcsc;
    std::string pcsc_host = "127.0.0.1";
    uint32_t pcsc_port = 35963;
    uint16_t default_sw = 0x6D00;
    std::map<std::string, CardPin> pins;
    std::vector<CardRule> rules;
    std::vector<std::vector<uint8_t>> session;  // APDUs the virtual terminal sends
};

// Reads and checks a script. On an error: false, and *error holds
// "FILE:LINE: reason".
bool LoadCardScript(const std::string &file, CardScript *script, std::string *error);

// Hex bytes as a script writes them ("00 A4 04 00", "00A40400"); false when
// the text is not whole bytes of hex.
bool ParseHex(const std::string &text, std::vector<uint8_t> *bytes);

}  // namespace vorn::tool
