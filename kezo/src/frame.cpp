// The frame and its byte area: what every transport carries.
#include <cstring>
#include <new>
#include <utility>

#include "transport.h"

namespace kezo {

bool Buffer::Reserve(uint32_t size) {
    if (data != nullptr && capacity >= size) return true;
    // Not zero-filled: the bytes are written before anyone reads them.
    auto fresh = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
    if (fresh == nullptr) return false;
    data = std::move(fresh);
    capacity = size;
    length = 0;
    return true;
}

void Frame::Reset(FrameKind new_kind, uint32_t to, const char *name) {
    correlation = 0;
    source = 0;
    destination = to;
    room = 0;
    status = 0;
    link = 0;
    kind = new_kind;
    posted = false;
    bytes = Buffer{};
    next = nullptr;
    const size_t length = strnlen(name, kFullNameSize - 1);
    std::memcpy(driver_name, name, length);
    driver_name[length] = '\0';
}

void Frame::Answer(int32_t outcome) {
    std::swap(source, destination);
    // Only a request's reply carries bytes back.
    const bool carries_bytes = kind == FrameKind::Request;
    kind = kind == FrameKind::DriverQuery ? FrameKind::QueryAnswer : FrameKind::Reply;
    status = outcome;
    room = 0;
    if (!carries_bytes) bytes.length = 0;
}

}  // namespace kezo
