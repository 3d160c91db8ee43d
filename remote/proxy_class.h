// proxy_class.h - the driver class whose drivers stand for drivers on other
// stations (TransportName "netobj"), as code without state of its own.
//
// Whatever the class needs to remember belongs to the binary that registers
// it (the plug-in, the emulator) and reaches the class through a ProxyOwner:
// the destroy code that binary read from the framework, the level flag of the
// class's trace lines, the counter that names unnamed drivers, and the
// functions the framework calls back, which that binary defines as one-line
// calls into the functions below.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/records.h"

namespace vorn {

struct ProxyOwner {
    uint32_t (*destroy_code)();      // the framework's destroy message code
    uint32_t (*trace_flag)();        // level flag of the DrvNew and DrvEnd lines
    std::atomic<uint32_t> *unnamed;  // drivers created without a name so far
    KzObjHandler driver_handler;     // calls ProxyDriverMessage with this owner
    KzObjHandler class_handler;      // calls ProxyClassMessage with this owner
    DrvNewFn drv_new;                // calls ProxyDriverNew with this owner
};

// Registers a proxy class "VORN" on the current station and hands its record
// to the caller, who keeps it for ProxyClassRemove. 0 or the framework's
// code; a record that cls_Register refused is released, *Out stays null.
int32_t ProxyClassCreate(const ProxyOwner &Owner, ClassRecord **Out);
// Unregisters the record (also a null one: the framework is asked all the
// same) and releases it; 0. A refused unregistration keeps the record and
// returns the framework's status.
int32_t ProxyClassRemove(ClassRecord *Record);
// DrvNew: a proxy driver named Name for the station at Address.
int32_t ProxyDriverNew(const ProxyOwner &Owner, ClassRecord *Class, DrvRecord **Out,
                       uint32_t Address, const char *Name);
// The object message handlers of the class's drivers and of its record.
int32_t ProxyDriverMessage(const ProxyOwner &Owner, void *Object, uint32_t Code,
                           uint32_t *Result, uintptr_t Argument);
int32_t ProxyClassMessage(const ProxyOwner &Owner, void *Object, uint32_t Code,
                          uint32_t *Result, uintptr_t Argument);
// Ends a proxy driver: closes it when it is open and has a Close, deletes
// its mutex and frees its short name. Always 0; a null driver is accepted.
int32_t ProxyDriverEnd(const ProxyOwner &Owner, DrvRecord *Driver);
// Fills the eleven slots with the client stubs; returns 0.
int32_t ProxyMethodsInit(MethodTable *Methods);

}  // namespace vorn
