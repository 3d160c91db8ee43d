// card_engine.h - the emulated contact card at the T=0 transmission level.
//
// The terminal works the card through CardContacts (reset, bytes on the I/O
// line, power off); the application, through the emulator's driver methods,
// decides every byte the card answers. The engine never guesses a command's
// case from its class and instruction: it reports each header, and sends
// procedure bytes, data and status words only when the application says so.
// What the terminal does is reported as events through the EventSender.
//
// One mutex guards all state. TerminalPort::CardBytes and EventSender::Post
// are called with it held; neither calls back into the engine.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "card_config.h"
#include "event_sender.h"
#include "terminal_port.h"
#include "tlv.h"

struct KzStation;

namespace vornapf {

class CardEngine final : public CardContacts {
public:
    CardEngine(EventSender &events, uint32_t station_node);
    ~CardEngine() override;
    CardEngine(const CardEngine &) = delete;
    CardEngine &operator=(const CardEngine &) = delete;

    // Starts the engine's timer thread (time-outs, NULL bytes, end of Mute).
    void Start(KzStation *station);
    // Takes the card away: the terminal is detached, every later contact or
    // method call fails, and the timer thread ends.
    void Remove();

    // ---- the application's side (the driver's methods); statuses in vornapf.h
    int32_t SetAtr(uint32_t kind, const uint8_t *atr, uint32_t length);
    int32_t GetAtr(uint32_t kind, uint32_t *room, uint8_t *out);
    int32_t DataPut(uint32_t procedure, const uint8_t *data, uint32_t length);
    int32_t DataGet(uint32_t procedure, uint32_t count);
    int32_t BlockPut(uint32_t flags, const uint8_t *data, uint32_t length);
    int32_t SW12Put(uint32_t sw12);
    int32_t Mute(uint32_t milliseconds, uint32_t mode);
    int32_t Cfg(uint32_t *block);
    int32_t SysInfo(uint8_t *info);
    int32_t Echo(const uint8_t *data, uint32_t length);

    // ---- CardContacts
    bool Attach(TerminalPort *terminal) override;
    void Detach(TerminalPort *terminal) override;
    bool Reset(ResetKind kind) override;
    void TerminalBytes(const uint8_t *bytes, size_t count) override;
    void PowerOff() override;
    uint32_t WorkWaitingTimeMs() const override;
    size_t ColdAtr(uint8_t *out, size_t room) const override;

private:
    using Clock = std::chrono::steady_clock;
    enum class Phase { Off, Idle, Header, Application, Receiving, PpsRequest, PpsApplication };

    struct Counters {
        uint32_t cold_resets = 0, warm_resets = 0, power_offs = 0, pps_requests = 0;
        uint32_t commands = 0, completed = 0, timed_out = 0;
        uint32_t bytes_to_terminal = 0, bytes_from_terminal = 0, bytes_muted = 0;
    };

    void SendLocked(const uint8_t *bytes, size_t count);
    // Sends what a hold kept back, now that the silence is over.
    void ReleaseHeldLocked();
    // Hands bytes to the terminal, muted or not.
    void WriteLocked(const uint8_t *bytes, size_t count);
    void SendByteLocked(uint8_t byte) { SendLocked(&byte, 1); }
    // Reports one event: the common elements, then what body adds to the
    // writer. Nothing is built for an event the mask turns off. A step that
    // needs the time for more than one purpose passes the one reading it took
    // here and to ArmLocked: a reading costs some 20 ns, on a command's path.
    template <typename Body>
    void PostLocked(uint8_t type, Body &&body, Clock::time_point now = Clock::now());
    void TerminalByteLocked(uint8_t byte);
    void HeaderCompleteLocked();
    void PpsCompleteLocked();
    void DataCompleteLocked();
    void AbandonCommandLocked();
    int32_t CommandGoneStatusLocked() const;
    void ApplicationTurnLocked(Clock::time_point now = Clock::now());
    void ArmLocked(std::optional<Clock::time_point> &when, uint32_t milliseconds,
                   Clock::time_point now = Clock::now());
    // Wakes the timer thread when it sleeps past when.
    void WakeTimerForLocked(Clock::time_point when);
    bool MutedLocked(Clock::time_point now) const { return now < mute_until_; }
    const std::vector<uint8_t> &AtrLocked(uint32_t kind) const;
    void TimerRun(KzStation *station);
    void TimerExpiriesLocked(Clock::time_point now);

    EventSender &events_;
    const uint32_t station_node_;
    const Clock::time_point start_ = Clock::now();

    mutable std::mutex mutex_;
    std::condition_variable timer_wake_;
    // What the timer thread sleeps until (max: no expiry): only an earlier
    // one wakes it, so arming the application's time-out for every command
    // costs the command no thread wake-up.
    Clock::time_point timer_sleeps_until_ = Clock::time_point::max();
    std::thread timer_;
    bool removed_ = false;
    bool timer_stop_ = false;

    CardConfig config_ = CardConfig::Defaults();
    // The terminal asks for it before every byte it reads, the moment the
    // card has sent the one before: a copy it reads without the lock, on a
    // line that the card's state written for every command does not share.
    alignas(64) std::atomic<uint32_t> work_waiting_ms_{CardConfig::Defaults().WorkWaitingTimeMs()};
    alignas(64) std::vector<uint8_t> atr_cold_;
    std::vector<uint8_t> atr_warm_;  // empty: the warm reset sends the cold ATR
    TerminalPort *terminal_ = nullptr;

    Phase phase_ = Phase::Off;
    bool first_after_atr_ = false;
    // The header, PPS request or command data being received: never more
    // than DataGet may ask for, so it has a fixed home.
    std::array<uint8_t, VORNAPF_TRANSFER_MAX> rx_{};
    size_t rx_count_ = 0;
    uint8_t header_[5] = {};
    uint32_t command_number_ = 0;
    uint32_t timed_out_command_ = 0;  // the last command that the time-out answered
    uint32_t expected_ = 0;           // command data bytes DataGet asked for
    size_t pps_length_ = 0;

    std::optional<Clock::time_point> deadline_;   // the application's turn ends
    std::optional<Clock::time_point> next_null_;  // next NULL procedure byte
    Clock::time_point mute_until_{};  // the epoch while no Mute may still last
    bool mute_hold_ = false;
    std::vector<uint8_t> held_;  // bytes kept back by a holding Mute

    uint32_t sequence_ = 0;
    Counters counters_;
};

}  // namespace vornapf
