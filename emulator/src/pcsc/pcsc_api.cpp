// The C interface of the PC/SC port and of the capture.
#include <cstring>
#include <memory>

#include "application.h"
#include "capture/capture.h"
#include "guard.h"
#include "pcsc/pcsc_port.h"
#include "vornapf/vornapf_pcsc.h"

struct VornPcscPort {
    VornPcscPort(std::shared_ptr<vornapf::CardContacts> card, KzStation *station, std::string host,
                 uint16_t number)
        : port(std::move(card), station, std::move(host), number) {}
    vornapf::PcscPort port;
};

// The port's allocation, its thread and its mutex, and the capture's file
// writer can throw; what is thrown comes back as a framework status
// (KZ_ERR_NOMEMORY, KZ_ERR_FAILED) and never reaches the C caller.
extern "C" {

VORNAPF_API int32_t vterm_PcscOpen(uint32_t Station, const char *Host, uint32_t Port,
                                   VornPcscPort **PortOut) {
    if (PortOut == nullptr) return VTERM_ERR_PARAM;
    *PortOut = nullptr;
    const char *host = Host != nullptr ? Host : "127.0.0.1";
    const uint32_t port = Port != 0 ? Port : VORNAPF_VPCD_PORT;
    if (*host == '\0' || std::strlen(host) > 253 || port > 0xFFFF) return VTERM_ERR_ADDRESS;
    return kezo::Guarded([&]() -> int32_t {
        const std::shared_ptr<vornapf::Emulator> emulator = vornapf::CurrentEmulator();
        if (emulator == nullptr || emulator->node != Station) return VTERM_ERR_NO_CARD;
        auto opened = std::make_unique<VornPcscPort>(emulator->card, emulator->station, host,
                                                     static_cast<uint16_t>(port));
        if (!opened->port.Open()) return VTERM_ERR_BUSY;
        *PortOut = opened.release();
        return 0;
    });
}

// Cannot throw: a destructor does not, so nothing unwinds into the caller.
VORNAPF_API void vterm_PcscClose(VornPcscPort *Port) { delete Port; }

VORNAPF_API int32_t vterm_PcscState(VornPcscPort *Port, VornPcscState *State) {
    if (Port == nullptr || State == nullptr) return VTERM_ERR_PARAM;
    return kezo::Guarded([&]() -> int32_t {
        const vornapf::PcscPortState state = Port->port.State();
        State->Connected = state.connected ? 1 : 0;
        State->Connections = state.connections;
        State->Commands = state.commands;
        State->Failures = state.failures;
        return 0;
    });
}

VORNAPF_API int32_t vornapf_CaptureStart(const char *Path) {
    if (Path == nullptr || *Path == '\0') return VORNAPF_ERR_CAPTURE;
    return kezo::Guarded([&] { return vornapf::capture::Start(Path); });
}

VORNAPF_API int32_t vornapf_CaptureStop(void) {
    return kezo::Guarded([] { return vornapf::capture::Stop(); });
}

}  // extern "C"
