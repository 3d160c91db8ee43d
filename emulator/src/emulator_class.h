// emulator_class.h - the driver class "VORN" of the emulator's station and
// its one driver "VORN:Y", which receives the application's method calls.
#pragma once

#include "framework/records.h"

namespace vornapf {

// Registers the class on the current station; the framework opens it, which
// creates and opens VORN:Y. 0 and *out, or the framework's status with
// nothing left behind.
int32_t EmulatorClassRegister(ClassRecord **out);
// Unregisters it (the framework closes it first, which closes and releases
// VORN:Y) and releases the class record.
void EmulatorClassUnregister(ClassRecord *driver_class);

// The eleven method slots of VORN:Y.
void EmulatorMethodsInit(MethodTable *methods);

}  // namespace vornapf
