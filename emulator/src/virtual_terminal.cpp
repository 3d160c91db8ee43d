// The terminal's side of T=0. Every read waits at most the waiting time for
// the next byte; a card that stays silent longer is reported as a time-out,
// never waited for without end.
#include "virtual_terminal.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "vornapf/vornapf.h"

namespace vornapf {
namespace {

// As Exchange handles it, this byte moves no data: the loop reads again, and that read gets a full
// waiting time of its own.
constexpr uint8_t kNullByte = 0x60;

// Accepts 0x61 to 0x6F and 0x90 to 0x9F as the first status byte; 0x60 is left out because it only
// asks for patience.
bool IsStatusByte(uint8_t b) { return (b & 0xF0) == 0x90 || ((b & 0xF0) == 0x60 && b != kNullByte); }

// Number of bytes of an ATR that follow from its structure read so far: TS,
// T0, the interface bytes that each Y nibble announces, the historical bytes,
// and TCK when a protocol other than T=0 is offered.
class AtrLength {
public:
    // Feeds the next byte; returns the total length once it is known.
    size_t Feed(uint8_t byte) {
        ++seen_;
        if (seen_ == 1) return 0;  // TS
        // T0 holds the number of historical bytes in its low nibble and the first Y in its high
        // one. With 3B 02 14 50 it announces two historical bytes and no interface bytes, so the
        // total, 4, is known here.
        if (seen_ == 2) {
            historical_ = byte & 0x0F;
            Announce(byte);
            return Total();
        }
        // Once no TD byte is pending td_at_ is 0, which seen_ can't equal, so historical bytes are
        // never read as structure.
        if (seen_ == td_at_) {
            // Stays set once any TD byte names a protocol other than T=0, whatever later ones
            // name.
            if ((byte & 0x0F) != 0) tck_ = 1;
            Announce(byte);
        }
        return Total();
    }

private:
    void Announce(uint8_t y_byte) {
        const uint8_t y = y_byte >> 4;
        // Bits 0 to 2 announce TA, TB and TC. TD is handled apart, because its position has to be
        // remembered: it carries the next Y nibble.
        interface_ += static_cast<size_t>(((y & 1) != 0) + ((y & 2) != 0) + ((y & 4) != 0));
        td_at_ = 0;
        if ((y & 8) != 0) {
            ++interface_;
            // TD is the last byte of its group, and positions count from 1 like seen_. T0 = 0x91
            // announces TA and TD, so TD is byte 4; if that is 0x00, the total is 2 + 2 + 1 = 5.
            td_at_ = 2 + interface_;
        }
    }
    // Zero means not known yet: a TD byte still to come may announce more.
    size_t Total() const { return td_at_ != 0 ? 0 : 2 + interface_ + historical_ + tck_; }

