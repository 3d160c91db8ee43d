// objects.h - the hidden prefix in front of every framework object, and the
// stand-in's own ways to create, release and free objects without going
// through the counted entry hook.
//
// Memory of an object: [ObjectPrefix][body], the body 16-byte aligned and
// zero-filled at creation. The body starts with the ObjHeader.
#pragma once

#include <cstdint>

#include "framework/records.h"

struct KzStation;

namespace kezo {

inline constexpr uint64_t kObjectMagic = 0x4B5A4F424A454354ull;  // "KZOBJECT"

// Where a proxy driver's requests go: the station and the driver's full name
// there. Empty (node 0) for every other object.
struct NetIdentity {
    uint32_t node = 0;
    char driver_name[kFullNameSize] = {};
    uint32_t link = 0;  // link_ids.h
};

struct alignas(16) ObjectPrefix {
    uint64_t magic;
    KzObjHandler handler;
    uint32_t size;
    KzStation *station;  // the current station of the creator
    NetIdentity net;
};
static_assert(sizeof(ObjectPrefix) % 16 == 0);

inline ObjectPrefix *PrefixOf(void *object) {
    return reinterpret_cast<ObjectPrefix *>(static_cast<char *>(object) - sizeof(ObjectPrefix));
}

// The prefix of a live object, or null for a pointer that is none.
ObjectPrefix *LivePrefix(void *object);

// obj_Create without the hook: a zero-filled object with Flags bit 7 and
// RefCount 1. Returns 0, KZ_ERR_PARAM or KZ_ERR_NOMEMORY.
int32_t CreateObject(void **object, uint32_t size, KzObjHandler handler);
// obj_Delete without the hook.
int32_t DeleteObject(void *object);
// obj_Free without the hook; KZ_ERR_PARAM for a pointer that is not live.
int32_t FreeObject(void *object);

// Takes one more reference unless the object is already being destroyed
// (count 0) or the count is full: 0, KZ_ERR_NOTFOUND or KZ_ERR_INUSE.
int32_t AddReference(ObjHeader *header);
// The release rule: decrement, delete when the count was 1 or less.
void ReleaseObject(void *object);

// The destroy message code the stand-in sends (published by sys_ConfigGet).
inline constexpr uint32_t kDestroyCode = 0x00444553;

}  // namespace kezo
