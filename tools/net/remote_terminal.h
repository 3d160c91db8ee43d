// remote_terminal.h - the PC's side of a station host's terminal driver
// "VTERM:T": a proxy class "VTERM" registered on the PC's station
// (NetobjClass), the driver found at ":Network:StationNN:VTERM:T", and one
// net_Transact per terminal call (terminal_protocol.h).
#pragma once

#include <cstdint>
#include <memory>

#include "framework/records.h"
#include "tools/terminal_link.h"

namespace vorn::tool {

// A netobj class (by default "VTERM") on the station current at
// construction, whose DrvNew makes plain proxy drivers; it must outlive the
// drivers found through it.
class NetobjClass {
public:
    explicit NetobjClass(const char *name = "VTERM");
    ~NetobjClass();
    NetobjClass(const NetobjClass &) = delete;
    NetobjClass &operator=(const NetobjClass &) = delete;

    int32_t Status() const { return status_; }  // of the registration

private:
    ClassRecord *class_ = nullptr;
    int32_t status_ = 0;
};

// The terminal at another station. Made plainly, it finds the driver through
// a "VTERM" class that the caller keeps registered (one per station, shared
// by the terminals opened there); WithOwnClass registers one of its own on
// the station current at its first Open, for as long as the terminal lives.
class RemoteTerminal final : public TerminalLink {
public:
    RemoteTerminal() = default;
    static std::unique_ptr<RemoteTerminal> WithOwnClass();
    ~RemoteTerminal() override;
    RemoteTerminal(const RemoteTerminal &) = delete;
    RemoteTerminal &operator=(const RemoteTerminal &) = delete;

    int32_t Open(uint32_t station) override;
    int32_t Reset(uint32_t kind, uint8_t *atr, uint32_t *atr_length) override;
    int32_t Pps(const uint8_t *request, uint32_t length, uint8_t *response, uint32_t *response_length) override;
    int32_t Transmit(const uint8_t *tpdu, uint32_t length, uint8_t *response, uint32_t *response_length) override;
    int32_t TransmitApdu(const uint8_t *apdu, uint32_t length, uint8_t *response,
                         uint32_t *response_length) override;
    int32_t PowerOff() override;
    int32_t SetWaitTime(uint32_t milliseconds) override;
    void Close() override;

private:
    // One request: the operation and its arguments out, the reply (at most
    // *out_length bytes) back; the terminal call's status.
    int32_t Call(uint8_t op, const uint8_t *args, uint32_t arg_length, uint8_t *out, uint32_t *out_length);

    DrvRecord *proxy_ = nullptr;
    bool owns_class_ = false;
    std::unique_ptr<NetobjClass> own_class_;
};

}  // namespace vorn::tool