    size_t seen_ = 0, interface_ = 0, historical_ = 0, tck_ = 0, td_at_ = 0;
};

}  // namespace

// Room for everything one exchange can bring (a block, the largest data,
// procedure bytes and a status word) from the start, so that no command
// waits for the buffers to grow.
constexpr size_t kInputRoom = VORNAPF_BLOCK_MAX + VORNAPF_TRANSFER_MAX + 16;

VirtualTerminal::VirtualTerminal(std::shared_ptr<CardContacts> card) : card_(std::move(card)) {
    arriving_.reserve(kInputRoom);
    batch_.reserve(kInputRoom);
}

VirtualTerminal::~VirtualTerminal() {
    if (attached_) card_->Detach(this);
}

bool VirtualTerminal::Open() {
    attached_ = card_->Attach(this);
    return attached_;
}

void VirtualTerminal::CardBytes(const uint8_t *bytes, size_t count) {
    if (count == 0) return;
    {
        std::lock_guard lock(mutex_);
        if (arriving_.empty() && inline_count_ + count <= kInlineBytes) {
            std::memcpy(inline_ + inline_count_, bytes, count);
            inline_count_ += static_cast<uint32_t>(count);
        } else {
            // The bytes that wait inline are older: they go first.
            arriving_.insert(arriving_.end(), inline_, inline_ + inline_count_);
            inline_count_ = 0;
            arriving_.insert(arriving_.end(), bytes, bytes + count);
        }
        waiting_.fetch_add(static_cast<uint32_t>(count), std::memory_order_seq_cst);
    }
    // The terminal watches waiting_ itself.
    arrived_.NotifySleepers();
}

uint32_t VirtualTerminal::WaitMs() const {
    return wait_ms_ != 0 ? wait_ms_ : card_->WorkWaitingTimeMs();
}

std::optional<uint8_t> VirtualTerminal::TakeByte() {
    if (batch_read_ == batch_.size()) {
        batch_.clear();
        batch_read_ = 0;
        if (waiting_.load(std::memory_order_acquire) == 0) return std::nullopt;
        std::lock_guard lock(mutex_);
        if (inline_count_ != 0) {
            batch_.insert(batch_.end(), inline_, inline_ + inline_count_);
            inline_count_ = 0;
        } else {
            batch_.swap(arriving_);
        }
        waiting_.store(0, std::memory_order_relaxed);
        if (batch_.empty()) return std::nullopt;
    }
    return batch_[batch_read_++];
}

std::optional<uint8_t> VirtualTerminal::ReadByte() {
    const auto deadline = WakeSignal::Clock::now() + std::chrono::milliseconds(WaitMs());
    const auto bytes_wait = [this] { return waiting_.load(std::memory_order_seq_cst) != 0; };
    for (;;) {
        const uint32_t seen = arrived_.Epoch();
        if (std::optional<uint8_t> byte = TakeByte()) return byte;
        // A byte that came just at the deadline still counts.
        if (!arrived_.WaitChange(seen, deadline, bytes_wait)) return TakeByte();
    }
}

// Bytes left from an exchange that ended by a time-out belong to nobody.
void VirtualTerminal::Flush() {
    batch_.clear();
    batch_read_ = 0;
    // Nearly always nothing is left: the lock's line, which the card wrote
    // last, then stays with the card.
    if (waiting_.load(std::memory_order_acquire) == 0) return;
    std::lock_guard lock(mutex_);
    arriving_.clear();
    inline_count_ = 0;
    waiting_.store(0, std::memory_order_relaxed);
}

int32_t VirtualTerminal::Reset(ResetKind kind, uint8_t *atr, uint32_t *atr_length) {
    if (atr == nullptr || atr_length == nullptr) return VTERM_ERR_PARAM;
    const uint32_t room = *atr_length;
    *atr_length = 0;
    if (kind == ResetKind::Warm && !powered_) return VTERM_ERR_NOT_POWERED;
    // Comes before the card's reset, since flushing afterwards could throw away the first bytes of
    // the new ATR.
    Flush();
    if (!card_->Reset(kind)) return VTERM_ERR_NO_CARD;
    // Set before the ATR is read and kept even when that fails, so a silent card can still be
    // given a warm reset.
    powered_ = true;
    const int32_t status = ReadAtr(atr, room, atr_length);
    if (capture::Active()) {
        std::string comment = kind == ResetKind::Cold ? "cold reset: ATR" : "warm reset: ATR";
        if (status == VTERM_ERR_TIMEOUT) {
            comment = (kind == ResetKind::Cold ? "cold reset: " : "warm reset: ") +
                      std::string(*atr_length == 0 ? "no ATR" : "ATR incomplete") + " within " +
                      std::to_string(WaitMs()) + " ms (the card is silent)";
        }
        capture::Record(capture::Now(), CaptureDirection::CardToTerminal, atr, *atr_length, comment);
    }
    return status;
}

int32_t VirtualTerminal::ReadAtr(uint8_t *atr, uint32_t room, uint32_t *atr_length) {
    AtrLength structure;
    for (uint32_t got = 0;;) {
        const std::optional<uint8_t> byte = ReadByte();
        if (!byte) return VTERM_ERR_TIMEOUT;
        if (got == room) return VTERM_ERR_PARAM;
        atr[got++] = *byte;
        *atr_length = got;
        const size_t total = structure.Feed(*byte);
        // The structure tells where the ATR ends, so a complete one returns without waiting for
        // silence. Tested before the limit below, so an ATR of exactly VORNAPF_ATR_MAX bytes is
        // accepted.
        if (total != 0 && got == total) return 0;
        if (got == VORNAPF_ATR_MAX) return VTERM_ERR_PROTOCOL;
    }
}

int32_t VirtualTerminal::Pps(const uint8_t *request, uint32_t length, uint8_t *response,
                             uint32_t *response_length) {
    if (request == nullptr || response == nullptr || response_length == nullptr || length < 3 ||
        length > 6) {
        return VTERM_ERR_PARAM;
    }
    const uint32_t room = *response_length;
    *response_length = 0;
    if (!powered_) return VTERM_ERR_NOT_POWERED;
    Flush();
    if (capture::Active()) {
        capture::Record(capture::Now(), CaptureDirection::TerminalToCard, request, length, "PPS request");
    }
    card_->TerminalBytes(request, length);
    const int32_t status = ReadPpsAnswer(response, room, response_length);
    if (capture::Active()) {
        capture::Record(capture::Now(), CaptureDirection::CardToTerminal, response, *response_length,
                        status == 0 ? "PPS answer" : "PPS: no complete answer within the waiting time");
    }
    return status;
}

int32_t VirtualTerminal::ReadPpsAnswer(uint8_t *response, uint32_t room, uint32_t *response_length) {
    // The answer has the structure of a request: PPSS, PPS0, what PPS0
    // announces, PCK.
    uint32_t total = 2;
    for (uint32_t got = 0; got < total;) {
        const std::optional<uint8_t> byte = ReadByte();
        if (!byte) return VTERM_ERR_TIMEOUT;
        if (got == room) return VTERM_ERR_PARAM;
        response[got++] = *byte;
        *response_length = got;
        // PPS0 fixes the length: PPSS, PPS0 and PCK, plus one byte for each of bits 4 to 6. PPS0 =
        // 0x11 gives 4 bytes.
        if (got == 2) total = 3 + static_cast<uint32_t>(((*byte & 0x10) != 0) + ((*byte & 0x20) != 0) +
                                                        ((*byte & 0x40) != 0));
    }
    return 0;
}

int32_t VirtualTerminal::Transmit(const uint8_t *tpdu, uint32_t length, uint8_t *response,
                                  uint32_t *response_length) {
    const bool capturing = capture::Active();
    // Taken before the exchange, because the command is recorded only afterwards, when its
    // procedure bytes are known.
    const uint64_t sent_at = capturing ? capture::Now() : 0;
    procedure_count_ = 0;
    const int32_t status = Exchange(tpdu, length, response, response_length);
    if (capturing && tpdu != nullptr && response != nullptr && response_length != nullptr) {
        CaptureTransmit(sent_at, tpdu, length, response, *response_length, status);
    }
    // Dropped even when nothing was captured, so that a note can't end up beside a later command.
    note_ = nullptr;
    return status;
}

void VirtualTerminal::CaptureTransmit(uint64_t sent_at, const uint8_t *tpdu, uint32_t length,
                                      const uint8_t *response, uint32_t response_length,
                                      int32_t status) {
    std::string procedures;
    // The count runs on past the array, so it is capped here; ten procedure bytes show as eight
    // and " ...".
    for (size_t i = 0; i < std::min(procedure_count_, kProceduresKept); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", procedures_[i]);
        procedures += hex;
    }
    if (procedure_count_ > kProceduresKept) procedures += " ...";
    std::string comment = note_ != nullptr ? std::string(note_) + "; " : std::string();
    comment += "T=0 procedure bytes:" + (procedures.empty() ? std::string(" none") : procedures);
    capture::Record(sent_at, CaptureDirection::TerminalToCard, tpdu, length, comment);
    std::string answer;
    if (status == VTERM_ERR_TIMEOUT) {
        answer = "no answer within the waiting time of " + std::to_string(WaitMs()) +
                 " ms (the card is silent or muted): time-out";
    } else if (status == VTERM_ERR_PROTOCOL) {
        answer = "a byte T=0 does not allow here";
    } else if (status != 0) {
        answer = "not sent to the card (status " + std::to_string(status) + ")";
    }
    capture::Record(capture::Now(), CaptureDirection::CardToTerminal, response, response_length, answer);
}

int32_t VirtualTerminal::Exchange(const uint8_t *tpdu, uint32_t length, uint8_t *response,
                                  uint32_t *response_length) {
    if (tpdu == nullptr || response == nullptr || response_length == nullptr || length < 5) {
        return VTERM_ERR_PARAM;
    }
    const uint8_t ins = tpdu[1];
    const uint32_t p3 = tpdu[4];
    const uint32_t to_send = length - 5;
    if (to_send != 0 && to_send != p3) return VTERM_ERR_PARAM;  // T=0 carries Lc in P3
    // Without data to send, P3 is the number of bytes expected (0 means 256).
    const uint32_t to_receive = to_send != 0 ? 0 : (p3 == 0 ? 256 : p3);
    const uint32_t room = *response_length;
    *response_length = 0;
    // This is the bounds check for all writes to response below: at most to_receive data bytes and
    // two status bytes. 80 CA 9F 36 05 needs room for 7.
    if (room < to_receive + 2) return VTERM_ERR_PARAM;
    if (!powered_) return VTERM_ERR_NOT_POWERED;

    Flush();
    // Only the header goes out now; command data waits until the card asks for it with a procedure
    // byte.
    card_->TerminalBytes(tpdu, 5);
    uint32_t sent = 0;
    uint32_t received = 0;
    // Counts each byte as it arrives, so that after a time-out the caller still learns how much of
    // the data came.
    const auto receive = [&](uint32_t count) -> bool {
        for (uint32_t i = 0; i < count; ++i) {
            const std::optional<uint8_t> byte = ReadByte();
            if (!byte) return false;
            response[received++] = *byte;
        }
        return true;
    };
    for (;;) {
        const std::optional<uint8_t> procedure = ReadByte();
        if (!procedure) {
            *response_length = received;
            return VTERM_ERR_TIMEOUT;
        }
        const uint8_t b = *procedure;
        if (procedure_count_ < kProceduresKept && !IsStatusByte(b)) procedures_[procedure_count_] = b;
        if (!IsStatusByte(b)) ++procedure_count_;
        if (b == kNullByte) continue;
        // For INS 0x20 the complement is 0xDF. With four data bytes, 0x20 sends all four, while
        // 0xDF sends one and the loop waits for the next procedure byte.
        if (b == ins || b == (ins ^ 0xFF)) {
            // INS: all remaining bytes; its complement: just the next one.
            const bool all = b == ins;
            if (sent < to_send) {
                const uint32_t count = all ? to_send - sent : 1;
                card_->TerminalBytes(tpdu + 5 + sent, count);
                sent += count;
            } else if (received < to_receive) {
                if (!receive(all ? to_receive - received : 1)) {
                    *response_length = received;
                    return VTERM_ERR_TIMEOUT;
                }
            }
            continue;
        }
        // Ends the exchange even if data is still outstanding either way; the response then holds
        // what came, followed by the status word.
        if (IsStatusByte(b)) {
            const std::optional<uint8_t> sw2 = ReadByte();
            if (!sw2) {
                *response_length = received;
                return VTERM_ERR_TIMEOUT;
            }
            response[received++] = b;
            response[received++] = *sw2;
            *response_length = received;
            return 0;
        }
        *response_length = received;
        return VTERM_ERR_PROTOCOL;
    }
}

// Repeating the call is harmless. Flushing after the card is off also drops what it sent until
// then, and only a cold reset brings the terminal back.
int32_t VirtualTerminal::PowerOff() {
    if (!powered_) return 0;
    powered_ = false;
    card_->PowerOff();
    Flush();
    return 0;
}

}  // namespace vornapf
