// Framework objects: creation, the destroy message, freeing, and the default
// handler that frees an object once no reference is left.
#include "objects.h"

#include <cstring>
#include <new>

#include "accounting.h"
#include "entry.h"
#include "guard.h"
#include "kezo/harness.h"
#include "platform/aligned_memory.h"
#include "registry.h"
#include "station.h"

namespace kezo {

// The set is allocated once and never destroyed, so code that runs during static destruction can
// still use it.
LiveSet &LiveObjects() {
    static LiveSet *set = new LiveSet;
    return *set;
}

// Looks the address up before computing the prefix, because the bytes in front of a foreign
// pointer need not be an ObjectPrefix.
ObjectPrefix *LivePrefix(void *object) {
    if (object == nullptr || !LiveObjects().Contains(object)) return nullptr;
    return PrefixOf(object);
}

int32_t CreateObject(void **object, uint32_t size, KzObjHandler handler) {
    if (object == nullptr) return KZ_ERR_PARAM;
    *object = nullptr;
    if (size < sizeof(ObjHeader)) return KZ_ERR_PARAM;
    // Rounds the body up to 16 bytes, so that the total stays a multiple of the alignment, as
    // AlignedAlloc requires: a size of 20 gives (20 + 15) & ~15 = 32. prefix->size keeps the 20.
    const size_t total = sizeof(ObjectPrefix) + ((size_t{size} + 15) & ~size_t{15});
    void *memory = platform::AlignedAlloc(alignof(ObjectPrefix), total);
    if (memory == nullptr) return KZ_ERR_NOMEMORY;
    std::memset(memory, 0, total);
    auto *prefix = new (memory) ObjectPrefix{};
    prefix->magic = kObjectMagic;
    prefix->handler = handler;
    prefix->size = size;
    prefix->station = CurrentStation();
    void *body = static_cast<char *>(memory) + sizeof(ObjectPrefix);
    auto *header = static_cast<ObjHeader *>(body);
    header->Flags = kObjFlagFreeOnDestroy;
    header->RefCount = 1;
    // Memory that runs out in the accounting gives the object back.
    try {
        LiveObjects().Add(body);
    } catch (...) {
        platform::AlignedFree(memory);
        // *object is still null here, so a caller that catches the exception holds no pointer to
        // the released memory.
        throw;
    }
    *object = body;
    return 0;
}

// Only sends the destroy message; the handler decides whether the object goes, and its status is
// the result. With the default handler a fresh object, whose RefCount is 1, is refused with
// KZ_ERR_INUSE until ReleaseObject has brought the count to 0.
int32_t DeleteObject(void *object) {
    ObjectPrefix *prefix = LivePrefix(object);
    if (prefix == nullptr) return KZ_ERR_PARAM;
    uint32_t out = 0;
    KzObjHandler handler = prefix->handler != nullptr ? prefix->handler : &obj_DefaultHandler;
    return handler(object, kDestroyCode, &out, 0);
}

int32_t FreeObject(void *object) {
    // Removal from the live set comes before any access to the prefix, so a second free of the
    // same pointer ends here without touching released memory.
    if (object == nullptr || !LiveObjects().Remove(object)) return KZ_ERR_PARAM;
    ObjectPrefix *prefix = PrefixOf(object);
    ForgetOnFree(object);
    prefix->magic = 0;
    platform::AlignedFree(prefix);
    return 0;
}

int32_t AddReference(ObjHeader *header) {
    uint8_t count = __atomic_load_n(&header->RefCount, __ATOMIC_ACQUIRE);
    for (;;) {
        // An object whose count reached 0 is on its way out: never resurrect it.
        if (count == 0) return KZ_ERR_NOTFOUND;
        // One more would wrap the uint8_t to 0, the value that marks an object being destroyed.
        if (count == 255) return KZ_ERR_INUSE;
        // A failed exchange reloads count, so both limits are tested again on the new value.
        if (__atomic_compare_exchange_n(&header->RefCount, &count, uint8_t(count + 1), false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return 0;
    }
}

// Expects a valid object, since the header is read without a live check. A count of 2 drops to 1
// and nothing else happens; 1 drops to 0 and the destroy message follows. A count already at 0 is
// left there instead of wrapping to 255, and the message is sent again.
void ReleaseObject(void *object) {
    auto *header = static_cast<ObjHeader *>(object);
    uint8_t before = __atomic_load_n(&header->RefCount, __ATOMIC_ACQUIRE);
    while (before != 0 &&
           !__atomic_compare_exchange_n(&header->RefCount, &before, uint8_t(before - 1), false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
    if (before <= 1) DeleteObject(object);
}

// The destroy step shared by the default handlers: refuse while referenced,
// free the memory when the object asks for it (Flags bit 7).
int32_t DestroyUnreferenced(void *object) {
    auto *header = static_cast<ObjHeader *>(object);
    if (__atomic_load_n(&header->RefCount, __ATOMIC_ACQUIRE) != 0) return KZ_ERR_INUSE;
    if ((header->Flags & kObjFlagFreeOnDestroy) != 0) return FreeObject(object);
    // Without the flag the destroy succeeds but the memory stays, and the object remains in the
    // live set until FreeObject is called.
    return 0;
}

}  // namespace kezo

using namespace kezo;

extern "C" {

int32_t obj_Create(void **Object, uint32_t Size, KzObjHandler Handler, uint32_t Option) {
    KEZO_ENTER(KZ_OP_OBJ_CREATE);
    return Guarded([&]() -> int32_t {
        (void)Option;  // the creation option carries nothing the stand-in uses
        return CreateObject(Object, Size, Handler);
    });
}

int32_t obj_Delete(void *Object) {
    KEZO_ENTER_ON(KZ_OP_OBJ_DELETE, Object);
    return DeleteObject(Object);
}

int32_t obj_Free(void *Object) {
    KEZO_ENTER(KZ_OP_OBJ_FREE);
    return FreeObject(Object);
}

int32_t obj_DefaultHandler(void *Object, uint32_t Code, uint32_t *Out, uintptr_t Argument) {
    KEZO_ENTER(KZ_OP_OBJ_DEFAULT_HANDLER);
    (void)Argument;
    // Cleared before the checks, so refused calls also leave 0 in *Out.
    if (Out != nullptr) *Out = 0;
    if (Object == nullptr) return KZ_ERR_PARAM;
    if (Code != kDestroyCode) return KZ_ERR_NOTSUPPORTED;
    return DestroyUnreferenced(Object);
}

uint32_t kzh_LiveObjects(void) { return LiveObjects().Count(); }
uint32_t kzh_DestroyCode(void) { return kDestroyCode; }

}  // extern "C"
