// The callback a local driver starts with: prints each event on the trace as
// a tag-length-value list.
#include <algorithm>

#include "framework/release.h"
#include "local/callback.h"

namespace vorn {

namespace {
constexpr uint32_t kElementHead = 3;  // tag byte, 16-bit length, most significant first
}

int32_t DefaultCallBack(DrvRecord * /*Driver*/, const uint8_t *Data, uint32_t Length,
                        void * /*Param*/) {
    uint32_t at = 0;
    // One or two bytes left over cannot hold an element head and are ignored.
    while (Length - at >= kElementHead) {
        const uint8_t tag = Data[at];
        const uint32_t declared = uint32_t(Data[at + 1]) << 8 | Data[at + 2];
        TracePrint(trace::Always, "\n\tTag: %02X  Length: %04X  Value:", tag, declared);
        const uint32_t present = Length - at - kElementHead;
        if (declared == 0) TracePrint(trace::Always, " none");
        // An element whose declared length runs past the end shows the
        // value bytes that are there and ends the dump.
        const uint32_t shown = std::min(declared, present);
        for (uint32_t i = 0; i < shown; ++i) {
            TracePrint(trace::Always, " %02X", Data[at + kElementHead + i]);
        }
        if (declared > present) break;
        at += kElementHead + declared;
    }
    return 0;
}

}  // namespace vorn
