// TracePrint: the flag, the exact text, capture, files and decoration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_folder.h"
#include "support/kezo_fixture.h"

namespace {

using vorn::testing::KezoTest;

// The tests call TracePrint and compare what arrives at its two outputs: the capture read back
// through Trace(), and a file chosen with kzh_TraceToFile. Flag, formatting and length are checked
// on the capture. The file tests remove the capture sink and end the file output before they read
// the file back. Sink, file and decoration are settings that outlive a single call, so a test that
// changes the file or the decoration sets it back itself.
class TraceTest : public KezoTest {};

TEST_F(TraceTest, OnlyBitZeroOfTheFlagDecides) {
    struct Case {
        uint32_t flag;
        bool written;
    };
    // The values 2 and 0xFFFFFFFE are nonzero but even and must write nothing, so a plain check
    // for nonzero would fail here. The return value is 0 whether or not anything is written.
    for (const Case c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{3, true},
                         Case{0xFFFFFFFEu, false}, Case{0xFFFFFFFFu, true}}) {
        SCOPED_TRACE("flag " + std::to_string(c.flag));
        ClearTrace();
        EXPECT_EQ(TracePrint(c.flag, "line %d\n", 7), 0);
        EXPECT_EQ(Trace(), c.written ? "line 7\n" : "");
    }
}

TEST_F(TraceTest, TheTextIsExactlyAsFormatted) {
    EXPECT_EQ(TracePrint(1, "\n****** %s.DrvNew ******\n", "VORNW"), 0);
    EXPECT_EQ(TracePrint(1, "-     %s : %u %08X", "VORN", 5u, 0xABu), 0);
    EXPECT_EQ(TracePrint(1, "%s", ""), 0);
    // Calls are joined with nothing between them: no newline is added after the second text, %08X
    // pads 0xAB to 000000AB, and the empty third text adds nothing yet succeeds.
    EXPECT_EQ(Trace(), "\n****** VORNW.DrvNew ******\n-     VORN : 5 000000AB");
    EXPECT_EQ(TracePrint(1, nullptr), KZ_ERR_PARAM);
}

TEST_F(TraceTest, LongTextsAreNotCut) {
    const std::string text(10000, 'q');
    EXPECT_EQ(TracePrint(1, "<%s>", text.c_str()), 0);
    EXPECT_EQ(Trace(), "<" + text + ">");
}

TEST_F(TraceTest, TheTraceGoesToAFileWhenAsked) {
    const std::string folder = vorn::testing::MakeTempFolder("kezo-trace");
    ASSERT_FALSE(folder.empty());
    const std::string path = folder + "/trace.txt";
    kzh_TraceCapture(nullptr, nullptr, 0);  // no sink: the file alone
    ASSERT_EQ(kzh_TraceToFile(path.c_str()), 0);
    TracePrint(1, "first %d\n", 1);
    TracePrint(0, "never\n");
    // A null path ends the file output. Opening the same path again must keep "first 1" and put
    // "second" after it.
    ASSERT_EQ(kzh_TraceToFile(nullptr), 0);
    ASSERT_EQ(kzh_TraceToFile(path.c_str()), 0) << "appends";
    TracePrint(1, "second");
    ASSERT_EQ(kzh_TraceToFile(nullptr), 0);
    std::ifstream file(path);
    std::stringstream contents;
    contents << file.rdbuf();
    EXPECT_EQ(contents.str(), "first 1\nsecond");
    EXPECT_EQ(kzh_TraceToFile((std::string(folder) + "/missing/x").c_str()), KZ_ERR_FAILED);
    std::filesystem::remove_all(folder);
}

TEST_F(TraceTest, DecorationIsOffByDefaultAndNeverReachesTheCapture) {
    const std::string folder = vorn::testing::MakeTempFolder("kezo-trace");
    ASSERT_FALSE(folder.empty());
    const std::string path = folder + "/trace.txt";
    ASSERT_EQ(kzh_TraceToFile(path.c_str()), 0);
    kzh_TraceCapture(nullptr, nullptr, 0);
    TracePrint(1, "plain\n");
    kzh_TraceDecorate(1);
    TracePrint(1, "decorated\n");
    kzh_TraceDecorate(0);
    ASSERT_EQ(kzh_TraceToFile(nullptr), 0);
    std::ifstream file(path);
    std::string first, second;
    std::getline(file, first);
    std::getline(file, second);
    EXPECT_EQ(first, "plain");
    EXPECT_NE(second, "decorated");
    // Only the end of the decoration is compared, together with the text it precedes, so the part
    // before it may differ from run to run.
    EXPECT_NE(second.find("st01] decorated"), std::string::npos) << second;
    std::filesystem::remove_all(folder);
}

TEST_F(TraceTest, RemovingTheSinkStopsTheCapture) {
    std::string captured;
    kzh_TraceCapture(
        [](void *context, const char *text, uint32_t length) {
            static_cast<std::string *>(context)->append(text, length);
        },
        &captured, 1);
    TracePrint(1, "a");
    // The sink holds the address of the local string, so it has to be gone before this test
    // returns, besides having to miss the "b".
    kzh_TraceCapture(nullptr, nullptr, 1);
    TracePrint(1, "b");
    EXPECT_EQ(captured, "a");
}

}  // namespace
