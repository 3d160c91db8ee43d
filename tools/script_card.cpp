// How a scripted card answers, in T=0 terms: the application decides every
// byte, so the rules' answers are shaped here the way a T=0 card shapes
// them. A command without data gets its data only when P3 is their length
// (else 6Cxx with the length); a command with data cannot return data in
// the same exchange, so its data wait behind 61xx for GET RESPONSE.
#include "script_card.h"

#include <cstdio>
#include <ctime>
#include <thread>

#include "hex.h"
#include "log.h"
#include "platform/local_time.h"
#include "status_text.h"
#include "vornapf/vornapf.h"

namespace vorn::tool {
namespace {

constexpr uint8_t kGetResponse = 0xC0;
constexpr uint16_t kPinBlocked = 0x6983;
constexpr uint16_t kWrongLength = 0x6700;

// Copies one tagged value out of an event. A missing element and an empty one both give an empty
// vector, so callers check the size before they index.
std::vector<uint8_t> Element(const uint8_t *data, uint32_t length, uint8_t tag) {
    const uint8_t *value = nullptr;
    uint32_t value_length = 0;
    if (vornapf_EventFind(data, length, tag, &value, &value_length) != 0) return {};
    return {value, value + value_length};
}

// Wall-clock time for the log, such as 09:05:03.007. Durations are measured separately on the
// steady clock, which clock adjustments do not disturb.
std::string Clock() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm local = platform::LocalTime(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

// One byte cannot hold 256, so P3 00 stands for it; P3 10 (hex) means 16 bytes.
uint32_t ExpectedLength(uint8_t p3) { return p3 == 0 ? 256u : p3; }

}  // namespace

// script_ is a reference, so the script must outlive the card. PIN values and tries are copied
// because commands change them, while the script keeps the starting limits.
ScriptCard::ScriptCard(const CardScript &script) : script_(script) {
    for (const auto &[name, pin] : script.pins) {
        pin_values_[name] = pin.value;
        tries_left_[name] = pin.tries;
    }
}

// param must be the ScriptCard itself, as it is cast back without a check.
int32_t ScriptCard::CallBack(DrvRecord *, const uint8_t *data, uint32_t length, void *param) {
    return static_cast<ScriptCard *>(param)->OnEvent(data, length);
}

void ScriptCard::SetHandle(DrvRecord *handle) {
    std::lock_guard lock(mutex_);
    handle_ = handle;
}

uint32_t ScriptCard::Exchanges() const {
    std::lock_guard lock(mutex_);
    return exchanges_;
}

uint32_t ScriptCard::Problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
}

// Takes the lock once for the whole event. The private methods below rely on it and must not call
// SetHandle, Exchanges or Problems, which would lock the same non-recursive mutex again. A rule's
// delay is slept under this lock, so readers of the counters wait for it too.
int32_t ScriptCard::OnEvent(const uint8_t *data, uint32_t length) {
    const std::vector<uint8_t> type = Element(data, length, VORNAPF_TAG_EVENT);
    if (type.size() != 1) return VORN_ERR_PARAM;
    std::lock_guard lock(mutex_);
    switch (type[0]) {
    case VORNAPF_EVENT_RESET: {
        const bool warm = !Element(data, length, VORNAPF_TAG_RESET_KIND).empty() &&
                          Element(data, length, VORNAPF_TAG_RESET_KIND)[0] == VORNAPF_RESET_WARM;
        // A reset ends the selection and whatever GET RESPONSE would fetch;
        // PIN tries survive it, as they do on a card.
        selected_.clear();
        has_pending_ = false;
        LogLine(Clock() + "  " + (warm ? "warm" : "cold") + " reset, ATR " +
                Hex(Element(data, length, VORNAPF_TAG_ATR)));
        return 0;
    }
    // PIN values and tries are kept here as well, so a changed PIN lasts as long as this object.
    case VORNAPF_EVENT_POWER_OFF:
        selected_.clear();
        has_pending_ = false;
        LogLine(Clock() + "  power off");
        return 0;
    case VORNAPF_EVENT_TIMEOUT:
        LogLine(Clock() + "  command not answered in time: the emulator sent " +
                Hex(Element(data, length, VORNAPF_TAG_SW)));
        return 0;
    // The five bytes are CLA, INS, P1, P2 and P3; the code below uses [1] as the instruction and
    // [4] as P3.
    case VORNAPF_EVENT_HEADER: {
        const std::vector<uint8_t> header = Element(data, length, VORNAPF_TAG_HEADER);
        if (header.size() != 5) return VORN_ERR_PARAM;
        return OnHeader(header.data());
    }
    case VORNAPF_EVENT_DATA: {
        const std::vector<uint8_t> command_data = Element(data, length, VORNAPF_TAG_DATA);
        return OnData(command_data.data(), command_data.size());
    }
    default:
        return 0;
    }
}

// The first rule that fits wins, so a specific rule must stand before a general one in the script.
// with_data must agree with whether the rule has a data pattern; when it is false, data is not
// looked at and may be null.
const CardRule *ScriptCard::Find(const uint8_t *header, const uint8_t *data, size_t length,
                                 bool with_data) const {
    for (const CardRule &rule : script_.rules) {
        if (!rule.header.Matches(header, rule.header.bytes.size())) continue;
        if (!rule.when.empty() && rule.when != selected_) continue;
        if (with_data != rule.data.has_value()) continue;
        if (with_data && !rule.data->Matches(data, length)) continue;
        return &rule;
    }
    return nullptr;
}

int32_t ScriptCard::OnHeader(const uint8_t *header) {
    std::copy(header, header + 5, header_);
    command_data_.clear();
    started_ = std::chrono::steady_clock::now();
    // The card answers GET RESPONSE itself only while data wait. Otherwise it goes through the
    // rules like any other command, and any other command drops the waiting data.
    if (header[1] == kGetResponse && has_pending_) return GetResponse();
    has_pending_ = false;
    // A command that some rule says carries data: fetch them first, then
    // match. P3 0 carries none.
    bool carries_data = false;
    for (const CardRule &rule : script_.rules) {
        if (rule.data && rule.header.Matches(header, rule.header.bytes.size()) &&
            (rule.when.empty() || rule.when == selected_)) {
            carries_data = true;
        }
    }
    // On success nothing is answered yet: the exchange goes on in OnData, which reads the header
    // kept in header_. A failed fetch counts as a problem but not as an exchange, since Log is not
    // reached.
    if (carries_data && header[4] != 0) {
        const int32_t status = vorn_DataGet(handle_, header[1], header[4]);
        if (status != 0) {
            ++problems_;
            LogLine(Clock() + "  vorn_DataGet: " + Describe(status));
        }
        return status;
    }
    const CardRule *rule = Find(header, nullptr, 0, false);
    // Reached with P3 00 when no rule without data fits. A data rule can then match if its pattern
    // accepts zero bytes, which is how a PIN rule gets to report the tries left.
    if (rule == nullptr && carries_data) rule = Find(header, nullptr, 0, true);
    return Respond(rule, Decide(rule, nullptr, 0), false);
}

int32_t ScriptCard::OnData(const uint8_t *data, size_t length) {
    command_data_.assign(data, data + length);
    // With P3 08 and only 5 bytes received, the answer is 6700. No rule is looked up, so no PIN
    // try is lost and no delay or silence applies.
    if (length != header_[4]) {
        // The terminal sent fewer bytes than P3 announced.
        Answer answer{{}, kWrongLength, "command data incomplete"};
        return Respond(nullptr, answer, true);
    }
    const CardRule *rule = Find(header_, data, length, true);
    return Respond(rule, Decide(rule, data, length), true);
}

// Changes the card's state before anything is sent: the selection moves even if the rule's status
// word is an error or the sending fails. PIN rules return first, so their select is not applied.
ScriptCard::Answer ScriptCard::Decide(const CardRule *rule, const uint8_t *data, size_t length) {
    if (rule == nullptr) return {{}, script_.default_sw, "no rule"};
    if (rule->pin_action != PinAction::None) return PinAnswer(*rule, data, length);
    if (!rule->select.empty()) selected_ = rule->select;
    return {rule->response, rule->sw, rule->name};
}

// VERIFY: the data are the PIN; CHANGE REFERENCE DATA: the old PIN, then the
// new one of the same length. A wrong PIN costs a try; none left: blocked.
ScriptCard::Answer ScriptCard::PinAnswer(const CardRule &rule, const uint8_t *data, size_t length) {
    // References into the maps, so a lost try or a new PIN stays for later commands. rule.pin must
    // name a PIN of the script, as at() throws otherwise.
    std::vector<uint8_t> &value = pin_values_[rule.pin];
    uint32_t &tries = tries_left_[rule.pin];
    const uint32_t limit = script_.pins.at(rule.pin).tries;
    // Checked before the data, so even the right PIN is refused once blocked, and nothing in this
    // class unblocks it.
    if (tries == 0) return {{}, kPinBlocked, rule.name + ": PIN blocked"};
    const size_t size = value.size();
    const bool change = rule.pin_action == PinAction::Change;
    // With 3 tries left this gives 63C3, and asking costs none.
    if (data == nullptr || length == 0) {
        // VERIFY without data asks how many tries are left.
        return {{}, static_cast<uint16_t>(0x63C0 | tries), rule.name + ": tries left"};
    }
    // A wrong length costs no try. For a 4-byte PIN, VERIFY needs 4 bytes and a change needs 8.
    if (length != (change ? 2 * size : size)) return {{}, kWrongLength, rule.name + ": wrong length"};
    // Compares only the first size bytes, which in a change are the old PIN. With 3 tries left a
    // wrong PIN gives 63C2; with 1 left it gives 6983.
    if (!std::equal(value.begin(), value.end(), data)) {
        --tries;
        if (tries == 0) return {{}, kPinBlocked, rule.name + ": wrong PIN, now blocked"};
        return {{}, static_cast<uint16_t>(0x63C0 | tries), rule.name + ": wrong PIN"};
    }
    tries = limit;
    if (change) {
        value.assign(data + size, data + 2 * size);
        return {rule.response, rule.sw, rule.name + ": PIN changed"};
    }
    return {rule.response, rule.sw, rule.name + ": PIN right"};
}

// Sends the decided answer and logs it. carried_data tells whether the command brought data, which
// decides between 61xx and 6Cxx. The delay shows in the logged duration, because that runs from
// OnHeader.
int32_t ScriptCard::Respond(const CardRule *rule, Answer answer, bool carried_data) {
    if (rule != nullptr && rule->delay_ms != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(rule->delay_ms));
        answer.why += ", after " + std::to_string(rule->delay_ms) + " ms";
    }
    // Returns before any data or status word is put, so the rule's own answer goes unused, yet the
    // state changes made in Decide stand.
    if (rule != nullptr && rule->mute_ms != 0) {
        // Nothing reaches the terminal for this long, not even the
        // emulator's own time-out status word.
        const int32_t status = vorn_Mute(handle_, rule->mute_ms, VORNAPF_MUTE_DISCARD);
        if (status != 0) {
            ++problems_;
            Log("(not silenced)", answer.why + ", mute failed: " + Describe(status));
            return status;
        }
        Log("(silent for " + std::to_string(rule->mute_ms) + " ms)", answer.why);
        return status;
    }
    std::vector<uint8_t> data;
    uint16_t sw = answer.sw;
    if (!answer.data.empty()) {
        // 20 bytes of data give 6114 (hex 14 is 20). The rule's own status word stays in pending_
        // and goes out with the last part.
        if (carried_data) {
            // The data wait for GET RESPONSE.
            pending_ = answer;
            has_pending_ = true;
            sw = static_cast<uint16_t>(0x6100 | (answer.data.size() & 0xFF));
        } else if (ExpectedLength(header_[4]) != answer.data.size()) {
            // 16 bytes asked for with P3 00 give 6C10, and the terminal repeats the command with
            // P3 10. For 256 bytes the low byte is 00, which ExpectedLength reads as 256 again.
            sw = static_cast<uint16_t>(0x6C00 | (answer.data.size() & 0xFF));
            answer.why += ", wrong Le";
        } else {
            data = answer.data;
        }
    }
    int32_t status = 0;
    if (!data.empty()) status = vorn_DataPut(handle_, header_[1], static_cast<uint32_t>(data.size()), data.data());
    // The status word ends the answer, so it follows the data and is skipped when they could not
    // be put. The two bytes appended next are only for the log line.
    if (status == 0) status = vorn_SW12Put(handle_, sw);
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    if (status != 0) {
        ++problems_;
        answer.why += ", not sent: " + Describe(status);
    }
    Log(Hex(data), answer.why);
    return status;
}

