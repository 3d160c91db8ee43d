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

namespace vorn::tool {

namespace {

// Each pointer starts at the linked function, so a default-built table works as it is and Resolve
// only has to replace entries.
struct TerminalFunctions {
    decltype(&vterm_Open) open = &vterm_Open;
    decltype(&vterm_Close) close = &vterm_Close;
    decltype(&vterm_Reset) reset = &vterm_Reset;
    decltype(&vterm_Pps) pps = &vterm_Pps;
    decltype(&vterm_Transmit) transmit = &vterm_Transmit;
    decltype(&vterm_PowerOff) power_off = &vterm_PowerOff;
};

template <typename Fn>
void Resolve(void *library, const char *name, Fn *fn) {
    // A name the library does not export leaves *fn as it was, so the linked function stays in
    // that slot.
    if (void *symbol = dlsym(library, name)) *fn = reinterpret_cast<Fn>(symbol);
}

// The loaded application file's functions when it is loaded (RTLD_NOLOAD
// finds it without loading it), else the linked ones.
TerminalFunctions FunctionsOfRunningEmulator(const std::string &app_folder) {
    TerminalFunctions fns;
    const std::string path = app_folder + "/" VORNAPF_FILE_NAME;
    // A successful RTLD_NOLOAD still adds a reference to the library, which the dlclose below
    // gives back. On null the linked table is returned unchanged.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
    if (library == nullptr) return fns;
    Resolve(library, "vterm_Open", &fns.open);
    Resolve(library, "vterm_Close", &fns.close);
    Resolve(library, "vterm_Reset", &fns.reset);
    Resolve(library, "vterm_Pps", &fns.pps);
    Resolve(library, "vterm_Transmit", &fns.transmit);
    Resolve(library, "vterm_PowerOff", &fns.power_off);
    dlclose(library);  // the station still holds it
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
    // Chosen again at each kOpen, and only while no terminal is held, so a terminal is used and
    // closed through the table that opened it.
    TerminalFunctions fns;
    VornTerminal *terminal = nullptr;

    static int32_t Handle(uint8_t *msg, uint32_t length, uint32_t *room, DrvRecord *driver) {
        return reinterpret_cast<Record *>(driver)->self->Serve(msg, length, room);
    }

    // On entry *room is the space for a reply in msg; on return it is the reply's length. It is
    // zeroed at once, so every early return carries a status and no data. For the request 02 01,
    // op is kReset, arg_length is 1 and args[0] is the kind, 1.
    int32_t Serve(uint8_t *msg, uint32_t length, uint32_t *room) {
        const uint32_t space = *room;
        *room = 0;
        if (length == 0) return VTERM_ERR_PARAM;
        std::lock_guard<std::mutex> lock(mutex);
        const uint8_t op = msg[0];
        if (op == terminal::kOpen) {
            // The service holds one terminal for all its callers: a second kOpen is refused until
            // a kClose.
            if (terminal != nullptr) return VTERM_ERR_BUSY;
            fns = FunctionsOfRunningEmulator(app_folder);
            return fns.open(kzh_StationNode(station), &terminal);
        }
        // Handled before the null check below, so closing reports 0 even when no terminal was
        // open.
        if (op == terminal::kClose) {
            fns.close(terminal);
            terminal = nullptr;
            return 0;
        }
        if (terminal == nullptr) return VTERM_ERR_NO_CARD;
        // The arguments are copied out: the reply is formed in the same buffer.
        uint8_t args[terminal::kExchangeSize];
        const uint32_t arg_length = length - 1;
        std::memcpy(args, msg + 1, arg_length);
        // out goes in as the space available and comes back as the reply's length. It reaches
        // *room only when the status is 0, and kPowerOff sets it to 0 because it has no reply
        // data.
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

// Does nothing when not open, so the destructor may call it after an explicit Close. The driver
// closes first; taking the mutex then lets a request that holds it finish before the terminal
// goes. The record and Impl are freed last, since Handle reaches the terminal through them.
void TerminalService::Close() {
    if (impl_ == nullptr) return;
    KzStation *previous = kzh_Enter(impl_->station);
    drv_Close(&impl_->record->base, 0);
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->terminal != nullptr) impl_->fns.close(impl_->terminal);
        impl_->terminal = nullptr;
    }
    impl_->record->base.Header.RefCount = 0;
    obj_Delete(impl_->record);
    kzh_Enter(previous);
    delete impl_;
    impl_ = nullptr;
}

}  // namespace vorn::tool
