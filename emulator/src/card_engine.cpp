// The card's T=0 state machine and the application's methods on it.
#include "card_engine.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "kezo/harness.h"
#include "tlv.h"
#include "trace.h"

namespace vornapf {
namespace {

// The answer to reset until the application sets one: direct convention,
// no interface bytes, no historical bytes (T=0 by default).
const std::vector<uint8_t> kDefaultAtr = {0x3B, 0x00};

// T=0 terminals take this procedure byte as a request for more time and restart their waiting
// time. TimerExpiriesLocked sends it during the application's turn, at the VORNAPF_CFG_NULL_MS
// interval.
constexpr uint8_t kNullByte = 0x60;
constexpr uint8_t kPpss = 0xFF;
// PPSS, PPS0, up to three parameter bytes, PCK.
constexpr size_t kPpsMax = 6;

// Shows at most 64 bytes. Each takes three characters, and the next one overwrites its terminating
// zero: byte 63 is written at offset 189 and its zero lands at 192, the last place in line.
void TraceBytes(const char *direction, const uint8_t *bytes, size_t count) {
    if (TraceFlag(kTraceBytes) == 0) return;
    char line[3 * 64 + 1] = "";
    const size_t shown = std::min<size_t>(count, 64);
    for (size_t i = 0; i < shown; ++i) std::snprintf(line + 3 * i, 4, " %02X", bytes[i]);
    TracePrint(1, "\nVORNAPF %s:%s%s", direction, line, shown < count ? " ..." : "");
}

// Values above 0xFF are refused except the marker for "send no procedure byte". DataPut and
// DataGet compare against that marker before they narrow the value to a byte.
bool ValidProcedure(uint32_t procedure) {
    return procedure <= 0xFF || procedure == VORNAPF_NO_PROCEDURE;
}

}  // namespace

CardEngine::CardEngine(EventSender &events, uint32_t station_node)
    : events_(events), station_node_(station_node), atr_cold_(kDefaultAtr) {
    // Room for the longest ATR up front, so that setting one allocates nothing.
    atr_cold_.reserve(VORNAPF_ATR_MAX);
    atr_warm_.reserve(VORNAPF_ATR_MAX);
}

// The timer thread uses the members, so it has to be joined before they are destroyed. Remove may
// have run earlier; a second call finds nothing left to join.
CardEngine::~CardEngine() { Remove(); }

// A repeated call does nothing while the thread exists. The queue limit and trace level live
// outside config_, so the defaults are passed on here, as Cfg does after each accepted change.
void CardEngine::Start(KzStation *station) {
    std::lock_guard lock(mutex_);
    if (timer_.joinable()) return;
    events_.SetLimit(config_[VORNAPF_CFG_QUEUE_LIMIT]);
    g_trace_level.store(config_[VORNAPF_CFG_TRACE], std::memory_order_relaxed);
    timer_ = std::thread([this, station] { TimerRun(station); });
}

// The flags are set under the mutex, but the join comes after its release: TimerRun needs the
// mutex to wake, see timer_stop_ and leave, so joining with it held would deadlock.
void CardEngine::Remove() {
    {
        std::lock_guard lock(mutex_);
        removed_ = true;
        timer_stop_ = true;
        terminal_ = nullptr;
        phase_ = Phase::Off;
        deadline_.reset();
        next_null_.reset();
    }
    timer_wake_.notify_all();
    if (timer_.joinable()) timer_.join();
}

// ---- sending to the terminal --------------------------------------------------

void CardEngine::SendLocked(const uint8_t *bytes, size_t count) {
    if (count == 0) return;
    // Only while a Mute may last does sending read the clock.
    if (mute_until_ != Clock::time_point{} && MutedLocked(Clock::now())) {
        if (mute_hold_) {
            // The first held byte gives the timer the end of the silence to
            // wait for: the bytes go out the moment it ends.
            if (held_.empty()) WakeTimerForLocked(mute_until_);
            held_.insert(held_.end(), bytes, bytes + count);
        } else {
            counters_.bytes_muted += static_cast<uint32_t>(count);
        }
        return;
    }
    // The silence is over, but the timer may not have let out what it held
    // yet: that goes first, so that the terminal gets the bytes in the order
    // in which they were put.
    ReleaseHeldLocked();
    mute_until_ = Clock::time_point{};
    WriteLocked(bytes, count);
}

void CardEngine::ReleaseHeldLocked() {
    if (held_.empty()) return;
    std::vector<uint8_t> held = std::move(held_);
    held_.clear();
    WriteLocked(held.data(), held.size());
}

void CardEngine::WriteLocked(const uint8_t *bytes, size_t count) {
    if (terminal_ == nullptr) return;
    TraceBytes("card > terminal", bytes, count);
    counters_.bytes_to_terminal += static_cast<uint32_t>(count);
    terminal_->CardBytes(bytes, count);
}

template <typename Body>
void CardEngine::PostLocked(uint8_t type, Body &&body, Clock::time_point now) {
    if ((config_[VORNAPF_CFG_EVENT_MASK] & (1u << (type - 1))) == 0 && type != VORNAPF_EVENT_ECHO) {
        return;
    }
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
    TlvWriter event;
    event.Byte(VORNAPF_TAG_EVENT, type)
        .Word32(VORNAPF_TAG_SEQUENCE, ++sequence_)
        .Word64(VORNAPF_TAG_TIME, static_cast<uint64_t>(micros));
    body(event);
    events_.Post(event.data(), event.size());
}

// ---- the application's turn -----------------------------------------------------

void CardEngine::ArmLocked(std::optional<Clock::time_point> &when, uint32_t milliseconds,
                           Clock::time_point now) {
    when = now + std::chrono::milliseconds(milliseconds);
    WakeTimerForLocked(*when);
}

// Suppose the thread sleeps until 1000 ms. Arming 700 ms wakes it; arming 1500 ms does not. It
// then wakes at 1000, finds nothing due and sleeps again until 1500.
void CardEngine::WakeTimerForLocked(Clock::time_point when) {
    if (when < timer_sleeps_until_) timer_wake_.notify_all();
}

void CardEngine::ApplicationTurnLocked(Clock::time_point now) {
    phase_ = Phase::Application;
    ArmLocked(deadline_, config_[VORNAPF_CFG_APP_TIMEOUT_MS], now);
    if (config_[VORNAPF_CFG_NULL_MS] != 0) {
        ArmLocked(next_null_, config_[VORNAPF_CFG_NULL_MS], now);
    } else {
        next_null_.reset();
    }
}

// Explains why a method came in the wrong phase. The order matters: Remove also sets Phase::Off,
// so removal is tested first. Both command numbers start at 0, and without the test for 0 a fresh
// card would report a time-out. VORNAPF_ERR_TIMED_OUT stays the answer until the next complete
// header raises command_number_.
int32_t CardEngine::CommandGoneStatusLocked() const {
    if (removed_) return VORNAPF_ERR_NOT_RUNNING;
    if (command_number_ != 0 && timed_out_command_ == command_number_) return VORNAPF_ERR_TIMED_OUT;
    if (phase_ == Phase::Off) return VORNAPF_ERR_NOT_POWERED;
    // Command data are still arriving, or a PPS waits for its answer.
    if (phase_ == Phase::Receiving || phase_ == Phase::PpsApplication) return VORNAPF_ERR_STATE;
    return VORNAPF_ERR_NO_COMMAND;
}

// Leaves phase_ to the caller, which must set it next. header_ and command_number_ survive,
// because the time-out event still reports them afterwards.
void CardEngine::AbandonCommandLocked() {
    deadline_.reset();
    next_null_.reset();
    rx_count_ = 0;
}

// ---- the application's methods ----------------------------------------------------

int32_t CardEngine::SetAtr(uint32_t kind, const uint8_t *atr, uint32_t length) {
    if (kind > VORNAPF_RESET_WARM) return VORNAPF_ERR_PARAM;
    if (length > VORNAPF_ATR_MAX) return VORNAPF_ERR_ATR_LENGTH;
    std::lock_guard lock(mutex_);
    if (removed_) return VORNAPF_ERR_NOT_RUNNING;
    if (kind == VORNAPF_RESET_COLD && length == 0) {
        atr_cold_.assign(kDefaultAtr.begin(), kDefaultAtr.end());
    } else {
        (kind == VORNAPF_RESET_COLD ? atr_cold_ : atr_warm_).assign(atr, atr + length);
    }
    TracePrint(TraceFlag(kTraceMethods), "\nVORNAPF.ATRSet(%u, %u bytes)", kind, length);
    return 0;
}

const std::vector<uint8_t> &CardEngine::AtrLocked(uint32_t kind) const {
    return kind == VORNAPF_RESET_WARM && !atr_warm_.empty() ? atr_warm_ : atr_cold_;
}

int32_t CardEngine::GetAtr(uint32_t kind, uint32_t *room, uint8_t *out) {
    if (kind > VORNAPF_RESET_WARM) return VORNAPF_ERR_PARAM;
    std::lock_guard lock(mutex_);
    const std::vector<uint8_t> &atr = AtrLocked(kind);
    if (*room < atr.size()) {
        *room = 0;
        return ST_TOO_SMALL;
    }
    std::memcpy(out, atr.data(), atr.size());
    *room = static_cast<uint32_t>(atr.size());
    return 0;
}

int32_t CardEngine::DataPut(uint32_t procedure, const uint8_t *data, uint32_t length) {
    if (!ValidProcedure(procedure)) return VORNAPF_ERR_PARAM;
    if (length > VORNAPF_TRANSFER_MAX) return VORNAPF_ERR_LENGTH;
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Application) return CommandGoneStatusLocked();
    TracePrint(TraceFlag(kTraceMethods), "\nVORNAPF.DataPut(%02X, %u bytes)", procedure, length);
    // The procedure byte and the data reach the terminal in one piece: each
    // piece moves the terminal's lines to this worker and back.
    uint8_t bytes[1 + VORNAPF_TRANSFER_MAX];
    size_t count = 0;
    if (procedure != VORNAPF_NO_PROCEDURE) bytes[count++] = static_cast<uint8_t>(procedure);
    if (length != 0) std::memcpy(bytes + count, data, length);
    SendLocked(bytes, count + length);
    ApplicationTurnLocked();
    return 0;
}

