// Loading a card script with yaml-cpp. Every check names the line of the
// node it refuses, so an error reads "cards/pin.yaml:12: ...".
#include "card_script.h"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <set>
#include <stdexcept>

namespace vorn::tool {
namespace {

// Carries the line apart from the reason, so that LoadCardScript can put the file name and the
// line in front of it.
class ScriptError : public std::runtime_error {
public:
    ScriptError(int line, const std::string &reason) : std::runtime_error(reason), line_(line) {}
    int line() const { return line_; }

private:
    int line_;
};

// yaml-cpp counts lines from 0, editors from 1.
int LineOf(const YAML::Node &node) { return node.Mark().line + 1; }

// Always throws, so the code after a check can rely on the condition that was tested.
[[noreturn]] void Refuse(const YAML::Node &node, const std::string &reason) {
    throw ScriptError(LineOf(node), reason);
}

std::string Text(const YAML::Node &node, const std::string &what) {
    if (!node.IsScalar()) Refuse(node, what + " must be a single value");
    return node.Scalar();
}

uint32_t Number(const YAML::Node &node, const std::string &what, uint32_t max) {
    const std::string text = Text(node, what);
    size_t used = 0;
    unsigned long value = 0;
    try {
        // Base 0 takes decimal, hex with 0x and octal with a leading 0: "0x10" is 16 and "010" is
        // 8. Text that is no number or too large for the type throws and is refused below through
        // used = 0; "12ms" is refused because only 2 of its 4 characters were used.
        value = std::stoul(text, &used, 0);
    } catch (const std::exception &) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value > max) {
        Refuse(node, what + " must be a number from 0 to " + std::to_string(max) + ", not \"" + text + "\"");
    }
    return static_cast<uint32_t>(value);
}

std::vector<uint8_t> HexBytes(const YAML::Node &node, const std::string &what) {
    std::vector<uint8_t> bytes;
    if (!ParseHex(Text(node, what), &bytes)) Refuse(node, what + " must be hex bytes, e.g. \"90 00\"");
    return bytes;
}

uint16_t StatusWord(const YAML::Node &node, const std::string &what) {
    const std::vector<uint8_t> bytes = HexBytes(node, what);
    if (bytes.size() != 2) Refuse(node, what + " must be two bytes, e.g. 9000");
    // The first byte is the high one: 6A 82 becomes 0x6A82.
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// "00 A4 XX 00", "*" at the end for any rest.
BytePattern Pattern(const YAML::Node &node, const std::string &what) {
    std::string text = Text(node, what);
    BytePattern pattern;
    std::string digits;
    // Dropping white space and raising letters to upper case first lets "xx" count as XX and makes
    // the spacing irrelevant. "00 a4 xx *" becomes 00A4XX*, which gives the entries 0x00, 0xA4 and
    // -1 with open_end set.
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) continue;
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (!digits.empty() && digits.back() == '*') {
        pattern.open_end = true;
        digits.pop_back();
    }
    if (digits.size() % 2 != 0) Refuse(node, what + ": odd number of hex digits");
    for (size_t i = 0; i < digits.size(); i += 2) {
        const std::string pair = digits.substr(i, 2);
        if (pair == "XX" || pair == "..") {
            // A negative entry stands for a byte of any value; Matches skips the comparison for
            // it.
            pattern.bytes.push_back(-1);
            continue;
        }
        // This also refuses a "*" elsewhere than at the end, since only the last character was
        // taken off above.
        if (std::isxdigit(static_cast<unsigned char>(pair[0])) == 0 ||
            std::isxdigit(static_cast<unsigned char>(pair[1])) == 0) {
            Refuse(node, what + ": \"" + pair + "\" is neither a hex byte nor XX");
        }
        pattern.bytes.push_back(std::stoi(pair, nullptr, 16));
    }
    return pattern;
}

// The length an ATR's own structure gives: TS, T0, the interface bytes each
// Y nibble announces, the historical bytes, TCK when T=1 or more is offered.
size_t AtrLength(const std::vector<uint8_t> &atr) {
    // Reads atr[1] unchecked, so the caller must have made sure of two bytes. For 3B 80 80 01 01,
    // T0 announces TD1 at index 2, and its 80 announces TD2 at index 3. TD2 is 01: it offers T=1,
    // so a TCK is due, and announces nothing more. The result is 3 + 1 + 0 historical bytes + 1
    // for TCK = 5.
    size_t at = 1;  // T0
    const size_t historical = atr[1] & 0x0F;
    bool tck = false;
    uint8_t y = atr[1] >> 4;
    for (;;) {
        // Index of the last interface byte in this group. When bit 8 of y is set, that byte is the
        // TD which describes the next group.
        const size_t td = at + static_cast<size_t>(((y & 1) != 0) + ((y & 2) != 0) + ((y & 4) != 0) + ((y & 8) != 0));
        // A TD announced beyond the end stops the walk before it is read. The length returned is
        // then larger than the ATR, so Load refuses it.
        if ((y & 8) == 0 || td >= atr.size()) {
            at = td;
            break;
        }
        if ((atr[td] & 0x0F) != 0) tck = true;
        y = atr[td] >> 4;
        at = td;
    }
    return at + 1 + historical + (tck ? 1 : 0);
}

void OnlyKeys(const YAML::Node &map, const std::set<std::string> &known, const std::string &what) {
    for (const auto &entry : map) {
        const std::string key = entry.first.as<std::string>();
        // A misspelt key would otherwise be ignored silently and its default used. The known keys
        // are listed in alphabetical order, as the set keeps them.
        if (known.count(key) == 0) {
            std::string list;
            for (const std::string &k : known) list += (list.empty() ? "" : ", ") + k;
            Refuse(entry.first, "unknown key \"" + key + "\" in " + what + " (known: " + list + ")");
        }
    }
}

// script.pins must be filled before this is called, because verify and change are checked against
// it. The index serves only to name a rule without a name: index 0 becomes "rule 1".
CardRule Rule(const YAML::Node &node, size_t index, const CardScript &script) {
    if (!node.IsMap()) Refuse(node, "a rule must be a map with at least \"command\"");
    OnlyKeys(node, {"name", "command", "data", "when", "select", "response", "sw", "delay", "mute", "verify", "change"},
             "a rule");
    CardRule rule;
    rule.line = LineOf(node);
    rule.name = node["name"] ? Text(node["name"], "name") : "rule " + std::to_string(index + 1);
    if (!node["command"]) Refuse(node, "rule \"" + rule.name + "\" has no \"command\" (CLA INS P1 P2 [P3])");
    rule.header = Pattern(node["command"], "command");
    // An open end is refused here because the header has a fixed length; only P3 may be left out.
    // The data pattern below may end in "*".
    if (rule.header.open_end || (rule.header.bytes.size() != 4 && rule.header.bytes.size() != 5)) {
        Refuse(node["command"], "command must be 4 or 5 bytes: CLA INS P1 P2 [P3]");
    }
    if (node["data"]) rule.data = Pattern(node["data"], "data");
    if (node["when"]) rule.when = Text(node["when"], "when");
    if (node["select"]) rule.select = Text(node["select"], "select");
    if (node["response"]) rule.response = HexBytes(node["response"], "response");
    if (rule.response.size() > 256) Refuse(node["response"], "response longer than 256 bytes");
    if (node["sw"]) rule.sw = StatusWord(node["sw"], "sw");
    if (node["delay"]) rule.delay_ms = Number(node["delay"], "delay (ms)", 60000);
    if (node["mute"]) rule.mute_ms = Number(node["mute"], "mute (ms)", 600000);
    // The keys are tried in this order, so a rule with both is refused at the line of its
    // "change".
    for (const char *key : {"verify", "change"}) {
        if (!node[key]) continue;
        if (rule.pin_action != PinAction::None) Refuse(node[key], "a rule either verifies or changes a PIN, not both");
        rule.pin = Text(node[key], key);
        if (script.pins.count(rule.pin) == 0) Refuse(node[key], "no PIN \"" + rule.pin + "\" under \"pins\"");
        if (!rule.data) Refuse(node[key], std::string(key) + " needs \"data\": the PIN travels as command data");
        rule.pin_action = std::string(key) == "verify" ? PinAction::Verify : PinAction::Change;
    }
    return rule;
}

// Fills the script in place, so a refusal leaves it partly filled and the caller must not use it
// then.
void Load(const YAML::Node &root, CardScript *script) {
    if (!root.IsMap()) Refuse(root, "a card script is a map with \"atr\" and \"rules\"");
    OnlyKeys(root, {"atr", "terminal", "pcsc", "default", "pins", "rules", "session"}, "the script");
    if (!root["atr"]) Refuse(root, "no \"atr\"");
    script->atr = HexBytes(root["atr"], "atr");
    // Has to come before AtrLength, which reads the second byte without a check.
    if (script->atr.size() < 2 || script->atr.size() > 33) Refuse(root["atr"], "an ATR has 2 to 33 bytes");
    const size_t announced = AtrLength(script->atr);
    if (announced != script->atr.size()) {
        Refuse(root["atr"], "the ATR's T0 and TDi bytes announce " + std::to_string(announced) +
                                " bytes (with TCK when a protocol other than T=0 is offered), it has " +
                                std::to_string(script->atr.size()));
    }
    if (root["terminal"]) {
        const std::string terminal = Text(root["terminal"], "terminal");
        if (terminal == "pcsc") {
            script->terminal = CardTerminal::Pcsc;
        } else if (terminal == "virtual") {
            script->terminal = CardTerminal::Virtual;
        } else {
            Refuse(root["terminal"], "terminal must be \"pcsc\" or \"virtual\", not \"" + terminal + "\"");
        }
    }
    if (const YAML::Node pcsc = root["pcsc"]) {
        if (!pcsc.IsMap()) Refuse(pcsc, "pcsc must be a map with host and port");
        OnlyKeys(pcsc, {"host", "port"}, "pcsc");
        if (pcsc["host"]) script->pcsc_host = Text(pcsc["host"], "host");
        if (pcsc["port"]) script->pcsc_port = Number(pcsc["port"], "port", 65535);
    }
    if (root["default"]) script->default_sw = StatusWord(root["default"], "default");
    if (const YAML::Node pins = root["pins"]) {
        if (!pins.IsMap()) Refuse(pins, "pins must be a map: name -> {value, tries}");
        for (const auto &entry : pins) {
            const YAML::Node pin = entry.second;
            if (!pin.IsMap() || !pin["value"]) Refuse(entry.first, "a PIN needs \"value\" (hex bytes)");
            OnlyKeys(pin, {"value", "tries"}, "a PIN");
            CardPin card_pin;
            card_pin.value = HexBytes(pin["value"], "value");
            if (card_pin.value.empty()) Refuse(pin["value"], "a PIN value has at least one byte");
            if (pin["tries"]) card_pin.tries = Number(pin["tries"], "tries", 15);
            // Number accepts 0 to 15, so zero needs a check of its own.
            if (card_pin.tries == 0) Refuse(pin["tries"], "tries must be 1 to 15");
            script->pins[entry.first.as<std::string>()] = card_pin;
        }
    }
    const YAML::Node rules = root["rules"];
    if (!rules) Refuse(root, "no \"rules\"");
    if (!rules.IsSequence()) Refuse(rules, "rules must be a list");
    // Comes after the PINs have been read, whatever their order in the file, so that a rule can
    // name a PIN defined further down.
    for (size_t i = 0; i < rules.size(); ++i) script->rules.push_back(Rule(rules[i], i, *script));
    if (const YAML::Node session = root["session"]) {
        if (!session.IsSequence()) Refuse(session, "session must be a list of command APDUs");
        for (const auto &apdu : session) {
            std::vector<uint8_t> bytes = HexBytes(apdu, "a session APDU");
            if (bytes.size() < 4) Refuse(apdu, "a command APDU has at least 4 bytes");
            script->session.push_back(std::move(bytes));
        }
    }
}

}  // namespace

