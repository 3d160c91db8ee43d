// The application's side of each command. The callback runs on a worker of
// the PC's station, and calls the link's methods from there: each call is a
// request to the emulator's station, answered by one of its workers.
#include "demo_application.h"

#include <cstring>

#include "demo_card.h"
#include "hex.h"
#include "log.h"
#include "status_text.h"
#include "vornapf/vornapf.h"

namespace vorn::tool {
namespace {

struct EventName {
    uint8_t type;
    const char *name;
};
constexpr EventName kEventNames[] = {
    {VORNAPF_EVENT_RESET, "RESET"},         {VORNAPF_EVENT_HEADER, "HEADER"},
    {VORNAPF_EVENT_DATA, "DATA"},           {VORNAPF_EVENT_PPS, "PPS"},
    {VORNAPF_EVENT_POWER_OFF, "POWER OFF"}, {VORNAPF_EVENT_TIMEOUT, "TIMEOUT"},
    {VORNAPF_EVENT_ECHO, "ECHO"},
};

const char *NameOf(uint8_t type) {
    for (const auto &entry : kEventNames) {
        if (entry.type == type) return entry.name;
    }
    return "UNKNOWN";
}

// The value of an element, or an empty one when the event lacks it.
std::vector<uint8_t> Element(const uint8_t *data, uint32_t length, uint8_t tag) {
    const uint8_t *value = nullptr;
    uint32_t value_length = 0;
    if (vornapf_EventFind(data, length, tag, &value, &value_length) != 0) return {};
    return {value, value + value_length};
}

// Reads big-endian bytes: 01 2C gives 300. An empty value gives 0, so a missing element reads as 0
// here.
uint32_t Word(const std::vector<uint8_t> &be) {
    uint32_t value = 0;
    for (uint8_t b : be) value = (value << 8) | b;
    return value;
}

}  // namespace

// param must be the DemoApplication given to vorn_New, and that object must outlive the link.
int32_t DemoApplication::CallBack(DrvRecord *, const uint8_t *data, uint32_t length, void *param) {
    return static_cast<DemoApplication *>(param)->OnEvent(data, length);
}

// Called from the demo's own thread while callbacks read the handle on a worker, hence the lock.
void DemoApplication::SetHandle(DrvRecord *handle) {
    std::lock_guard lock(mutex_);
    handle_ = handle;
}

std::vector<uint8_t> DemoApplication::SentFor(uint32_t command) const {
    std::lock_guard lock(mutex_);
    const auto found = sent_.find(command);
    return found != sent_.end() ? found->second : std::vector<uint8_t>{};
}

// The count runs from the start of the object, not from this call, so an event that came before
// the wait satisfies it at once. Returns false when the limit passes first.
bool DemoApplication::WaitForEvents(uint8_t type, uint32_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return received_by_type_[type] >= count; });
}

uint32_t DemoApplication::EventsReceived() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<std::string> DemoApplication::Problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
}

// Takes mutex_ itself, and a std::mutex cannot be locked twice by one thread, so callers must not
// hold it.
void DemoApplication::Problem(std::string text) {
    LogLine("  !! " + text);
    std::lock_guard lock(mutex_);
    problems_.push_back(std::move(text));
}

// Decodes the event, logs and counts it, then answers it from the same callback. A HEADER event
// leads to AnswerHeader and a DATA event to AnswerData; the status of the answer becomes the
// callback's result. RESET, PPS and POWER OFF are only logged and counted.
int32_t DemoApplication::OnEvent(const uint8_t *data, uint32_t length) {
    const std::vector<uint8_t> type = Element(data, length, VORNAPF_TAG_EVENT);
    if (type.size() != 1) {
        Problem("event without a type: " + Hex(data, length));
        return VORN_ERR_PARAM;
    }
    const uint32_t sequence = Word(Element(data, length, VORNAPF_TAG_SEQUENCE));
    const uint32_t command = Word(Element(data, length, VORNAPF_TAG_COMMAND));
    std::string line = "  event " + std::to_string(sequence) + ": " + NameOf(type[0]);
    const std::vector<uint8_t> header = Element(data, length, VORNAPF_TAG_HEADER);
    const std::vector<uint8_t> command_data = Element(data, length, VORNAPF_TAG_DATA);
    switch (type[0]) {
    case VORNAPF_EVENT_RESET: {
        const bool warm = Word(Element(data, length, VORNAPF_TAG_RESET_KIND)) == VORNAPF_RESET_WARM;
        line += std::string(warm ? " warm" : " cold") + ", ATR " +
                Hex(Element(data, length, VORNAPF_TAG_ATR));
        break;
    }
    case VORNAPF_EVENT_HEADER:
        line += " " + Hex(header) + " (command " + std::to_string(command) + ")";
        break;
    case VORNAPF_EVENT_DATA:
        line += " " + Hex(command_data) + " (command " + std::to_string(command) + ")";
        break;
    case VORNAPF_EVENT_PPS:
        line += " " + Hex(Element(data, length, VORNAPF_TAG_PPS)) + ", answer " +
                std::to_string(Word(Element(data, length, VORNAPF_TAG_PPS_ANSWER)));
        break;
    case VORNAPF_EVENT_TIMEOUT:
        line += " command " + std::to_string(command) + ", SW " + Hex(Element(data, length, VORNAPF_TAG_SW));
        break;
    default:
        break;
    }
    LogLine(line);
    {
        // The lock covers only the counters. It must be released before the answer below, because
        // AnswerHeader, AnswerData and Send lock it again.
        std::lock_guard lock(mutex_);
        ++received_;
        ++received_by_type_[type[0]];
    }
    arrived_.notify_all();

    // The size test matters: AnswerHeader reads up to header[4], and FindDemoCommand compares five
    // bytes.
    if (type[0] == VORNAPF_EVENT_HEADER && header.size() == 5) return AnswerHeader(command, header.data());
    if (type[0] == VORNAPF_EVENT_DATA) {
        return AnswerData(command, command_data.data(), static_cast<uint32_t>(command_data.size()));
    }
    if (type[0] == VORNAPF_EVENT_TIMEOUT) Problem("the emulator answered command " + std::to_string(command) + " by its time-out");
    return 0;
}

