// proxy_driver.h - the object handlers and end routine of the proxy class,
// and its eleven client stubs. Internal to the library; the framework
// reaches them through the records that the class fills in.
#pragma once

#include "framework/driver_name.h"
#include "framework/names.h"
#include "framework/records.h"

namespace vorn {

inline constexpr const char *kProxyTraceTag = "VORN_X";
inline constexpr const char *kProxyClassName = kClassName;
inline constexpr const char *kProxyVersion = "v4r02b";
inline constexpr const char *kProxyTransportName = "netobj";
// "VORN:" and the short name must fit the 64 characters of FullName.

// The object message handler of every proxy driver. Called by the framework
// on any of its threads with the driver it concerns. The destroy message
// with no reference left runs DrvEnd and, when Flags bit 7 is set, gives
// the memory back; with references left it answers SYS_ERR_INUSE and changes
// nothing. Every other message goes to obj_DefaultHandler.
int32_t ProxyDrvHandler(void *Object, uint32_t Code, uint32_t *Result, uintptr_t Argument);
// The object message handler of the proxy class record: destroy as above
// (no end routine), every other message SYS_ERR_NOTSUPPORTED.
int32_t ProxyClassHandler(void *Object, uint32_t Code, uint32_t *Result, uintptr_t Argument);
// Ends a proxy driver: closes it when it is open and has a Close, deletes
// its mutex and frees its short name. Always 0; a null driver is accepted.
int32_t DrvEnd(DrvRecord *Driver);

// The client stubs, slot k sending message type k. Each keeps no state,
// takes no lock and allocates nothing; any number of threads may call them
// on one proxy driver at once. Statuses: 0, ST_TOO_SMALL for a reply shorter
// than its fixed part or longer than the room offered, or the framework's
// (or the remote method's) status unchanged.
int32_t ProxySysCfg(DrvRecord *Handle, uint32_t Len, const uint8_t *Data, uint32_t *ReplyLen,
                    uint8_t *Reply);
int32_t ProxySysCB(DrvRecord *Handle, uint32_t Len, const uint8_t *Data);
int32_t ProxyATRSet(DrvRecord *Handle, uint32_t Param, uint32_t Len, const uint8_t *Data);
int32_t ProxyATRGet(DrvRecord *Handle, uint32_t Param, uint32_t *BufLen, uint8_t *Buf);
int32_t ProxyDataPut(DrvRecord *Handle, uint32_t Param, uint32_t Len, const uint8_t *Data);
int32_t ProxyDataGet(DrvRecord *Handle, uint32_t Param1, uint32_t Param2);
int32_t ProxyBlockPut(DrvRecord *Handle, uint32_t Param, uint32_t Len, const uint8_t *Data);
int32_t ProxySW12Put(DrvRecord *Handle, uint32_t SW12);
int32_t ProxySysInfoGet(DrvRecord *Handle, uint8_t *Info);
int32_t ProxyMute(DrvRecord *Handle, uint32_t Param1, uint32_t Param2);
int32_t ProxyCfg(DrvRecord *Handle, uint32_t *CfgBlock);

}  // namespace vorn
