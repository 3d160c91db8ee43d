// local_driver.h - the drivers of the local class: creation, open and close,
// and the object handler that destroys them.
//
// A local driver is a LocalDrvRecord created by LocalDrvNew. It owns its
// ShortName, its EventBuffer and its two mutexes, and gives them back when the
// framework destroys it (LocalDrvHandler); InitMark 1 tells that handler that
// both mutexes were initialised.
#pragma once

#include "framework/records.h"

namespace vorn::local {

inline LocalDrvRecord *AsLocal(DrvRecord *driver) {
    return reinterpret_cast<LocalDrvRecord *>(driver);
}

// The class's DrvNew, called by the framework and by LocalClassOpen. A null
// Name numbers the driver with DrvCounter ("001", "002", ...). Names longer
// than kMaxShortName are refused with VORN_ERR_PARAM before anything is
// created. Without Out the new driver is released again at once.
int32_t LocalDrvNew(ClassRecord *Class, DrvRecord **Out, uint32_t Reserved, uint32_t Address,
                    const char *Name, uint32_t Reserved2);
// Numbers the next driver created without a name "001" again: the state at
// load, which no stop returns to. The load notification runs it.
void LocalDrvForgetNumbers();
// The driver's Open and Close callbacks: trace only, always 0.
int32_t LocalDrvOpen(void *Driver, uint32_t A, uint32_t B);
int32_t LocalDrvClose(void *Driver, uint32_t A);

// The object handler of every local driver. On the destroy code with no
// reference left it waits for a delivery running on another thread, gives
// back what the driver owns and hands the destroy to drv_DefaultHandler;
// SYS_ERR_INUSE while RefCount != 0; every other code goes straight to
// drv_DefaultHandler. Reached from inside the driver's own callback, the
// destroy is completed by that delivery once the callback has returned.
int32_t LocalDrvHandler(void *Object, uint32_t Code, uint32_t *Out, uintptr_t Argument);
// Completes a destroy that LocalDrvHandler deferred; called by LocalSysCB
// after the delivery has let go of the driver.
void LocalDrvFinishDestroy(LocalDrvRecord *driver, uint32_t code);

}  // namespace vorn::local