int32_t CardEngine::DataGet(uint32_t procedure, uint32_t count) {
    if (!ValidProcedure(procedure)) return VORNAPF_ERR_PARAM;
    if (count > VORNAPF_TRANSFER_MAX) return VORNAPF_ERR_LENGTH;
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Application) return CommandGoneStatusLocked();
    TracePrint(TraceFlag(kTraceMethods), "\nVORNAPF.DataGet(%02X, %u)", procedure, count);
    if (procedure != VORNAPF_NO_PROCEDURE) SendByteLocked(static_cast<uint8_t>(procedure));
    // With nothing to receive, the procedure byte alone is sent and the application keeps its
    // turn; no data event follows.
    if (count == 0) {
        ApplicationTurnLocked();
        return 0;
    }
    // The terminal may answer the procedure byte from another thread at once. Its bytes wait for
    // the mutex in TerminalBytes, so they find the phase and count already set.
    phase_ = Phase::Receiving;
    expected_ = count;
    rx_count_ = 0;
    // No NULL bytes go out while the terminal is sending. With the defaults, the work waiting time
    // is 960 * 10 * 372 / 3571 = 1000 ms, so the deadline below is 1000 ms and not the 800 ms of
    // the application's time-out.
    next_null_.reset();
    // The terminal answers a procedure byte within its waiting time; past
    // that, what has arrived goes to the application.
    ArmLocked(deadline_, std::max(config_[VORNAPF_CFG_APP_TIMEOUT_MS], config_.WorkWaitingTimeMs()));
    return 0;
}

