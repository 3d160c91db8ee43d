// pcsc_port.h - the emulated card in a reader of the PC's smart-card stack:
// a terminal port that connects to the vpcd reader driver (which pcscd
// loads) and plays a T=0 reader toward the card. Power on, off and reset from
// the driver become the card's cold reset, power-off and warm reset; each
// command APDU of a client becomes the T=0 exchanges of ApduReader.
//
// One thread serves the stream. When the stream ends (pcscd stopped or
// restarted) the card is powered off and the port connects again, every
// kRetryMs, until it is closed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "apdu_reader.h"
#include "virtual_terminal.h"
#include "vpcd_stream.h"

struct KzStation;

namespace vornapf {

struct PcscPortState {
    bool connected = false;
    uint32_t connections = 0;  // how often the driver has been reached
    uint32_t commands = 0;     // command APDUs answered
    uint32_t failures = 0;     // command APDUs the card did not answer
};

class PcscPort {
public:
    static constexpr uint32_t kRetryMs = 200;

    // station: the emulator's, which the serving thread enters for its trace.
    PcscPort(std::shared_ptr<CardContacts> card, KzStation *station, std::string host, uint16_t port);
    ~PcscPort();
    PcscPort(const PcscPort &) = delete;
    PcscPort &operator=(const PcscPort &) = delete;

    // Attaches to the card and starts serving; false when another terminal
    // holds the card.
    bool Open();
    PcscPortState State() const;

private:
    // vpcd's control codes: a frame of one byte.
    enum Control : uint8_t { kPowerOff = 0, kPowerOn = 1, kReset = 2, kGetAtr = 4 };

    void Run();
    void Serve();
    bool Control(uint8_t code);
    bool Command(const uint8_t *apdu, size_t length);
    void PowerUp(ResetKind kind);
    bool WaitRetry();

    std::shared_ptr<CardContacts> card_;
    KzStation *const station_;
    const std::string host_;
    const uint16_t port_;
    VirtualTerminal terminal_;
    ApduReader reader_{terminal_};
    std::unique_ptr<VpcdStream> stream_;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable stop_wake_;
    bool stop_ = false;
    PcscPortState state_;

    // The serving thread's own buffers: a command costs no allocation.
    uint8_t frame_[4096 + 16] = {};
    uint8_t response_[ApduReader::kResponseMax] = {};
    uint8_t atr_[VORNAPF_ATR_MAX] = {};
    uint32_t atr_length_ = 0;  // of the last reset; 0: none since power-up
};

}  // namespace vornapf
