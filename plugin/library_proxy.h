// library_proxy.h - the library's own proxy class: the one registration the
// plug-in's start makes, and the functions the framework calls back for its
// record and drivers. The words they use are the library's (SYS_MSG_DESTROY);
// the class's code is the protocol library's (remote/proxy_class.h).
#pragma once

#include "framework/records.h"

namespace vorn {

// Registers the proxy class "VORN" on the current station. 0 or the
// framework's code; KZ_ERR_EXISTS while the library's class is registered.
int32_t ProxyClassRegister();
// Unregisters it and releases the record; 0. A refused unregistration keeps
// the record and returns the framework's status.
int32_t ProxyClassUnregister();
// The class's DrvNew, which the framework calls when it resolves a network
// path: a proxy driver named Name for the station at Address.
int32_t ProxyDrvNew(ClassRecord *Class, DrvRecord **Out, uint32_t Reserved, uint32_t Address,
                    const char *Name, uint32_t Reserved2);
// The object message handler of every proxy driver. Called by the framework
// on any of its threads with the driver it concerns. The destroy message
// with no reference left runs DrvEnd and, when Flags bit 7 is set, gives
// the memory back; with references left it answers SYS_ERR_INUSE and changes
// nothing. Every other message goes to obj_DefaultHandler.
int32_t ProxyDrvHandler(void *Object, uint32_t Code, uint32_t *Result, uintptr_t Argument);
// The object message handler of the class record: destroy as above (no end
// routine), every other message SYS_ERR_NOTSUPPORTED.
int32_t ProxyClassHandler(void *Object, uint32_t Code, uint32_t *Result, uintptr_t Argument);
// Numbers the next proxy driver created without a name "001" again: the
// state at load, which no stop returns to. The load notification runs it.
void ProxyForgetNumbers();
// Ends a proxy driver (ProxyDriverEnd with the library's words).
int32_t DrvEnd(DrvRecord *Driver);

}  // namespace vorn