int32_t CardEngine::BlockPut(uint32_t flags, const uint8_t *data, uint32_t length) {
    if (flags > VORNAPF_BLOCK_ENDS_COMMAND) return VORNAPF_ERR_PARAM;
    if (length > VORNAPF_BLOCK_MAX) return VORNAPF_ERR_LENGTH;
    std::lock_guard lock(mutex_);
    if (removed_) return VORNAPF_ERR_NOT_RUNNING;
    if (phase_ == Phase::Off) return VORNAPF_ERR_NOT_POWERED;
    TracePrint(TraceFlag(kTraceMethods), "\nVORNAPF.BlockPut(%u, %u bytes)", flags, length);
    SendLocked(data, length);
    // In Idle, and while a header or PPS request is arriving, the bytes go out and the state stays
    // as it is. A block sent during Receiving ends that DataGet without a data event.
    const bool command = phase_ == Phase::Application || phase_ == Phase::Receiving;
    // Any block answers a waiting PPS, whatever the flags say, but it does not count as a
    // completed command.
    if (phase_ == Phase::PpsApplication || (command && (flags & VORNAPF_BLOCK_ENDS_COMMAND) != 0)) {
        if (command) ++counters_.completed;
        AbandonCommandLocked();
        phase_ = Phase::Idle;
    } else if (command) {
        ApplicationTurnLocked();
    }
    return 0;
}

