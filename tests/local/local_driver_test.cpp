// The local DrvNew: names, the record it fills, its trace lines, the mask it
// reads from the profile, and the drivers' Open and Close.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "local/driver_fixture.h"
#include "local/request_dispatch.h"

namespace {

using vorn::local::LocalDrvNew;
using vorn::testing::LocalDriverTest;
using vorn::testing::Value;

// A profile folder without KEZO.INI, so that only kzh_ProfileSet entries count.
class ProfileFolder {
public:
    ProfileFolder() {
        // mkdtemp rewrites the six trailing X characters in place, so the pattern has to be a
        // writable string and not a literal; the pointer it returns points into that string.
        std::string pattern = (std::filesystem::temp_directory_path() / "vorn-profile-XXXXXX").string();
        const char *made = mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr) << "no temporary folder";
        // On failure the path stays empty, which the destructor takes to mean that there is no
        // folder to remove.
        if (made != nullptr) path_ = made;
        kzh_ProfileUseFolder(made);
        kzh_ProfileClear();
    }
    // Entries and folder setting are withdrawn before the folder is deleted, so the profile never
    // refers to a folder that is gone.
    ~ProfileFolder() {
        kzh_ProfileClear();
        kzh_ProfileUseFolder(nullptr);
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }

private:
    std::filesystem::path path_;
};

class DrvNewTest : public LocalDriverTest {
protected:
    // Built with each test's fixture object and destroyed with it, so a Verbose entry set by one
    // test cannot reach the next.
    ProfileFolder profile_;
};

TEST_F(DrvNewTest, FillsTheLocalRecord) {
    DrvRecord *driver = nullptr;
    class_.TransportName = "transport";
    ASSERT_EQ(LocalDrvNew(&class_, &driver, 0, 0x1234, "X", 1), 0);
    const LocalDrvRecord *local = vorn::local::AsLocal(driver);
    EXPECT_EQ(driver->Header.RefCount, 1);
    EXPECT_EQ(Value(driver->InitMark), 1u);
    EXPECT_STREQ(driver->FullName, "VORN:X");
    EXPECT_STREQ(driver->ShortName, "X");
    EXPECT_EQ(Value(driver->TransportName), Value(class_.TransportName));
    EXPECT_EQ(Value(driver->Address), 0x1234u);
    EXPECT_EQ(Value(driver->Kind), kDrvKindLocal);
    EXPECT_EQ(Value(driver->Class), &class_);
    EXPECT_EQ(Value(driver->RequestHandler), vorn::RequestDispatch);
    EXPECT_EQ(Value(driver->Methods.SysCfg), vorn::LocalSysCfg);
    EXPECT_EQ(Value(driver->Methods.SysCB), vorn::LocalSysCB);
    // The two expected slots are blanked in a copy and the rest is compared bytewise with a zeroed
    // table, so any further slot that gets filled fails the test.
    MethodTable others = driver->Methods;
    others.SysCfg = nullptr;
    others.SysCB = nullptr;
    const MethodTable empty{};
    EXPECT_EQ(std::memcmp(&others, &empty, sizeof empty), 0) << "slots 3 to 11 stay empty";
    EXPECT_EQ(Value(local->CallBackFct), vorn::DefaultCallBack);
    EXPECT_EQ(Value(local->CallBackParam), nullptr);
    EXPECT_EQ(Value(local->EventBuffer), nullptr);
    EXPECT_EQ(Value(local->EventBufferSize), 0u);
    vorn::Release(driver);
}

// Only a null name takes the next number. The explicit "007" leaves the counter alone, so the
// unnamed driver after it is 003 and not 008. Numbers are not reused either: each driver is
// released before the next one is made, yet the count goes on. The first case needs a counter that
// still stands at its start.
TEST_F(DrvNewTest, UnnamedDriversAreNumberedAndNamedOnesDoNotCount) {
    struct Case {
        const char *name;
        const char *full_name;
    };
    const Case cases[] = {
        {nullptr, "VORN:001"}, {"X", "VORN:X"}, {nullptr, "VORN:002"}, {"007", "VORN:007"},
        {nullptr, "VORN:003"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.full_name);
        DrvRecord *driver = nullptr;
        ASSERT_EQ(LocalDrvNew(&class_, &driver, 0, 0, c.name, 0), 0);
        EXPECT_STREQ(driver->FullName, c.full_name);
        // Adding 5 skips "VORN:", so the short name of an unnamed driver is its number, such as
        // "001".
        EXPECT_STREQ(driver->ShortName, c.full_name + 5);
        vorn::Release(driver);
    }
}

