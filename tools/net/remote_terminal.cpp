// The PC's side of a station host's terminal driver: a proxy class "VTERM"
// on the PC's station, the driver found at ":Network:StationNN:VTERM:T", and
// one net_Transact per terminal call.
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/records.h"
#include "kezo/harness.h"
#include "net/terminal_protocol.h"
#include "network_commands.h"
#include "vornapf/vornapf.h"

namespace vorn::tool {
namespace {

// Fills in a local driver record only; nothing is sent to the station here. The full name joins
// class and driver name, so VTERM and T give VTERM:T, cut to fit kFullNameSize.
int32_t ProxyDrvNew(ClassRecord *cls, DrvRecord **out, uint32_t, uint32_t address, const char *name, uint32_t) {
    *out = nullptr;
    void *object = nullptr;
    if (const int32_t status = obj_Create(&object, sizeof(DrvRecord), drv_DefaultHandler, kObjCreateOption))
        return status;
    auto *driver = static_cast<DrvRecord *>(object);
    const std::string full_name = std::string(cls->ClassName) + ":" + name;
    std::snprintf(driver->FullName, kFullNameSize, "%s", full_name.c_str());
    driver->Address = address;
    driver->Kind = kDrvKindProxy;
    driver->Class = cls;
    *out = driver;
    return 0;
}

// Gives up one reference. The test sees the count before the decrement, so a count of 1 deletes
// the object and 2 leaves it with 1. The cast needs records that begin with their ObjHeader.
void Release(void *object) {
    auto *header = static_cast<ObjHeader *>(object);
    if (header->RefCount-- <= 1) obj_Delete(object);
}

// The proxy class is registered at the first Open and kept until destruction, while the proxy
// driver lasts from Open to Close. Each terminal operation goes through Call.
class Remote final : public TerminalLink {
public:
    // The driver goes first, because its Class field points to the class record released below.
    ~Remote() override {
        Close();
        if (class_ != nullptr) {
            cls_Unregister(class_, 0);
            Release(class_);
        }
    }

    int32_t Open(uint32_t station) override {
        if (class_ == nullptr) {
            void *object = nullptr;
            if (const int32_t status = obj_Create(&object, sizeof(ClassRecord), cls_DefaultHandler, kObjCreateOption))
                return status;
            class_ = static_cast<ClassRecord *>(object);
            std::snprintf(class_->ClassName, kFullNameSize, "%s", terminal::kClassName);
            class_->TransportName = "netobj";
            class_->DrvNew = &ProxyDrvNew;
            // After a failed registration class_ is null again, so a later Open starts afresh and
            // the destructor does not unregister a class that was never registered.
            if (const int32_t status = cls_Register(class_, 0, 0)) {
                Release(class_);
                class_ = nullptr;
                return status;
            }
        }
        // Station 5 gives ":Network:Station05:VTERM:T".
        char path[96];
        std::snprintf(path, sizeof path, ":Network:Station%02X:%s", station, terminal::kDriverName);
        if (const int32_t status = drv_Find(path, 0, &proxy_, 0)) return status;
        // Zero room means no reply data is expected, so Call never copies to the null output. If
        // kOpen fails, proxy_ stays set and Close still releases it.
        uint32_t length = 0;
        return Call(terminal::kOpen, nullptr, 0, nullptr, &length);
    }
    // On entry *atr_length is the room in atr, on return the number of bytes received. Pps and
    // Transmit treat their response length the same way.
    int32_t Reset(uint32_t kind, uint8_t *atr, uint32_t *atr_length) override {
        const uint8_t arg = static_cast<uint8_t>(kind);
        return Call(terminal::kReset, &arg, 1, atr, atr_length);
    }
    int32_t Pps(const uint8_t *request, uint32_t length, uint8_t *response, uint32_t *response_length) override {
        return Call(terminal::kPps, request, length, response, response_length);
    }
    int32_t Transmit(const uint8_t *tpdu, uint32_t length, uint8_t *response, uint32_t *response_length) override {
        return Call(terminal::kTransmit, tpdu, length, response, response_length);
    }
    int32_t PowerOff() override {
        uint32_t length = 0;
        return Call(terminal::kPowerOff, nullptr, 0, nullptr, &length);
    }
    // The status of kClose is ignored, so the proxy is released even when the station no longer
    // answers. A second call does nothing.
    void Close() override {
        if (proxy_ == nullptr) return;
        uint32_t length = 0;
        Call(terminal::kClose, nullptr, 0, nullptr, &length);
        Release(proxy_);
        proxy_ = nullptr;
    }

private:
    // One request: the operation and its arguments out, the reply (at most
    // *out_length bytes) back; the terminal call's status.
    int32_t Call(uint8_t op, const uint8_t *args, uint32_t arg_length, uint8_t *out, uint32_t *out_length) {
        if (proxy_ == nullptr) return VTERM_ERR_NO_CARD;
        if (arg_length + 1 > terminal::kExchangeSize) return VTERM_ERR_PARAM;
        uint8_t buffer[terminal::kExchangeSize];
        buffer[0] = op;
        if (arg_length != 0) std::memcpy(buffer + 1, args, arg_length);
        // The same buffer carries request and reply: this is its capacity going in and the reply's
        // size coming out.
        uint32_t reply_length = sizeof buffer;
        const int32_t status = net_Transact(proxy_, buffer, arg_length + 1, &reply_length, 0);
        // The room is saved before the length is zeroed, so a failure from here on reports 0
        // bytes.
        const uint32_t room = *out_length;
        *out_length = 0;
        if (status != 0) return status;
        // A reply that does not fit is refused whole, not cut: 40 bytes for a room of 33 give
        // VTERM_ERR_PARAM and length 0.
        if (reply_length > room) return VTERM_ERR_PARAM;
        if (reply_length != 0) std::memcpy(out, buffer, reply_length);
        *out_length = reply_length;
        return 0;
    }

    ClassRecord *class_ = nullptr;
    DrvRecord *proxy_ = nullptr;
};

}  // namespace

std::unique_ptr<TerminalLink> RemoteTerminal() { return std::make_unique<Remote>(); }

}  // namespace vorn::tool