int32_t CardEngine::SW12Put(uint32_t sw12) {
    if (sw12 > 0xFFFF) return VORNAPF_ERR_PARAM;
    std::lock_guard lock(mutex_);
    // Receiving is accepted too, so the application can refuse a command before all its data have
    // come; the bytes received so far are dropped.
    if (phase_ != Phase::Application && phase_ != Phase::Receiving) return CommandGoneStatusLocked();
    TracePrint(TraceFlag(kTraceMethods), "\nVORNAPF.SW12Put(%04X)", sw12);
    const uint8_t sw[2] = {static_cast<uint8_t>(sw12 >> 8), static_cast<uint8_t>(sw12)};
    SendLocked(sw, sizeof sw);
    ++counters_.completed;
    AbandonCommandLocked();
    phase_ = Phase::Idle;
    return 0;
}

int32_t CardEngine::Mute(uint32_t milliseconds, uint32_t mode) {
    if (mode > VORNAPF_MUTE_HOLD || milliseconds > VORNAPF_MUTE_MAX_MS) return VORNAPF_ERR_PARAM;
    std::lock_guard lock(mutex_);
    if (removed_) return VORNAPF_ERR_NOT_RUNNING;
    TracePrint(TraceFlag(kTraceMethods), "\nVORNAPF.Mute(%u ms, %u)", milliseconds, mode);
    mute_until_ = Clock::now() + std::chrono::milliseconds(milliseconds);
    mute_hold_ = mode == VORNAPF_MUTE_HOLD;
    if (milliseconds == 0) ReleaseHeldLocked();
    timer_wake_.notify_all();
    return 0;
}

int32_t CardEngine::Cfg(uint32_t *block) {
    std::lock_guard lock(mutex_);
    uint32_t refused = 0;
    // CfgApply writes the resulting configuration back into block even when it refuses a word, so
    // the caller sees the settings in force in both cases.
    const int32_t status = CfgApply(config_, block, &refused);
    if (status != 0) {
        TracePrint(TraceFlag(kTraceErrors), "\nVORNAPF.Cfg word %u refused", refused);
        return status;
    }
    // These three values have copies outside config_ that must follow every change. A deadline
    // already running keeps the time it was armed with; a new time-out counts from the next turn.
    events_.SetLimit(config_[VORNAPF_CFG_QUEUE_LIMIT]);
    g_trace_level.store(config_[VORNAPF_CFG_TRACE], std::memory_order_relaxed);
    work_waiting_ms_.store(config_.WorkWaitingTimeMs(), std::memory_order_relaxed);
    timer_wake_.notify_all();
    return 0;
}

