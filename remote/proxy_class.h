// proxy_class.h - the driver class whose drivers stand for drivers on other
// stations (TransportName "netobj"), and its registration.
#pragma once

#include "framework/records.h"

namespace vorn {

// Registers the proxy class "VORN" on the current station. 0 or the
// framework's code; a record that cls_Register refused is released.
int32_t ProxyClassRegister();
// Unregisters it and releases the record; 0. A refused unregistration keeps
// the record and returns the framework's status.
int32_t ProxyClassUnregister();
// The proxy class's DrvNew, which the framework calls when it resolves a
// network path: a proxy driver named Name for the station at Address.
int32_t ProxyDrvNew(ClassRecord *Class, DrvRecord **Out, uint32_t Reserved, uint32_t Address,
                    const char *Name, uint32_t Reserved2);
// Fills the eleven slots with the client stubs; returns 0.
int32_t ProxyMethodsInit(MethodTable *Methods);

}  // namespace vorn
