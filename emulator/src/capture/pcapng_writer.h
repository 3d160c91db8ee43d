// pcapng_writer.h - a capture file that Wireshark's ISO 7816 dissector reads:
// one interface of link type 252 (upper-layer PDUs exported), each packet
// led by the exported-PDU tags that name the dissector and the direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vornapf {

enum class CaptureDirection : uint32_t { TerminalToCard = 0, CardToTerminal = 1 };

class PcapngWriter {
public:
    PcapngWriter() = default;
    ~PcapngWriter();
    PcapngWriter(const PcapngWriter &) = delete;
    PcapngWriter &operator=(const PcapngWriter &) = delete;

    // Creates (or truncates) the file and writes the section and interface
    // headers. False when the file cannot be written.
    bool Open(const std::string &path);
    // False when what was written did not all reach the file.
    bool Close();
    bool IsOpen() const { return file_ != nullptr; }

    // One packet: microseconds since the Unix epoch, the direction, the bytes
    // as they travelled, and an optional comment (shown by Wireshark as the
    // packet's comment) for what the bytes alone do not say.
    bool Write(uint64_t micros, CaptureDirection direction, const uint8_t *bytes, size_t count,
               std::string_view comment);

private:
    bool Put(const void *bytes, size_t count);
    std::FILE *file_ = nullptr;
};

}  // namespace vornapf
