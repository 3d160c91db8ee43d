// The C interface of the virtual terminal.
#include "application.h"
#include "guard.h"
#include "pcsc/apdu_reader.h"
#include "virtual_terminal.h"
#include "vornapf/vornapf.h"
#include "vornapf/vornapf_pcsc.h"

// The handle behind the C calls: a virtual terminal and an APDU reader that works through it.
// vterm_Open ties it to the card of the running emulator, the other calls check the handle and
// pass on to one of the two members, and vterm_Close destroys it. The member order matters: reader
// is initialised from terminal, so terminal must be declared first, and it is destroyed last.
struct VornTerminal {
    explicit VornTerminal(std::shared_ptr<vornapf::CardContacts> card) : terminal(std::move(card)) {}
    vornapf::VirtualTerminal terminal;
    vornapf::ApduReader reader{terminal};
};

namespace {

// Rejects numbers above VORNAPF_RESET_WARM and leaves *out untouched then. What passes and is not
// cold counts as warm, so a new kind needs its own case here.
bool ResetKindOf(uint32_t kind, vornapf::ResetKind *out) {
    if (kind > VORNAPF_RESET_WARM) return false;
    *out = kind == VORNAPF_RESET_COLD ? vornapf::ResetKind::Cold : vornapf::ResetKind::Warm;
    return true;
}

}  // namespace

// Each call runs C++ that can throw (the terminal's allocation, its mutex and
// waits); what is thrown comes back as a framework status (KZ_ERR_NOMEMORY,
// KZ_ERR_FAILED) and never reaches the C caller.
extern "C" {

VORNAPF_API int32_t vterm_Open(uint32_t Station, VornTerminal **Terminal) {
    if (Terminal == nullptr) return VTERM_ERR_PARAM;
    *Terminal = nullptr;
    return kezo::Guarded([&]() -> int32_t {
        const std::shared_ptr<vornapf::Emulator> emulator = vornapf::CurrentEmulator();
        // An emulator on another station counts as no card, so the caller must name the station
        // that the emulator runs on.
        if (emulator == nullptr || emulator->node != Station) return VTERM_ERR_NO_CARD;
        // The terminal takes a share in the card, which therefore outlives the local emulator
        // pointer.
        auto terminal = std::make_unique<VornTerminal>(emulator->card);
        // The card has one holder at a time, which may also be a PC/SC port. On this return, or on
        // an exception, the unique_ptr frees the new handle and *Terminal stays null.
        if (!terminal->terminal.Open()) return VTERM_ERR_BUSY;
        *Terminal = terminal.release();
        return 0;
    });
}

// Cannot throw: a destructor does not, so nothing unwinds into the caller.
VORNAPF_API void vterm_Close(VornTerminal *Terminal) { delete Terminal; }

VORNAPF_API int32_t vterm_Reset(VornTerminal *Terminal, uint32_t Kind, uint8_t *Atr,
                                uint32_t *AtrLen) {
    vornapf::ResetKind kind{};
    // The handle and the kind are checked here; Atr and AtrLen go to the terminal as they are.
    if (Terminal == nullptr || !ResetKindOf(Kind, &kind)) return VTERM_ERR_PARAM;
    return kezo::Guarded([&] { return Terminal->terminal.Reset(kind, Atr, AtrLen); });
}

VORNAPF_API int32_t vterm_Pps(VornTerminal *Terminal, const uint8_t *Request, uint32_t Length,
                              uint8_t *Response, uint32_t *ResponseLen) {
    if (Terminal == nullptr) return VTERM_ERR_PARAM;
    return kezo::Guarded([&] { return Terminal->terminal.Pps(Request, Length, Response, ResponseLen); });
}

VORNAPF_API int32_t vterm_Transmit(VornTerminal *Terminal, const uint8_t *Tpdu, uint32_t Length,
                                   uint8_t *Response, uint32_t *ResponseLen) {
    if (Terminal == nullptr) return VTERM_ERR_PARAM;
    // Hands the bytes straight to the terminal as one T=0 TPDU, where vterm_TransmitApdu goes
    // through the reader.
    return kezo::Guarded([&] { return Terminal->terminal.Transmit(Tpdu, Length, Response, ResponseLen); });
}

VORNAPF_API int32_t vterm_TransmitApdu(VornTerminal *Terminal, const uint8_t *Apdu, uint32_t Length,
                                       uint8_t *Response, uint32_t *ResponseLen) {
    if (Terminal == nullptr) return VTERM_ERR_PARAM;
    // The reader turns the APDU into T=0 exchanges on this same terminal, so both transmit calls
    // act on one card session.
    return kezo::Guarded([&] { return Terminal->reader.Transmit(Apdu, Length, Response, ResponseLen); });
}

VORNAPF_API int32_t vterm_PowerOff(VornTerminal *Terminal) {
    if (Terminal == nullptr) return VTERM_ERR_PARAM;
    return kezo::Guarded([&] { return Terminal->terminal.PowerOff(); });
}

// Cannot throw: it stores a word.
VORNAPF_API int32_t vterm_SetWaitTime(VornTerminal *Terminal, uint32_t Milliseconds) {
    if (Terminal == nullptr) return VTERM_ERR_PARAM;
    Terminal->terminal.SetWaitTime(Milliseconds);
    return 0;
}

}  // extern "C"
