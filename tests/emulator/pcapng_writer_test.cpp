// The capture file's blocks stay well formed whatever a packet's comment
// holds: an option's length has 16 bits, so a comment that does not fit in
// one option must not spill into the block's structure.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture/pcapng_writer.h"
#include "support/temp_folder.h"

namespace vorn::testing {
namespace {

constexpr uint32_t kEnhancedPacket = 6;

// Copies the bytes because the offset need not be aligned for a direct read; the value is in the
// host's byte order. The caller checks that the bytes lie within the file.
uint32_t Word(const std::vector<uint8_t> &file, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, file.data() + at, 4);
    return value;
}
uint16_t Half(const std::vector<uint8_t> &file, size_t at) {
    uint16_t value = 0;
    std::memcpy(&value, file.data() + at, 2);
    return value;
}
// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
size_t Padded(size_t n) { return (n + 3) & ~size_t{3}; }

// Walks every block, checking both of its length words and, in a packet
// block, that the options end exactly where the block does. Returns the
// comment options of each packet, or a failed assertion.
void ReadPackets(const std::vector<uint8_t> &file, std::vector<std::vector<std::string>> *comments) {
    size_t at = 0;
    while (at < file.size()) {
        // Twelve bytes are the smallest block: type, length, and the length repeated at the end.
        // The same minimum, checked on the length below, makes the walk advance each round.
        ASSERT_LE(at + 12, file.size());
        const uint32_t type = Word(file, at);
        const uint32_t length = Word(file, at + 4);
        ASSERT_EQ(length % 4, 0u);
        ASSERT_GE(length, 12u);
        ASSERT_LE(at + length, file.size());
        ASSERT_EQ(Word(file, at + length - 4), length) << "block at " << at;
        if (type == kEnhancedPacket) {
            const size_t end = at + length - 4;
            // The packet data starts after 8 bytes of block header and 20 of fixed fields, and its
            // captured length is at offset 20. With 5 bytes captured, the options start at 28 + 8
            // = 36.
            size_t option = at + 28 + Padded(Word(file, at + 20));
            std::vector<std::string> packet;
            bool ended = false;
            while (option < end) {
                ASSERT_LE(option + 4, end);
                const uint16_t code = Half(file, option);
                const uint16_t size = Half(file, option + 2);
                ASSERT_LE(option + 4 + Padded(size), end) << "option at " << option;
                // Code 0 ends the options and code 1 is a comment. One packet may have several
                // comment options, and they are kept in file order.
                if (code == 0) {
                    ended = true;
                    option += 4;
                    break;
                }
                if (code == 1) packet.emplace_back(reinterpret_cast<const char *>(file.data() + option + 4), size);
                option += 4 + Padded(size);
            }
            ASSERT_EQ(option, end);
            // The end mark may be missing only when the packet has no comment.
            ASSERT_TRUE(ended || packet.empty());
            comments->push_back(packet);
        }
        at += length;
    }
}

struct CommentCase {
    const char *name;
    std::string comment;
};

// Keeps test output to the case's name; googletest would otherwise dump the raw bytes of the
// struct.
void PrintTo(const CommentCase &c, std::ostream *os) { *os << c.name; }

class PcapngComment : public ::testing::TestWithParam<CommentCase> {};

TEST_P(PcapngComment, BlockStaysValidAndKeepsTheWholeComment) {
    const std::string &comment = GetParam().comment;
    const std::string folder = MakeTempFolder("vorn-pcapng");
    ASSERT_FALSE(folder.empty());
    const std::string path = folder + "/comment.pcapng";
    const uint8_t bytes[] = {0x00, 0xA4, 0x04, 0x00, 0x02};
    {
        vornapf::PcapngWriter writer;
        ASSERT_TRUE(writer.Open(path));
        ASSERT_TRUE(writer.Write(1, vornapf::CaptureDirection::TerminalToCard, bytes, sizeof bytes, comment));
        ASSERT_TRUE(writer.Write(2, vornapf::CaptureDirection::CardToTerminal, bytes, 2, "after it"));
        ASSERT_TRUE(writer.Close());
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Closed before the folder goes: Windows removes no file that is open.
    in.close();
    std::vector<std::vector<std::string>> comments;
    ReadPackets(file, &comments);
    ASSERT_EQ(comments.size(), 2u);
    std::string whole;
    for (const std::string &piece : comments[0]) {
        // No piece ends inside a UTF-8 character.
        EXPECT_NE(static_cast<uint8_t>(piece.back()) & 0xC0, 0xC0) << piece.size();
        whole += piece;
    }
    EXPECT_EQ(whole.size(), comment.size());
    EXPECT_TRUE(whole == comment);
    EXPECT_EQ(comments[1], std::vector<std::string>{"after it"});
    std::filesystem::remove_all(folder);
}

// 40000 characters make 80000 bytes. The 16-bit limit of 65535 is odd, so a cut exactly there
// would split a character.
std::string Utf8Text(size_t characters) {
    std::string text;
    for (size_t i = 0; i < characters; ++i) text += "\xC3\xA9";  // two bytes each
    return text;
}

// The sizes surround the limit of 65535 bytes: exactly full, one byte over, and 200000, which
// needs at least four options because three hold only 196605.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PcapngComment,
    ::testing::Values(CommentCase{"short", "T=0 procedure bytes: A4"},
                      CommentCase{"largest_in_one_option", std::string(0xFFFF, 'a')},
                      CommentCase{"one_byte_more", std::string(0x10000, 'b')},
                      CommentCase{"several_options", std::string(200000, 'c')},
                      CommentCase{"cut_between_characters", Utf8Text(40000)}),
    [](const auto &test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vorn::testing
