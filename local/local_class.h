// local_class.h - the driver class whose drivers live in this process and
// receive the emulator's events; its standing driver is VORN:X.
#pragma once

#include "framework/records.h"

namespace vorn {

// Registers the local class "VORN" and the error base 25900. 0 or the
// framework's code; a refused class record is released before returning.
int32_t LocalClassRegister();
// Unregisters the class, releases its record and removes the error base; 0.
// When the framework refuses to unregister the class or to close VORN:X, its
// status, with the record and the error base kept for a later attempt.
int32_t LocalClassUnregister();

namespace local {

// The class's Open: creates VORN:X with LocalDrvNew, opens it and keeps its
// creation reference in Driver. 0, or the failing DrvNew's or drv_Open's
// code with Driver left empty.
int32_t LocalClassOpen(void *Class, uint32_t A, uint32_t B);
// The class's Close: closes Driver and releases it. drv_Close's status; on
// failure Driver stays set.
int32_t LocalClassClose(void *Class, uint32_t A);
// The registered class record, or null.
LocalClassRecord *LocalClass();

}  // namespace local

}  // namespace vorn
