// registry.h - lookups in a station's class and driver registries.
#pragma once

#include <cstdint>

#include "framework/records.h"

struct KzStation;

namespace kezo {

// The open driver of that full name on the station, with a new reference
// for the caller: 0, KZ_ERR_NOTFOUND, or KZ_ERR_INUSE (count full). A
// worker of the station names its reader flag (WorkQueue::SeatIndex);
// -1 takes the registry lock whole.
int32_t FindOpenDriver(KzStation *station, const char *full_name, DrvRecord **driver, int reader = -1);
// Whether a driver of that full name is open on the station.
bool IsDriverOpen(KzStation *station, const char *full_name);
// The class registered on the station under class_name whose TransportName
// is transport_name, with a reference held for the caller when the record is
// a framework object (drop it with ReleaseClass); null when there is none.
ClassRecord *FindClass(KzStation *station, const char *class_name, const char *transport_name);
void ReleaseClass(ClassRecord *record);

// Takes a driver or class off the registry of its station when its memory
// is given back while it is still open or registered.
void ForgetOnFree(void *object);

// Whether a text field of that size holds a non-empty, NUL-terminated name.
bool IsNameField(const char *field, uint32_t size);

}  // namespace kezo
