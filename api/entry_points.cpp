// The eleven exported method entry points. Each reads slot k of the handle's
// method table and calls it with the handle and the other arguments
// unchanged; a null handle or an empty slot answers "not supported". They
// validate nothing else, trace nothing, take no lock and keep no state.
#include "framework/method_slots.h"

using vorn::CallSlot;

extern "C" {

VORN_API int32_t vorn_SysCfg(DrvRecord *Handle, uint32_t Len, const uint8_t *Data,
                             uint32_t *ReplyLen, uint8_t *Reply) {
    return CallSlot<&MethodTable::SysCfg>(Handle, Len, Data, ReplyLen, Reply);
}
VORN_API int32_t vorn_SysCB(DrvRecord *Handle, uint32_t Len, const uint8_t *Data) {
    return CallSlot<&MethodTable::SysCB>(Handle, Len, Data);
}
VORN_API int32_t vorn_ATRSet(DrvRecord *Handle, uint32_t Param, uint32_t Len, const uint8_t *Data) {
    return CallSlot<&MethodTable::ATRSet>(Handle, Param, Len, Data);
}
VORN_API int32_t vorn_ATRGet(DrvRecord *Handle, uint32_t Param, uint32_t *BufLen, uint8_t *Buf) {
    return CallSlot<&MethodTable::ATRGet>(Handle, Param, BufLen, Buf);
}
VORN_API int32_t vorn_DataPut(DrvRecord *Handle, uint32_t Param, uint32_t Len, const uint8_t *Data) {
    return CallSlot<&MethodTable::DataPut>(Handle, Param, Len, Data);
}
VORN_API int32_t vorn_DataGet(DrvRecord *Handle, uint32_t Param1, uint32_t Param2) {
    return CallSlot<&MethodTable::DataGet>(Handle, Param1, Param2);
}
VORN_API int32_t vorn_BlockPut(DrvRecord *Handle, uint32_t Param, uint32_t Len,
                               const uint8_t *Data) {
    return CallSlot<&MethodTable::BlockPut>(Handle, Param, Len, Data);
}
VORN_API int32_t vorn_SW12Put(DrvRecord *Handle, uint32_t SW12) {
    return CallSlot<&MethodTable::SW12Put>(Handle, SW12);
}
VORN_API int32_t vorn_SysInfoGet(DrvRecord *Handle, uint8_t *Info) {
    return CallSlot<&MethodTable::SysInfoGet>(Handle, Info);
}
VORN_API int32_t vorn_Mute(DrvRecord *Handle, uint32_t Param1, uint32_t Param2) {
    return CallSlot<&MethodTable::Mute>(Handle, Param1, Param2);
}
VORN_API int32_t vorn_Cfg(DrvRecord *Handle, uint32_t *CfgBlock) {
    return CallSlot<&MethodTable::Cfg>(Handle, CfgBlock);
}

}  // extern "C"