bool BytePattern::Matches(const uint8_t *data, size_t length) const {
    // With an open end the data may be longer than the pattern, otherwise the lengths must be
    // equal. Testing this first keeps the loop from reading past the data.
    if (open_end ? length < bytes.size() : length != bytes.size()) return false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] >= 0 && data[i] != bytes[i]) return false;
    }
    return true;
}

// White space may stand anywhere, even within a byte: "9 000" gives 90 00. On false the output is
// empty, because the digits are checked before the first byte is stored. Empty text is accepted
// and gives no bytes, so callers that need some check the size themselves.
bool ParseHex(const std::string &text, std::vector<uint8_t> *bytes) {
    bytes->clear();
    std::string digits;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) continue;
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
        digits += c;
    }
    if (digits.size() % 2 != 0) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        bytes->push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return true;
}

bool LoadCardScript(const std::string &file, CardScript *script, std::string *error) {
    *script = CardScript{};
    script->file = file;
    // YAML::BadFile derives from YAML::Exception, so its handler has to stand before the general
    // one; otherwise an unreadable file would be reported as a parse error with a line.
    try {
        Load(YAML::LoadFile(file), script);
        return true;
    } catch (const ScriptError &e) {
        *error = file + ":" + std::to_string(e.line()) + ": " + e.what();
    } catch (const YAML::BadFile &) {
        *error = file + ": cannot be read";
    } catch (const YAML::Exception &e) {
        // The parser's own message, with its line.
        *error = file + ":" + std::to_string(e.mark.line + 1) + ": " + e.msg;
    }
    return false;
}

}  // namespace vorn::tool
