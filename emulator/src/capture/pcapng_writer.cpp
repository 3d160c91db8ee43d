// The pcapng blocks are written in the machine's byte order, which the
// section header's magic announces; the exported-PDU tags inside a packet
// are big-endian, as that format defines them.
#include "pcapng_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vornapf {
namespace {

constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescription = 1;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint16_t kLinkTypeExportedPdu = 252;
constexpr uint16_t kOptionEnd = 0;
constexpr uint16_t kOptionComment = 1;
constexpr uint16_t kOptionTimestampResolution = 9;
constexpr size_t kOptionValueMax = 0xFFFF;

// Exported-PDU tags.
constexpr uint16_t kTagEnd = 0;
constexpr uint16_t kTagDissectorName = 12;
constexpr uint16_t kTagP2pDirection = 35;
constexpr char kDissector[] = "iso7816";

size_t Padded(size_t n) { return (n + 3) & ~size_t{3}; }

class Block {
public:
    explicit Block(uint32_t type) { Word(type).Word(0); }
    Block &Word(uint32_t v) { return Raw(&v, 4); }
    Block &Half(uint16_t v) { return Raw(&v, 2); }
    Block &BigHalf(uint16_t v) {
        const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        return Raw(b, 2);
    }
    Block &BigWord(uint32_t v) { return BigHalf(static_cast<uint16_t>(v >> 16)).BigHalf(static_cast<uint16_t>(v)); }
    Block &Raw(const void *p, size_t n) {
        const auto *b = static_cast<const uint8_t *>(p);
        bytes_.insert(bytes_.end(), b, b + n);
        return *this;
    }
    Block &Pad() {
        bytes_.resize(Padded(bytes_.size()), 0);
        return *this;
    }
    Block &Option(uint16_t code, const void *value, size_t n) {
        Half(code).Half(static_cast<uint16_t>(n)).Raw(value, n);
        return Pad();
    }
    const std::vector<uint8_t> &Finish() {
        const uint32_t total = static_cast<uint32_t>(bytes_.size() + 4);
        Word(total);
        std::memcpy(bytes_.data() + 4, &total, 4);
        return bytes_;
    }
    size_t Size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace

PcapngWriter::~PcapngWriter() { Close(); }

bool PcapngWriter::Put(const void *bytes, size_t count) {
    return std::fwrite(bytes, 1, count, file_) == count;
}

bool PcapngWriter::Open(const std::string &path) {
    Close();
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return false;
    Block section(kSectionHeader);
    section.Word(kByteOrderMagic).Half(1).Half(0);
    const int64_t unknown_length = -1;
    section.Raw(&unknown_length, 8);
    const std::vector<uint8_t> &shb = section.Finish();

    Block interface(kInterfaceDescription);
    interface.Half(kLinkTypeExportedPdu).Half(0).Word(0);  // no snapshot limit
    const uint8_t microseconds = 6;
    interface.Option(kOptionTimestampResolution, &microseconds, 1).Option(kOptionEnd, nullptr, 0);
    const std::vector<uint8_t> &idb = interface.Finish();
    if (!Put(shb.data(), shb.size()) || !Put(idb.data(), idb.size()) || std::fflush(file_) != 0) {
        Close();
        return false;
    }
    return true;
}

bool PcapngWriter::Close() {
    if (file_ == nullptr) return true;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed;
}

bool PcapngWriter::Write(uint64_t micros, CaptureDirection direction, const uint8_t *bytes,
                         size_t count, std::string_view comment) {
    if (file_ == nullptr) return false;
    Block packet(kEnhancedPacket);
    const size_t name_room = Padded(sizeof kDissector - 1);
    const size_t tags = 4 + name_room + 4 + 4 + 4;
    const uint32_t captured = static_cast<uint32_t>(tags + count);
    packet.Word(0)
        .Word(static_cast<uint32_t>(micros >> 32))
        .Word(static_cast<uint32_t>(micros))
        .Word(captured)
        .Word(captured);
    const size_t data_start = packet.Size();
    packet.BigHalf(kTagDissectorName).BigHalf(static_cast<uint16_t>(name_room)).Raw(kDissector, sizeof kDissector - 1);
    packet.Pad();  // the name's padding counts in its length
    packet.BigHalf(kTagP2pDirection).BigHalf(4).BigWord(static_cast<uint32_t>(direction));
    packet.BigHalf(kTagEnd).BigHalf(0);
    if (packet.Size() - data_start != tags) return false;
    packet.Raw(bytes, count).Pad();
    if (!comment.empty()) {
        // An option's length has 16 bits: a longer comment goes as several
        // comment options, which readers show in order, each cut between
        // two UTF-8 characters where there is one to cut at.
        for (std::string_view rest = comment; !rest.empty();) {
            size_t piece = std::min(rest.size(), kOptionValueMax);
            size_t cut = piece;
            while (cut < rest.size() && cut > 0 && (static_cast<uint8_t>(rest[cut]) & 0xC0) == 0x80) --cut;
            if (cut > 0) piece = cut;
            packet.Option(kOptionComment, rest.data(), piece);
            rest.remove_prefix(piece);
        }
        packet.Option(kOptionEnd, nullptr, 0);
    }
    const std::vector<uint8_t> &block = packet.Finish();
    // Each packet reaches the file at once, so a capture read while the card
    // still runs (or after a crash) holds every exchange so far.
    return Put(block.data(), block.size()) && std::fflush(file_) == 0;
}

}  // namespace vornapf