int32_t CardEngine::SysInfo(uint8_t *info) {
    // Read before the engine is locked, so events posted in between are missing from these counts
    // although the engine's own counters may already include their cause.
    const EventCounters events = events_.Counters();
    std::lock_guard lock(mutex_);
    std::memset(info, 0, VORN_INFO_SIZE);
    PutBe32(info + VORNAPF_INFO_LAYOUT, 1);
    static constexpr char kProduct[] = "VORNAPF 1.0.0";
    std::memcpy(info + VORNAPF_INFO_PRODUCT, kProduct, sizeof kProduct);
    PutBe32(info + VORNAPF_INFO_SERIAL, config_[VORNAPF_CFG_SERIAL]);
    PutBe32(info + VORNAPF_INFO_STATION, station_node_);

    // Indexed by the numeric value of Phase, so the entries must follow the order of that enum. A
    // header or PPS request still arriving is shown as idle.
    static constexpr uint32_t kPhaseShown[] = {
        VORNAPF_PHASE_OFF,         VORNAPF_PHASE_IDLE,      VORNAPF_PHASE_IDLE,
        VORNAPF_PHASE_APPLICATION, VORNAPF_PHASE_RECEIVING, VORNAPF_PHASE_IDLE,
        VORNAPF_PHASE_PPS};
    PutBe32(info + VORNAPF_INFO_PHASE, kPhaseShown[static_cast<int>(phase_)]);
    const auto now = Clock::now();
    // The conversion cuts off fractions, so 1 is added: 250.7 ms left shows as 251, and 0.4 ms as
    // 1. The value is therefore 0 only when the card is not muted.
    const auto mute_left =
        MutedLocked(now)
            ? std::chrono::duration_cast<std::chrono::milliseconds>(mute_until_ - now).count() + 1
            : 0;
    PutBe32(info + VORNAPF_INFO_MUTE_MS, static_cast<uint32_t>(mute_left));

    // The uptime is cut to 32 bits and starts again from 0 after about 49.7 days.
    const struct {
        uint32_t offset;
        uint32_t value;
    } words[] = {
        {VORNAPF_INFO_COLD_RESETS, counters_.cold_resets},
        {VORNAPF_INFO_WARM_RESETS, counters_.warm_resets},
        {VORNAPF_INFO_POWER_OFFS, counters_.power_offs},
        {VORNAPF_INFO_PPS_REQUESTS, counters_.pps_requests},
        {VORNAPF_INFO_COMMANDS, counters_.commands},
        {VORNAPF_INFO_COMPLETED, counters_.completed},
        {VORNAPF_INFO_TIMED_OUT, counters_.timed_out},
        {VORNAPF_INFO_EVENTS_QUEUED, events.queued},
        {VORNAPF_INFO_EVENTS_SENT, events.sent},
        {VORNAPF_INFO_EVENTS_DROPPED, events.dropped},
        {VORNAPF_INFO_BYTES_TO_TERMINAL, counters_.bytes_to_terminal},
        {VORNAPF_INFO_BYTES_FROM_TERMINAL, counters_.bytes_from_terminal},
        {VORNAPF_INFO_BYTES_MUTED, counters_.bytes_muted},
        {VORNAPF_INFO_EVENT_PATH_SET, events.path_set ? 1u : 0u},
        {VORNAPF_INFO_UPTIME_MS,
         static_cast<uint32_t>(
             std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count())},
    };
    for (const auto &word : words) PutBe32(info + word.offset, word.value);
    return 0;
}

int32_t CardEngine::Echo(const uint8_t *data, uint32_t length) {
    if (length > VORNAPF_BLOCK_MAX) return VORNAPF_ERR_LENGTH;
    std::lock_guard lock(mutex_);
    if (removed_) return VORNAPF_ERR_NOT_RUNNING;
    PostLocked(VORNAPF_EVENT_ECHO,
               [&](TlvWriter &event) { event.Bytes(VORNAPF_TAG_ECHO, data, length); });
    return 0;
}

// ---- the terminal's side ------------------------------------------------------------

