// net_frames_harness.h - the frame decoder's rules, checked on arbitrary
// bytes by the net_frames fuzzer and by the tests that replay its inputs.
// Input: one byte that sets the size of the pieces the stream arrives in,
// then the stream.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "net/wire.h"

namespace vorn::fuzzing {

// A small limit, so that short inputs reach the size checks.
inline constexpr uint32_t kFrameFuzzLimit = 4096;

// Empty when every rule held; else the rule broken.
inline std::string RunFrameInput(const uint8_t *data, size_t size) {
    if (size == 0) return {};
    const size_t piece = 1 + data[0] % 64;
    ++data;
    --size;
    kezo::net::FrameReader reader(kFrameFuzzLimit);
    bool failed = false;
    while (size != 0) {
        const size_t offered = std::min(piece, size);
        const uint8_t *at = data;
        size_t left = offered;
        const auto result = reader.Feed(&at, &left);
        if (left > offered || at != data + (offered - left)) return "consumed more than offered";
        if (result == kezo::net::FrameReader::Result::Error) {
            failed = true;
            if (reader.Error() == kezo::net::FrameError::None) return "error without a reason";
            break;
        }
        if (result == kezo::net::FrameReader::Result::Frame) {
            const kezo::net::WireHeader header = reader.Header();
            const uint32_t length = header.PayloadLength();
            if (length > kFrameFuzzLimit || header.room > kFrameFuzzLimit) return "frame beyond the limit";
            if (std::strlen(reader.Name()) != header.name_length) return "name length differs";
            if (!kezo::net::ValidWireName(reader.Name(), header.name_length)) return "unprintable name";
            auto payload = reader.TakePayload();
            if ((payload == nullptr) != (length == 0)) return "payload storage does not match its length";
            // What was decoded encodes back to a frame that decodes the same.
            std::vector<uint8_t> again(kezo::net::kHeaderSize + header.body_length);
            kezo::net::EncodeFrame(header, reader.Name(), payload.get(), again.data());
            kezo::net::FrameReader check(kFrameFuzzLimit);
            const uint8_t *p = again.data();
            size_t n = again.size();
            if (check.Feed(&p, &n) != kezo::net::FrameReader::Result::Frame || n != 0)
                return "a decoded frame does not decode again";
            auto payload2 = check.TakePayload();
            if (length != 0 && std::memcmp(payload.get(), payload2.get(), length) != 0)
                return "payload changed on the way round";
        }
        data = at;
        size = left + (size - offered);
    }
    if (failed) {
        const uint8_t zero[kezo::net::kHeaderSize] = {};
        const uint8_t *p = zero;
        size_t n = sizeof zero;
        if (reader.Feed(&p, &n) != kezo::net::FrameReader::Result::Error) return "recovered after an error";
    }
    return {};
}

}  // namespace vorn::fuzzing