int32_t ScriptCard::GetResponse() {
    // A copy, because the branch for a partial read erases from pending_ while answer is still in
    // use.
    Answer answer = pending_;
    const uint32_t want = ExpectedLength(header_[4]);
    const size_t have = answer.data.size();
    std::vector<uint8_t> data;
    uint16_t sw = answer.sw;
    // Asking for too much sends no data and keeps them waiting: with 20 bytes held the answer is
    // 6C14, and a GET RESPONSE with P3 14 then fetches them.
    if (want > have) {
        sw = static_cast<uint16_t>(0x6C00 | (have & 0xFF));
    } else if (want < have) {
        // Part now, the rest for the next GET RESPONSE.
        data.assign(answer.data.begin(), answer.data.begin() + want);
        // With 20 bytes waiting and P3 08, 8 go out now, 12 stay and the status word is 610C.
        pending_.data.erase(pending_.data.begin(), pending_.data.begin() + want);
        sw = static_cast<uint16_t>(0x6100 | (pending_.data.size() & 0xFF));
    } else {
        data = answer.data;
        has_pending_ = false;
    }
    int32_t status = 0;
    if (!data.empty()) status = vorn_DataPut(handle_, kGetResponse, static_cast<uint32_t>(data.size()), data.data());
    if (status == 0) status = vorn_SW12Put(handle_, sw);
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    if (status != 0) ++problems_;
    Log(Hex(data), "GET RESPONSE for " + answer.why);
    return status;
}

// Counts the exchange as well as printing it, so silent and failed answers are included. Call it
// once per answer, with mutex_ held.
void ScriptCard::Log(const std::string &response, const std::string &why) {
    ++exchanges_;
    const double millis =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
    char took[32];
    std::snprintf(took, sizeof took, "%.3f ms", millis);
    std::string command = Hex(header_, 5);
    if (!command_data_.empty()) command += " | " + Hex(command_data_);
    LogLine(Clock() + "  " + command + "  ->  " + response + "   [" + why + ", " + took + "]");
}

}  // namespace vorn::tool