bool CardEngine::Attach(TerminalPort *terminal) {
    std::lock_guard lock(mutex_);
    // One terminal at a time: a second one is refused until the first is detached.
    if (removed_ || terminal_ != nullptr) return false;
    terminal_ = terminal;
    return true;
}

void CardEngine::Detach(TerminalPort *terminal) {
    // PowerOff locks the mutex itself, and std::mutex cannot be locked twice by one thread, so
    // this call has to come before the lock.
    PowerOff();
    std::lock_guard lock(mutex_);
    if (terminal_ == terminal) terminal_ = nullptr;
}

bool CardEngine::Reset(ResetKind kind) {
    std::lock_guard lock(mutex_);
    if (removed_ || terminal_ == nullptr) return false;
    if (kind == ResetKind::Warm && phase_ == Phase::Off) return false;
    if (kind == ResetKind::Cold) {
        ++counters_.cold_resets;
    } else {
        ++counters_.warm_resets;
    }
    // A reset abandons whatever was going on, including bytes a Mute held.
    AbandonCommandLocked();
    // Must precede the sending of the ATR, which a holding Mute may put into held_ itself.
    held_.clear();
    phase_ = Phase::Idle;
    first_after_atr_ = true;
    const uint32_t atr_kind = kind == ResetKind::Cold ? VORNAPF_RESET_COLD : VORNAPF_RESET_WARM;
    // Nothing changes the ATRs while the lock is held: no copy is needed.
    const std::vector<uint8_t> &atr = AtrLocked(atr_kind);
    // A reset does not end a Mute. When the silence discards bytes, the event carries an empty
    // ATR; when it holds them, the event carries the ATR although the terminal receives it later.
    const bool silent = MutedLocked(Clock::now()) && !mute_hold_;
    SendLocked(atr.data(), atr.size());
    PostLocked(VORNAPF_EVENT_RESET, [&](TlvWriter &event) {
        event.Byte(VORNAPF_TAG_RESET_KIND, static_cast<uint8_t>(atr_kind))
            .Bytes(VORNAPF_TAG_ATR, atr.data(), silent ? 0 : atr.size());
    });
    return true;
}

void CardEngine::PowerOff() {
    std::lock_guard lock(mutex_);
    // Makes repeated calls harmless: one powered period gives one count and one event. After
    // Remove the phase is already Off, so nothing is reported.
    if (phase_ == Phase::Off) return;
    ++counters_.power_offs;
    AbandonCommandLocked();
    held_.clear();
    phase_ = Phase::Off;
    PostLocked(VORNAPF_EVENT_POWER_OFF, [](TlvWriter &) {});
}

size_t CardEngine::ColdAtr(uint8_t *out, size_t room) const {
    std::lock_guard lock(mutex_);
    if (removed_ || atr_cold_.size() > room) return 0;
    std::memcpy(out, atr_cold_.data(), atr_cold_.size());
    return atr_cold_.size();
}

uint32_t CardEngine::WorkWaitingTimeMs() const {
    return work_waiting_ms_.load(std::memory_order_relaxed);
}

void CardEngine::TerminalBytes(const uint8_t *bytes, size_t count) {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::Off || removed_) return;
    TraceBytes("terminal > card", bytes, count);
    counters_.bytes_from_terminal += static_cast<uint32_t>(count);
    // The phase may change within one block. Of six bytes arriving in Idle, five complete a header
    // and start the application's turn; the sixth abandons that command and begins a new header.
    for (size_t i = 0; i < count; ++i) TerminalByteLocked(bytes[i]);
}