// A command without data is answered here in full. One with data takes two steps: this method
// remembers its header and asks for the data, and AnswerData completes it when the DATA event
// arrives with the same command number.
int32_t DemoApplication::AnswerHeader(uint32_t command, const uint8_t *header) {
    const DemoCommand *known = FindDemoCommand(header);
    if (known == nullptr) {
        // An instruction the card does not know.
        return Send(command, VORNAPF_NO_PROCEDURE, {}, 0x6D00);
    }
    {
        std::lock_guard lock(mutex_);
        // A pointer is enough, because the command table is a function-local static that is never
        // changed and lives until the program ends.
        pending_header_[command] = known->tpdu.data();
    }
    // INS serves as the procedure byte ahead of the response data; Send ignores it when the
    // response is empty.
    if (!known->HasCommandData()) return Send(command, header[1], known->response, known->sw);
    // The card wants the command data: INS as procedure byte, all P3 bytes.
    LogLine("  app: DataGet(" + Hex(&header[1], 1) + ", " + std::to_string(header[4]) + ")");
    DrvRecord *handle = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Copy the handle and let go of the lock, so that it is not held during the call into the
        // link.
        handle = handle_;
    }
    const int32_t status = vorn_DataGet(handle, header[1], header[4]);
    if (status != 0) Problem("vorn_DataGet: " + Describe(status));
    return status;
}

// Finds the command again through the header that AnswerHeader stored, compares the data with the
// demo card's own copy, and completes the command.
int32_t DemoApplication::AnswerData(uint32_t command, const uint8_t *data, uint32_t length) {
    const uint8_t *header = nullptr;
    {
        std::lock_guard lock(mutex_);
        const auto found = pending_header_.find(command);
        if (found != pending_header_.end()) header = found->second;
    }
    const DemoCommand *known = header != nullptr ? FindDemoCommand(header) : nullptr;
    if (known == nullptr) {
        Problem("command data for an unknown command " + std::to_string(command));
        // The terminal still gets a status word, so the command does not stay open until the
        // emulator's time-out.
        return Send(command, VORNAPF_NO_PROCEDURE, {}, 0x6F00);
    }
    // The five header bytes are skipped: for VERIFY, the 13-byte TPDU leaves 8 bytes to compare. A
    // difference is recorded as a problem, but the card answers as usual.
    const std::vector<uint8_t> expected(known->tpdu.begin() + 5, known->tpdu.end());
    if (std::vector<uint8_t>(data, data + length) != expected) {
        Problem("command data " + Hex(data, length) + " differ from what the terminal sent");
    }
    return Send(command, VORNAPF_NO_PROCEDURE, known->response, known->sw);
}

// Sends the response data, if any, and then the status word that completes the command. Returns
// the first status that is not 0.
int32_t DemoApplication::Send(uint32_t command, uint32_t procedure, const std::vector<uint8_t> &data,
                              uint16_t sw) {
    DrvRecord *handle = nullptr;
    {
        std::lock_guard lock(mutex_);
        handle = handle_;
        // Record the answer before sending it: the demo calls SentFor as soon as the terminal has
        // its response, and must find the bytes there. The status word is stored high byte first,
        // so 0x6118 becomes 61 18, just as the terminal receives it.
        std::vector<uint8_t> &sent = sent_[command];
        sent = data;
        sent.push_back(static_cast<uint8_t>(sw >> 8));
        sent.push_back(static_cast<uint8_t>(sw));
    }
    // With no response data there is no DataPut, and the status word alone answers the command, as
    // for SELECT and VERIFY.
    if (!data.empty()) {
        const uint8_t procedure_byte = static_cast<uint8_t>(procedure);
        LogLine("  app: DataPut(" + Hex(&procedure_byte, 1) + ", " +
                std::to_string(data.size()) + " bytes)");
        const int32_t status =
            vorn_DataPut(handle, procedure, static_cast<uint32_t>(data.size()), data.data());
        if (status != 0) {
            Problem("vorn_DataPut: " + Describe(status));
            // The status word is not sent after a failed DataPut.
            return status;
        }
    }
    const uint8_t sw_bytes[2] = {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)};
    LogLine("  app: SW12Put(" + Hex(sw_bytes, 2) + ")");
    const int32_t status = vorn_SW12Put(handle, sw);
    if (status != 0) Problem("vorn_SW12Put: " + Describe(status));
    return status;
}

}  // namespace vorn::tool
