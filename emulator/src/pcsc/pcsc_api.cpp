// The C interface of the PC/SC port and of the capture.
#include <cstring>
#include <memory>

#include "application.h"
#include "capture/capture.h"
#include "pcsc/pcsc_port.h"
#include "vornapf/vornapf_pcsc.h"

struct VornPcscPort {
    VornPcscPort(std::shared_ptr<vornapf::CardContacts> card, KzStation *station, std::string host,
                 uint16_t number)
        : port(std::move(card), station, std::move(host), number) {}
    vornapf::PcscPort port;
};

extern "C" {

VORNAPF_API int32_t vterm_PcscOpen(uint32_t Station, const char *Host, uint32_t Port,
                                   VornPcscPort **PortOut) {
    if (PortOut == nullptr) return VTERM_ERR_PARAM;
    *PortOut = nullptr;
    const char *host = Host != nullptr ? Host : "127.0.0.1";
    const uint32_t port = Port != 0 ? Port : VORNAPF_VPCD_PORT;
    if (*host == '\0' || std::strlen(host) > 253 || port > 0xFFFF) return VTERM_ERR_ADDRESS;
    const std::shared_ptr<vornapf::Emulator> emulator = vornapf::CurrentEmulator();
    if (emulator == nullptr || emulator->node != Station) return VTERM_ERR_NO_CARD;
    auto *opened = new VornPcscPort(emulator->card, emulator->station, host, static_cast<uint16_t>(port));
    if (!opened->port.Open()) {
        delete opened;
        return VTERM_ERR_BUSY;
    }
    *PortOut = opened;
    return 0;
}

VORNAPF_API void vterm_PcscClose(VornPcscPort *Port) { delete Port; }

VORNAPF_API int32_t vterm_PcscState(VornPcscPort *Port, VornPcscState *State) {
    if (Port == nullptr || State == nullptr) return VTERM_ERR_PARAM;
    const vornapf::PcscPortState state = Port->port.State();
    State->Connected = state.connected ? 1 : 0;
    State->Connections = state.connections;
    State->Commands = state.commands;
    State->Failures = state.failures;
    return 0;
}

VORNAPF_API int32_t vornapf_CaptureStart(const char *Path) {
    if (Path == nullptr || *Path == '\0') return VORNAPF_ERR_CAPTURE;
    return vornapf::capture::Start(Path);
}

VORNAPF_API void vornapf_CaptureStop(void) { vornapf::capture::Stop(); }

}  // extern "C"