void CardEngine::TerminalByteLocked(uint8_t byte) {
    switch (phase_) {
    case Phase::Off:
        return;
    case Phase::Application:
    case Phase::PpsApplication:
        // The terminal has given up waiting and starts over: the command that
        // waited for the application is abandoned, the new one begins.
        AbandonCommandLocked();
        [[fallthrough]];
    case Phase::Idle:
        rx_[0] = byte;
        rx_count_ = 1;
        // 0xFF opens a PPS request only as the first byte after an ATR. Any later 0xFF is taken as
        // the first byte of a header.
        phase_ = first_after_atr_ && byte == kPpss ? Phase::PpsRequest : Phase::Header;
        first_after_atr_ = false;
        return;
    case Phase::Header:
        rx_[rx_count_++] = byte;
        if (rx_count_ == sizeof header_) HeaderCompleteLocked();
        return;
    case Phase::PpsRequest:
        rx_[rx_count_++] = byte;
        // PPS0 announces PPS1, PPS2, PPS3 in its bits 4, 5, 6; PCK ends it.
        if (rx_count_ == 2) pps_length_ = 3 + static_cast<size_t>(std::popcount(rx_[1] & 0x70u));
        // For FF 10 11 FE, the second byte has one of the three bits set, so the length is 3 + 1 =
        // 4 and FE completes the request. All three bits give 6, which is kPpsMax.
        if (rx_count_ >= 2 && rx_count_ == pps_length_) PpsCompleteLocked();
        return;
    case Phase::Receiving:
        // DataGet asks for at most the room there is, and the phase ends
        // the moment the count is reached.
        rx_[rx_count_++] = byte;
        if (rx_count_ == expected_) DataCompleteLocked();
        return;
    }
}

void CardEngine::HeaderCompleteLocked() {
    std::copy(rx_.begin(), rx_.begin() + sizeof header_, header_);
    rx_count_ = 0;
    ++command_number_;
    ++counters_.commands;
    const Clock::time_point now = Clock::now();
    ApplicationTurnLocked(now);
    PostLocked(VORNAPF_EVENT_HEADER, [this](TlvWriter &event) {
        event.Bytes(VORNAPF_TAG_HEADER, header_, sizeof header_)
            .Word32(VORNAPF_TAG_COMMAND, command_number_);
    }, now);
}

void CardEngine::DataCompleteLocked() {
    const size_t count = rx_count_;
    rx_count_ = 0;
    const Clock::time_point now = Clock::now();
    ApplicationTurnLocked(now);
    PostLocked(VORNAPF_EVENT_DATA, [this, count](TlvWriter &event) {
        event.Word32(VORNAPF_TAG_COMMAND, command_number_)
            .Bytes(VORNAPF_TAG_DATA, rx_.data(), count)
            .Word16(VORNAPF_TAG_REQUESTED, expected_);
    }, now);
}

void CardEngine::PpsCompleteLocked() {
    ++counters_.pps_requests;
    std::array<uint8_t, kPpsMax> request{};
    const size_t length = rx_count_;
    std::copy(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(length), request.begin());
    rx_count_ = 0;
    uint8_t check = 0;
    // PCK is chosen so that the exclusive or of all bytes is 0: FF ^ 10 ^ 11 ^ FE = 0. A malformed
    // request gets no bytes in reply, only an event.
    for (size_t i = 0; i < length; ++i) check ^= request[i];
    const bool well_formed = check == 0 && (request[1] & 0x0F) == 0;  // T=0 only

    uint8_t answer = VORNAPF_PPS_MALFORMED;
    phase_ = Phase::Idle;
    if (well_formed) {
        // The policy value doubles as the answer code in the event. Policies other than echoed and
        // application leave the terminal without a reply.
        answer = static_cast<uint8_t>(config_[VORNAPF_CFG_PPS_POLICY]);
        if (answer == VORNAPF_PPS_ECHOED) {
            const bool has_pps1 = (request[1] & 0x10) != 0;
            // Without PPS1 the values are 372 and 1. PPS1 = 95 gives index 9 and index 5, so Fi =
            // 512 and Di = 16; with the other defaults the work waiting time becomes 960 * 10 *
            // 512 / 3571 = 1376 ms.
            const uint32_t fi = has_pps1 ? FiOfIndex(request[2] >> 4) : 372;
            const uint32_t di = has_pps1 ? DiOfIndex(request[2] & 0x0F) : 1;
            if (fi != 0 && di != 0) {
                config_.words[VORNAPF_CFG_FI] = fi;
                config_.words[VORNAPF_CFG_DI] = di;
                // Stored before the echo goes out, because the terminal reads this copy without
                // the lock and may do so as soon as it has the reply.
                work_waiting_ms_.store(config_.WorkWaitingTimeMs(), std::memory_order_relaxed);
                SendLocked(request.data(), length);
            } else {
                // Values the card cannot take: it answers without PPS1 and
                // the defaults stay, as a card that only knows them does.
                const uint8_t pps0 = request[1] & 0x0F;
                // Only T=0 requests get this far, so pps0 is 0 and the reply is FF 00 FF.
                const uint8_t reply[3] = {kPpss, pps0, static_cast<uint8_t>(kPpss ^ pps0)};
                SendLocked(reply, sizeof reply);
            }
        } else if (answer == VORNAPF_PPS_APPLICATION) {
            // The application answers with BlockPut, which returns the card to Idle.
            phase_ = Phase::PpsApplication;
            ArmLocked(deadline_, config_[VORNAPF_CFG_APP_TIMEOUT_MS]);
        }
    }
    PostLocked(VORNAPF_EVENT_PPS, [&](TlvWriter &event) {
        event.Bytes(VORNAPF_TAG_PPS, request.data(), length).Byte(VORNAPF_TAG_PPS_ANSWER, answer);
    });
}

