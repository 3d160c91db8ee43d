// terminal_port.h - the contact interface between the emulated card and the
// terminal that holds it.
//
// The card engine implements CardContacts; a terminal implements
// TerminalPort and drives the card through CardContacts. The built-in
// virtual terminal is one such terminal; a terminal that a PC's smart-card
// stack can see is another, and neither side knows which it is paired with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vornapf {

enum class ResetKind : uint8_t { Cold = 0, Warm = 1 };

// What the card sends: ATR, procedure bytes, data, status words, PPS answers.
class TerminalPort {
public:
    virtual ~TerminalPort() = default;
    // Called by the card engine with its state lock held, from any thread
    // (station workers, the engine's timer, the terminal's own thread). Must
    // not block and must not call back into CardContacts.
    virtual void CardBytes(const uint8_t *bytes, size_t count) = 0;
};

// The card's contacts as a terminal works them.
class CardContacts {
public:
    virtual ~CardContacts() = default;
    // Attaches the terminal that receives the card's bytes; false when another
    // one holds the card or the card has been removed. Detach powers off.
    virtual bool Attach(TerminalPort *terminal) = 0;
    virtual void Detach(TerminalPort *terminal) = 0;
    // Cold reset powers the card (activation) and resets it; warm reset
    // resets a powered card. The ATR arrives through CardBytes. False when
    // the card is not there, or not powered for a warm reset.
    virtual bool Reset(ResetKind kind) = 0;
    // Bytes on the I/O line from the terminal to the card.
    virtual void TerminalBytes(const uint8_t *bytes, size_t count) = 0;
    virtual void PowerOff() = 0;
    // The work waiting time that the card's configuration announces, in ms.
    virtual uint32_t WorkWaitingTimeMs() const = 0;
    // The ATR a cold reset would send now, without resetting: what a reader
    // that senses the card's presence shows before it powers the card.
    // Its length, or 0 when it does not fit room or the card is gone.
    virtual size_t ColdAtr(uint8_t *out, size_t room) const = 0;
};

}  // namespace vornapf
