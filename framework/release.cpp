#include "framework/release.h"

namespace vorn {

int32_t Release(void *object) {
    auto *header = static_cast<ObjHeader *>(object);
    uint8_t before = __atomic_load_n(&header->RefCount, __ATOMIC_ACQUIRE);
    // A count already at 0 is not wrapped to 255: the object is deleted as
    // if it had held its last reference.
    while (before != 0 &&
           !__atomic_compare_exchange_n(&header->RefCount, &before, uint8_t(before - 1), false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
    if (before <= 1) return obj_Delete(object);
    return 0;
}

}  // namespace vorn
