// The terminal driver's requests run on the station's workers. The terminal
// functions are those of the emulator that runs: the copy loaded from the
// application folder when the station started it from its file, else the
// built-in one this program links.
#include "net/terminal_service.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "framework/records.h"
#include "kezo/harness.h"
#include "net/terminal_protocol.h"
#include "vornapf/vornapf.h"
#include "vornapf/vornapf_pcsc.h"

namespace vorn::tool {

namespace {

struct TerminalFunctions {
    decltype(&vterm_Open) open = &vterm_Open;
    decltype(&vterm_Close) close = &vterm_Close;
    decltype(&vterm_Reset) reset = &vterm_Reset;
    decltype(&vterm_Pps) pps = &vterm_Pps;
    decltype(&vterm_Transmit) transmit = &vterm_Transmit;
    decltype(&vterm_PowerOff) power_off = &vterm_PowerOff;
    decltype(&vterm_SetWaitTime) set_wait_time = &vterm_SetWaitTime;
    decltype(&vterm_TransmitApdu) transmit_apdu = &vterm_TransmitApdu;
};

template <typename Fn>
void Resolve(void *library, const char *name, Fn *fn) {
    // A name the library does not export leaves *fn as it was, so the linked function stays in
    // that slot.
    if (void *symbol = dlsym(library, name)) *fn = reinterpret_cast<Fn>(symbol);
}

// The loaded application file's functions when it is loaded (RTLD_NOLOAD
// finds it without loading it), else the linked ones. The file stays held
// (*library) while its terminal is open: the application may end, and the
// station unload its copy, before the PC closes the terminal, whose close
// then still finds the code it calls.
TerminalFunctions FunctionsOfRunningEmulator(const std::string &app_folder, void **library) {
    TerminalFunctions fns;
    const std::string path = app_folder + "/" VORNAPF_FILE_NAME;
    *library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
    if (*library == nullptr) return fns;
    Resolve(*library, "vterm_Open", &fns.open);
    Resolve(*library, "vterm_Close", &fns.close);
    Resolve(*library, "vterm_Reset", &fns.reset);
    Resolve(*library, "vterm_Pps", &fns.pps);
    Resolve(*library, "vterm_Transmit", &fns.transmit);
    Resolve(*library, "vterm_PowerOff", &fns.power_off);
    Resolve(*library, "vterm_SetWaitTime", &fns.set_wait_time);
    Resolve(*library, "vterm_TransmitApdu", &fns.transmit_apdu);
    return fns;
}

}  // namespace

struct TerminalService::Impl {
    // base must stay the first member: Handle receives a DrvRecord pointer and casts it to Record
    // to reach self.
    struct Record {
        DrvRecord base;
        Impl *self;
    };

    KzStation *station = nullptr;
    std::string app_folder;
    Record *record = nullptr;
    std::mutex mutex;  // one terminal call at a time
    TerminalFunctions fns;
    void *library = nullptr;  // the application file whose terminal is open, held
    VornTerminal *terminal = nullptr;

    // Closes the terminal and lets its application file go.
    void CloseTerminal() {
        if (terminal != nullptr) fns.close(terminal);
        terminal = nullptr;
        if (library != nullptr) dlclose(library);
        library = nullptr;
        fns = TerminalFunctions{};
    }

    static int32_t Handle(uint8_t *msg, uint32_t length, uint32_t *room, DrvRecord *driver) {
        return reinterpret_cast<Record *>(driver)->self->Serve(msg, length, room);
    }

    int32_t Serve(uint8_t *msg, uint32_t length, uint32_t *room) {
        const uint32_t space = *room;
        *room = 0;
        if (length == 0) return VTERM_ERR_PARAM;
        std::lock_guard<std::mutex> lock(mutex);
        const uint8_t op = msg[0];
        if (op == terminal::kOpen) {
            if (terminal != nullptr) return VTERM_ERR_BUSY;
            fns = FunctionsOfRunningEmulator(app_folder, &library);
            const int32_t status = fns.open(kzh_StationNode(station), &terminal);
            if (status != 0) CloseTerminal();
            return status;
        }
        if (op == terminal::kClose) {
            CloseTerminal();
            return 0;
        }
        if (terminal == nullptr) return VTERM_ERR_NO_CARD;
        // The arguments are copied out: the reply is formed in the same buffer.
        uint8_t args[terminal::kExchangeSize];
        const uint32_t arg_length = length - 1;
        std::memcpy(args, msg + 1, arg_length);
        uint32_t out = space;
        int32_t status = VTERM_ERR_PARAM;
        switch (op) {
        case terminal::kReset:
            if (arg_length != 1) return VTERM_ERR_PARAM;
            status = fns.reset(terminal, args[0], msg, &out);
            break;
        case terminal::kPps:
            status = fns.pps(terminal, args, arg_length, msg, &out);
            break;
        case terminal::kTransmit:
            status = fns.transmit(terminal, args, arg_length, msg, &out);
            break;
        case terminal::kPowerOff:
            out = 0;
            status = fns.power_off(terminal);
            break;
        case terminal::kSetWaitTime:
            if (arg_length != 4) return VTERM_ERR_PARAM;
            out = 0;
            status = fns.set_wait_time(terminal, (uint32_t{args[0]} << 24) | (uint32_t{args[1]} << 16) |
                                                     (uint32_t{args[2]} << 8) | args[3]);
            break;
        case terminal::kTransmitApdu:
            status = fns.transmit_apdu(terminal, args, arg_length, msg, &out);
            break;
        default:
            return VTERM_ERR_PARAM;
        }
        *room = status == 0 ? out : 0;
        return status;
    }
};

// impl_ is set only once the driver is open, so a failed Open leaves the service closed and can be
// tried again. While it is open, another Open returns KZ_ERR_EXISTS.
int32_t TerminalService::Open(KzStation *station, const std::string &app_folder) {
    if (impl_ != nullptr) return KZ_ERR_EXISTS;
    auto *impl = new Impl;
    impl->station = station;
    impl->app_folder = app_folder;
    // The object is created and the driver opened with station entered; the previous station is
    // put back on the success and the failure path alike.
    KzStation *previous = kzh_Enter(station);
    void *object = nullptr;
    int32_t status = obj_Create(&object, sizeof(Impl::Record), drv_DefaultHandler, kObjCreateOption);
    if (status == 0) {
        impl->record = static_cast<Impl::Record *>(object);
        std::snprintf(impl->record->base.FullName, kFullNameSize, "%s", terminal::kDriverName);
        // The handler and self are filled in before drv_Open, because Handle follows self on the
        // very first request.
        impl->record->base.RequestHandler = &Impl::Handle;
        impl->record->self = impl;
        status = drv_Open(&impl->record->base, 0, 0);
        if (status != 0) {
            obj_Delete(object);
            impl->record = nullptr;
        }
    }
    kzh_Enter(previous);
    if (status != 0) {
        delete impl;
        return status;
    }
    impl_ = impl;
    return 0;
}

void TerminalService::Close() {
    if (impl_ == nullptr) return;
    KzStation *previous = kzh_Enter(impl_->station);
    drv_Close(&impl_->record->base, 0);
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->CloseTerminal();
    }
    impl_->record->base.Header.RefCount = 0;
    obj_Delete(impl_->record);
    kzh_Enter(previous);
    delete impl_;
    impl_ = nullptr;
}

}  // namespace vorn::tool
