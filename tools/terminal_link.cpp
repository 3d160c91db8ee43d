#include "terminal_link.h"

#include "vornapf/vornapf.h"
#include "vornapf/vornapf_pcsc.h"

namespace vorn::tool {
namespace {

class Local final : public TerminalLink {
public:
    ~Local() override { Close(); }
    int32_t Open(uint32_t station) override { return vterm_Open(station, &terminal_); }
    int32_t Reset(uint32_t kind, uint8_t *atr, uint32_t *atr_length) override {
        return vterm_Reset(terminal_, kind, atr, atr_length);
    }
    int32_t Pps(const uint8_t *request, uint32_t length, uint8_t *response, uint32_t *response_length) override {
        return vterm_Pps(terminal_, request, length, response, response_length);
    }
    int32_t Transmit(const uint8_t *tpdu, uint32_t length, uint8_t *response, uint32_t *response_length) override {
        return vterm_Transmit(terminal_, tpdu, length, response, response_length);
    }
    int32_t TransmitApdu(const uint8_t *apdu, uint32_t length, uint8_t *response,
                         uint32_t *response_length) override {
        return vterm_TransmitApdu(terminal_, apdu, length, response, response_length);
    }
    int32_t PowerOff() override { return vterm_PowerOff(terminal_); }
    int32_t SetWaitTime(uint32_t milliseconds) override { return vterm_SetWaitTime(terminal_, milliseconds); }
    void Close() override {
        vterm_Close(terminal_);
        terminal_ = nullptr;
    }

private:
    VornTerminal *terminal_ = nullptr;
};

}  // namespace

std::unique_ptr<TerminalLink> LocalTerminal() { return std::make_unique<Local>(); }

}  // namespace vorn::tool
