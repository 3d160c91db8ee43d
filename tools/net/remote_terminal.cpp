#include "tools/net/remote_terminal.h"

#include <cstdio>
#include <cstring>

#include "framework/release.h"
#include "kezo/harness.h"
#include "tools/net/terminal_protocol.h"
#include "vornapf/vornapf.h"

namespace vorn::tool {
namespace {

int32_t ProxyDrvNew(ClassRecord *cls, DrvRecord **out, uint32_t, uint32_t address, const char *name, uint32_t) {
    *out = nullptr;
    void *object = nullptr;
    if (const int32_t status = obj_Create(&object, sizeof(DrvRecord), drv_DefaultHandler, kObjCreateOption))
        return status;
    auto *driver = static_cast<DrvRecord *>(object);
    std::snprintf(driver->FullName, kFullNameSize, "%.5s:%.50s", cls->ClassName, name);
    driver->Address = address;
    driver->Kind = kDrvKindProxy;
    driver->Class = cls;
    *out = driver;
    return 0;
}

}  // namespace

NetobjClass::NetobjClass(const char *name) {
    void *object = nullptr;
    status_ = obj_Create(&object, sizeof(ClassRecord), cls_DefaultHandler, kObjCreateOption);
    if (status_ != 0) return;
    class_ = static_cast<ClassRecord *>(object);
    std::snprintf(class_->ClassName, kFullNameSize, "%s", name);
    class_->TransportName = "netobj";
    class_->DrvNew = &ProxyDrvNew;
    status_ = cls_Register(class_, 0, 0);
    if (status_ != 0) ReleaseAndClear(class_);
}

NetobjClass::~NetobjClass() {
    if (class_ == nullptr) return;
    cls_Unregister(class_, 0);
    ReleaseAndClear(class_);
}

std::unique_ptr<RemoteTerminal> RemoteTerminal::WithOwnClass() {
    auto terminal = std::make_unique<RemoteTerminal>();
    terminal->owns_class_ = true;
    return terminal;
}

RemoteTerminal::~RemoteTerminal() {
    // The proxy goes before the class it was made by.
    Close();
    own_class_.reset();
}

int32_t RemoteTerminal::Open(uint32_t station) {
    if (proxy_ != nullptr) return VTERM_ERR_BUSY;
    if (owns_class_ && own_class_ == nullptr) {
        auto proxy_class = std::make_unique<NetobjClass>(terminal::kClassName);
        if (const int32_t status = proxy_class->Status()) return status;
        own_class_ = std::move(proxy_class);
    }
    char path[96];
    std::snprintf(path, sizeof path, ":Network:Station%02X:%s", station, terminal::kDriverName);
    if (const int32_t status = drv_Find(path, 0, &proxy_, 0)) return status;
    uint32_t length = 0;
    const int32_t status = Call(terminal::kOpen, nullptr, 0, nullptr, &length);
    // Refused: no terminal here to detach from later.
    if (status != 0) ReleaseAndClear(proxy_);
    return status;
}

int32_t RemoteTerminal::Reset(uint32_t kind, uint8_t *atr, uint32_t *atr_length) {
    const auto arg = static_cast<uint8_t>(kind);
    if (kind > 0xFF) return VTERM_ERR_PARAM;
    return Call(terminal::kReset, &arg, 1, atr, atr_length);
}

int32_t RemoteTerminal::Pps(const uint8_t *request, uint32_t length, uint8_t *response, uint32_t *response_length) {
    return Call(terminal::kPps, request, length, response, response_length);
}

int32_t RemoteTerminal::Transmit(const uint8_t *tpdu, uint32_t length, uint8_t *response,
                                 uint32_t *response_length) {
    return Call(terminal::kTransmit, tpdu, length, response, response_length);
}

int32_t RemoteTerminal::TransmitApdu(const uint8_t *apdu, uint32_t length, uint8_t *response,
                                     uint32_t *response_length) {
    return Call(terminal::kTransmitApdu, apdu, length, response, response_length);
}

int32_t RemoteTerminal::PowerOff() {
    uint32_t length = 0;
    return Call(terminal::kPowerOff, nullptr, 0, nullptr, &length);
}

int32_t RemoteTerminal::SetWaitTime(uint32_t milliseconds) {
    const uint8_t args[4] = {static_cast<uint8_t>(milliseconds >> 24), static_cast<uint8_t>(milliseconds >> 16),
                             static_cast<uint8_t>(milliseconds >> 8), static_cast<uint8_t>(milliseconds)};
    uint32_t length = 0;
    return Call(terminal::kSetWaitTime, args, sizeof args, nullptr, &length);
}

void RemoteTerminal::Close() {
    if (proxy_ == nullptr) return;
    uint32_t length = 0;
    Call(terminal::kClose, nullptr, 0, nullptr, &length);
    ReleaseAndClear(proxy_);
}

int32_t RemoteTerminal::Call(uint8_t op, const uint8_t *args, uint32_t arg_length, uint8_t *out,
                             uint32_t *out_length) {
    if (out_length == nullptr) return VTERM_ERR_PARAM;
    const uint32_t room = *out_length;
    *out_length = 0;
    if (proxy_ == nullptr) return VTERM_ERR_NO_CARD;
    if (arg_length + 1 > terminal::kExchangeSize) return VTERM_ERR_PARAM;
    uint8_t buffer[terminal::kExchangeSize];
    buffer[0] = op;
    if (arg_length != 0) std::memcpy(buffer + 1, args, arg_length);
    uint32_t reply_length = sizeof buffer;
    const int32_t status = net_Transact(proxy_, buffer, arg_length + 1, &reply_length, 0);
    if (status != 0) return status;
    if (reply_length > room) return VTERM_ERR_PARAM;
    if (reply_length != 0) std::memcpy(out, buffer, reply_length);
    *out_length = reply_length;
    return 0;
}

}  // namespace vorn::tool