// The limit applies to the full name: 5 characters of prefix plus 59 make 64, the longest
// accepted, while 60 would make 65. The lengths 255 and 256 lie on both sides of the largest value
// that one byte can hold, so a length cut to a byte would show here.
TEST_F(DrvNewTest, NamesThatDoNotFitAreRefusedLeavingNothing) {
    struct Case {
        size_t length;
        int32_t status;
    };
    for (const Case c : {Case{59, 0}, Case{60, VORN_ERR_PARAM}, Case{255, VORN_ERR_PARAM},
                         Case{256, VORN_ERR_PARAM}, Case{1000, VORN_ERR_PARAM}}) {
        SCOPED_TRACE("name of " + std::to_string(c.length));
        const std::string name(c.length, 'n');
        // Counted before the call, so that a refusal has to give back whatever it had made up to
        // that point.
        const uint32_t objects = kzh_LiveObjects();
        const uint32_t blocks = kzh_LiveBlocks();
        DrvRecord *driver = reinterpret_cast<DrvRecord *>(&class_);  // must be emptied
        EXPECT_EQ(LocalDrvNew(&class_, &driver, 0, 0, name.c_str(), 0), c.status);
        if (c.status != 0) {
            EXPECT_EQ(driver, nullptr);
            EXPECT_EQ(kzh_LiveObjects(), objects);
            EXPECT_EQ(kzh_LiveBlocks(), blocks);
            continue;
        }
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(std::string(driver->FullName), "VORN:" + name);
        vorn::Release(driver);
    }
}

