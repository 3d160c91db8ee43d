// proxy_driver.h - the names of the proxy class and its eleven client
// stubs. Internal to the library; the framework reaches the stubs through the
// method table that the class fills in.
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
