// callback.h - callback configuration and event delivery of a local driver.
#pragma once

#include "framework/cfg_forms.h"
#include "framework/records.h"

namespace vorn {

// Slot 1 and slot 2 of every local driver.
int32_t LocalSysCfg(DrvRecord *Handle, uint32_t Len, const uint8_t *Data, uint32_t *ReplyLen,
                    uint8_t *Reply);
int32_t LocalSysCB(DrvRecord *Handle, uint32_t Len, const uint8_t *Data);
// Prints an event on the trace as a tag-length-value list; always 0.
int32_t DefaultCallBack(DrvRecord *Driver, const uint8_t *Data, uint32_t Length, void *Param);

}  // namespace vorn
