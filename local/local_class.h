// local_class.h - the driver class whose drivers live in this process and
// receive the emulator's events; its standing driver is VORN:X.
#pragma once

#include "framework/records.h"

namespace vorn {

// Registers the local class "VORN" and the error base 25900. 0 or the
// framework's code; a refused class record is released before returning.
int32_t LocalClassRegister();
// Removes the error base, unregisters the class and releases its record; 0.
int32_t LocalClassUnregister();

}  // namespace vorn
