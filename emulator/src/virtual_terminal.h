// virtual_terminal.h - the terminal built into the emulator's station: the
// terminal's half of T=0 (reset and ATR, PPS, procedure bytes, status words),
// driven by calls instead of by a reader's hardware.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "spin_lock.h"
#include "terminal_port.h"
#include "wake_signal.h"

namespace vornapf {

class VirtualTerminal final : public TerminalPort {
public:
    // Holds the card's contacts (and keeps them alive) until the terminal is
    // destroyed; Open attaches, the destructor detaches.
    explicit VirtualTerminal(std::shared_ptr<CardContacts> card);
    ~VirtualTerminal() override;
    VirtualTerminal(const VirtualTerminal &) = delete;
    VirtualTerminal &operator=(const VirtualTerminal &) = delete;

    bool Open();

    // Each returns 0 or a VTERM_ERR_* status; lengths are room in, count out.
    int32_t Reset(ResetKind kind, uint8_t *atr, uint32_t *atr_length);
    int32_t Pps(const uint8_t *request, uint32_t length, uint8_t *response, uint32_t *response_length);
    int32_t Transmit(const uint8_t *tpdu, uint32_t length, uint8_t *response,
                     uint32_t *response_length);
    int32_t PowerOff();
    void SetWaitTime(uint32_t milliseconds) { wait_ms_ = milliseconds; }
    uint32_t WaitMs() const;
    bool Powered() const { return powered_; }
    // A line for the capture next to the bytes (who asked for a command, why
    // it was re-issued); kept until the next Transmit records it.
    void NoteForCapture(const char *note) { note_ = note; }

    void CardBytes(const uint8_t *bytes, size_t count) override;

private:
    std::optional<uint8_t> ReadByte();
    std::optional<uint8_t> TakeByte();
    void Flush();
    int32_t ReadAtr(uint8_t *atr, uint32_t room, uint32_t *atr_length);
    int32_t ReadPpsAnswer(uint8_t *response, uint32_t room, uint32_t *response_length);
    int32_t Exchange(const uint8_t *tpdu, uint32_t length, uint8_t *response, uint32_t *response_length);
    void CaptureTransmit(uint64_t sent_at, const uint8_t *tpdu, uint32_t length,
                         const uint8_t *response, uint32_t response_length, int32_t status);

    std::shared_ptr<CardContacts> card_;
    bool attached_ = false;
    bool powered_ = false;
    uint32_t wait_ms_ = 0;

    // The card's bytes wait under the lock until the terminal takes all of
    // them at once into its own batch_, which it then reads without the
    // lock. A short piece (a status word, procedure bytes, a few data bytes)
    // waits in the lock's own cache line, which the terminal polls while it
    // waits: the piece then reaches the terminal with that one line. Longer
    // ones wait in arriving_, which the terminal takes by exchanging it with
    // batch_. Both vectors keep their room, so in steady state the bytes cost
    // no allocation, and the lock is taken once per batch, not per byte. It
    // polls: the card's worker and the terminal's thread meet on it for every
    // answer, and a std::mutex put the loser to sleep for far longer than the
    // other held it.
    static constexpr size_t kInlineBytes = 24;
    alignas(64) kezo::SpinLock mutex_;
    std::atomic<uint32_t> waiting_{0};  // bytes of the card not yet taken; written under the lock
    uint32_t inline_count_ = 0;         // in inline_, only while arriving_ is empty
    std::vector<uint8_t> arriving_;
    uint8_t inline_[kInlineBytes] = {};
    alignas(64) WakeSignal arrived_;  // for a terminal that sleeps on its bytes
    alignas(64) std::vector<uint8_t> batch_;  // the terminal's
    size_t batch_read_ = 0;

    // The procedure bytes of the command under way, for the capture: a few
    // are enough to tell the story, the count says how many came.
    static constexpr size_t kProceduresKept = 8;
    uint8_t procedures_[kProceduresKept] = {};
    size_t procedure_count_ = 0;
    const char *note_ = nullptr;
};

}  // namespace vornapf