// ---- the timer ----------------------------------------------------------------------

void CardEngine::TimerRun(KzStation *station) {
    kzh_Enter(station);
    std::unique_lock lock(mutex_);
    while (!timer_stop_) {
        std::optional<Clock::time_point> next;
        const auto consider = [&next](std::optional<Clock::time_point> when) {
            if (when && (!next || *when < *next)) next = when;
        };
        consider(deadline_);
        consider(next_null_);
        // The end of a silence matters to the timer only when bytes are waiting for it.
        if (!held_.empty()) consider(mute_until_);
        // Recorded under the mutex before sleeping, so WakeTimerForLocked compares with the time
        // the thread really sleeps until. A wait may also end early; TimerExpiriesLocked therefore
        // checks each time against the clock.
        timer_sleeps_until_ = next.value_or(Clock::time_point::max());
        if (next) {
            timer_wake_.wait_until(lock, *next);
        } else {
            timer_wake_.wait(lock);
        }
        if (!timer_stop_) TimerExpiriesLocked(Clock::now());
    }
}

void CardEngine::TimerExpiriesLocked(Clock::time_point now) {
    if (!MutedLocked(now)) ReleaseHeldLocked();
    if (next_null_ && *next_null_ <= now) {
        SendByteLocked(kNullByte);
        ArmLocked(next_null_, config_[VORNAPF_CFG_NULL_MS]);
    }
    if (!deadline_ || *deadline_ > now) return;
    deadline_.reset();
    switch (phase_) {
    case Phase::Receiving:
        // The terminal sent fewer bytes than asked: the application gets
        // what came and decides.
        DataCompleteLocked();
        return;
    case Phase::Application: {
        const uint32_t sw12 = config_[VORNAPF_CFG_TIMEOUT_SW];
        const uint8_t sw[2] = {static_cast<uint8_t>(sw12 >> 8), static_cast<uint8_t>(sw12)};
        SendLocked(sw, sizeof sw);
        ++counters_.timed_out;
        timed_out_command_ = command_number_;
        AbandonCommandLocked();
        phase_ = Phase::Idle;
        TracePrint(TraceFlag(kTraceErrors), "\nVORNAPF command %u not completed: SW %04X sent",
                   command_number_, sw12);
        PostLocked(VORNAPF_EVENT_TIMEOUT, [&](TlvWriter &event) {
            event.Bytes(VORNAPF_TAG_HEADER, header_, sizeof header_)
                .Word32(VORNAPF_TAG_COMMAND, command_number_)
                .Bytes(VORNAPF_TAG_SW, sw, sizeof sw);
        });
        return;
    }
    case Phase::PpsApplication:
        phase_ = Phase::Idle;  // no answer: the terminal sees the silence
        return;
    default:
        return;
    }
}

}  // namespace vornapf