TEST_F(DrvNewTest, WithoutOutPointerNoDriverIsLeft) {
    const uint32_t objects = kzh_LiveObjects();
    const uint32_t blocks = kzh_LiveBlocks();
    // The fixture's own set-up may not count: the totals below belong to the two calls alone, one
    // named and one unnamed, with two mutexes per driver.
    kzh_CallCountsReset();
    EXPECT_EQ(LocalDrvNew(&class_, nullptr, 0, 0, "X", 0), 0);
    EXPECT_EQ(LocalDrvNew(&class_, nullptr, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(kzh_LiveObjects(), objects);
    EXPECT_EQ(kzh_LiveBlocks(), blocks);
    // Each was made whole and then destroyed: its two mutexes existed.
    EXPECT_EQ(kzh_CallCount(KZ_OP_OBJ_CREATE), 2u) << "the drivers were made";
    EXPECT_EQ(kzh_CallCount(KZ_OP_MUTEX_INIT), 4u);
    EXPECT_EQ(kzh_CallCount(KZ_OP_MUTEX_DELETE), 4u);
}

// Bit 0 of the mask governs the driver line; the banner comes with every mask, and mask 2 adds
// nothing. The line prints the name as it was passed, so a null name leaves two spaces in a row
// and not the assigned number.
TEST_F(DrvNewTest, TraceLinesFollowTheMask) {
    struct Case {
        uint32_t mask;
        const char *name;
        const char *trace;
    };
    const Case cases[] = {
        {0, "X", "\n****** VORNW.DrvNew ******\n"},
        {2, "X", "\n****** VORNW.DrvNew ******\n"},
        {1, "X", "\n****** VORNW.DrvNew ******\n\n-     VORN : New Driver X version v4r02f\n"},
        {1, nullptr, "\n****** VORNW.DrvNew ******\n\n-     VORN : New Driver  version v4r02f\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask));
        vorn::TraceMask = c.mask;
        ClearTrace();
        DrvRecord *driver = nullptr;
        ASSERT_EQ(LocalDrvNew(&class_, &driver, 0, 0, c.name, 0), 0);
        EXPECT_EQ(Trace(), c.trace);
        vorn::Release(driver);
    }
}

// The driver line is written before the profile is read: its flag is the
// mask that the previous DrvNew left, not the one this DrvNew reads.
TEST_F(DrvNewTest, DriverLineUsesTheMaskFromBeforeTheProfileIsRead) {
    const char kLine[] = "\n-     VORN : New Driver X version v4r02f\n";
    struct Case {
        uint32_t before;
        const char *profile;
        bool line;
        uint32_t after;
    };
    // In the first case the line is missing although the mask ends as 1; in the second it appears
    // although the mask ends as 0. In the third, 5 contains bit 0 and prints, then "4" replaces
    // it.
    const Case cases[] = {{0, "1", false, 1}, {1, "0", true, 0}, {5, "4", true, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " then " + c.profile);
        vorn::TraceMask = c.before;
        kzh_ProfileSet("VORN:Verbose", c.profile);
        ClearTrace();
        DrvRecord *driver = nullptr;
        ASSERT_EQ(LocalDrvNew(&class_, &driver, 0, 0, "X", 0), 0);
        // Searched for and not compared whole, because the banner is in the trace too.
        EXPECT_EQ(Trace().find(kLine) != std::string::npos, c.line) << Trace();
        EXPECT_EQ(vorn::TraceMask, c.after);
        vorn::Release(driver);
    }
    kzh_ProfileClear();
}

// Base zero means that 0x starts a hexadecimal number and a leading 0 an octal one: "010" is 8,
// while "08" stops at the 8 and gives 0. Text after the number is ignored, and text without a
// number gives 0. Results are held to the signed 32-bit range even where long is wider, so
// "2147483648" becomes 0x7FFFFFFF and "-99999999999" becomes 0x80000000.
TEST_F(DrvNewTest, VerboseKeySetsTheMaskAsStrtolWithBaseZero) {
    struct Case {
        const char *text;  // null: no key
        uint32_t mask;
    };
    // The order matters: a missing key leaves the mask as it was, so each null case expects the
    // value of the case before it.
    const Case cases[] = {
        {"0x6", 6},           {"010", 8},
        {"-1", 0xFFFFFFFF},   {"  7", 7},
        {"abc", 0},           {"99999999999", 0x7FFFFFFF},
        {"-99999999999", 0x80000000}, {nullptr, 0x80000000},
        {"+5", 5},            {"0X1f", 0x1F},
        {"12abc", 12},        {"0x", 0},
        {"2147483648", 0x7FFFFFFF}, {"-2147483648", 0x80000000},
        {"0xFFFFFFFF", 0x7FFFFFFF}, {"99999999999999999999999", 0x7FFFFFFF},
        {nullptr, 0x7FFFFFFF},  {"-0x1", 0xFFFFFFFF},
        {"08", 0},            {"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(no key)");
        // Without this a null case would still find the text of the case before.
        kzh_ProfileClear();
        if (c.text != nullptr) kzh_ProfileSet("VORN:Verbose", c.text);
        DrvRecord *driver = nullptr;
        ASSERT_EQ(LocalDrvNew(&class_, &driver, 0, 0, "X", 0), 0);
        EXPECT_EQ(vorn::TraceMask, c.mask);
        vorn::Release(driver);
    }
}

// Bit 1 governs the second line, so masks 2 and 7 print it and masks 0 and 1 do not.
TEST_F(DrvNewTest, OpenAndCloseTraceTheirSecondLineUnderBitOne) {
    struct Case {
        uint32_t mask;
        const char *open;
        const char *close;
    };
    const Case cases[] = {
        {0, "\n****** VORNW.DrvOpen ******\n", "\n****** VORNW.DrvClose ******\n"},
        {1, "\n****** VORNW.DrvOpen ******\n", "\n****** VORNW.DrvClose ******\n"},
        {2, "\n****** VORNW.DrvOpen ******\n-     VORN.Open\n",
         "\n****** VORNW.DrvClose ******\n-     VORN.Close\n"},
        {7, "\n****** VORNW.DrvOpen ******\n-     VORN.Open\n",
         "\n****** VORNW.DrvClose ******\n-     VORN.Close\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask));
        vorn::TraceMask = c.mask;
        ClearTrace();
        // Open and Close are called with a null driver and must still return 0.
        EXPECT_EQ(vorn::local::LocalDrvOpen(nullptr, 0, 0), 0);
        EXPECT_EQ(Trace(), c.open);
        ClearTrace();
        EXPECT_EQ(vorn::local::LocalDrvClose(nullptr, 0), 0);
        EXPECT_EQ(Trace(), c.close);
    }
}

}  // namespace
