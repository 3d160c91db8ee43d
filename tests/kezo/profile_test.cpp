// ProfileRead on KEZO.INI: where it is looked for, sections, limits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.h"
#include "support/kezo_fixture.h"

namespace {

using vorn::testing::KezoTest;

// Each test writes its own KEZO.INI into a temporary folder. Read folds status and buffer into one
// string, so that a test can compare a value or a refusal in the same way.
class ProfileTest : public KezoTest {
protected:
    void SetUp() override {
        KezoTest::SetUp();
        const std::string folder = vorn::testing::MakeTempFolder("kezo-profile");
        // Checked before folder_ is set, so that Write and the clean-up never work with a path
        // that was not created.
        ASSERT_FALSE(folder.empty());
        folder_ = folder;
    }
    void TearDown() override {
        // Folder and in-memory entries outlive a test unless they are reset, and would then answer
        // the next test's reads.
        kzh_ProfileUseFolder(nullptr);
        kzh_ProfileClear();
        std::filesystem::remove_all(folder_);
        KezoTest::TearDown();
    }
    void Write(const std::string &folder, const std::string &text) {
        std::filesystem::create_directories(folder);
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before anything reads it. An earlier file there is replaced.
        std::ofstream(folder + "/KEZO.INI") << text;
    }
    // The value read, or the status and whether the buffer was emptied.
    std::string Read(const char *key, uint32_t size = 256) {
        // size may be at most 256, the real length of this buffer; smaller values pretend that it
        // is shorter.
        char buffer[256];
        // Filled with 'x' so that a failed read that leaves the buffer alone comes out as "dirty".
        std::memset(buffer, 'x', sizeof buffer);
        const int32_t status = ProfileRead("KEZO.INI", key, buffer, size, 0, 0, 0);
        if (status == 0) return buffer;
        return "<" + std::to_string(status) + (buffer[0] == '\0' ? " empty>" : " dirty>");
    }

    std::string folder_;
};

TEST_F(ProfileTest, KeysAreReadFromTheirSection) {
    // [VORN] and [vorn] count as one section: Verbose is still found in the first part, while Name
    // comes from the second. Spaces around the equals sign are dropped, and 0x6 stays text.
    Write(folder_, "[VORN]\nVerbose = 0x6\nName=first\n[Other]\nVerbose=9\n[vorn]\nName=last\n");
    kzh_ProfileUseFolder(folder_.c_str());
    struct Case {
        const char *key;
        std::string value;
    };
    const Case cases[] = {
        {"VORN:Verbose", "0x6"},
        {"Other:Verbose", "9"},
        {"vorn:verbose", "0x6"},  // names compare without regard to case
        {"VORN:Name", "last"},    // a later duplicate counts
        {"VORN:Missing", "<10005 empty>"},
        {"Nowhere:Verbose", "<10005 empty>"},
        {"NoColon", "<10004 empty>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Read(c.key), c.value);
    }
}

TEST_F(ProfileTest, AMissingFileIsNotFound) {
    kzh_ProfileUseFolder(folder_.c_str());
    EXPECT_EQ(Read("VORN:Verbose"), "<10005 empty>");
}

TEST_F(ProfileTest, ATextThatDoesNotFitIsRefusedAndTheBufferEmptied) {
    Write(folder_, "[A]\nK=1234567\n");
    kzh_ProfileUseFolder(folder_.c_str());
    EXPECT_EQ(Read("A:K", 8), "1234567") << "seven characters and the NUL fit in 8";
    EXPECT_EQ(Read("A:K", 7), "<10010 empty>");
    char buffer[4];
    // Called directly, since Read always passes a real buffer. With size 0 there is no room even
    // for the NUL.
    EXPECT_EQ(ProfileRead("KEZO.INI", "A:K", buffer, 0, 0, 0, 0), KZ_ERR_PARAM);
    EXPECT_EQ(ProfileRead("KEZO.INI", "A:K", nullptr, 4, 0, 0, 0), KZ_ERR_PARAM);
}

TEST_F(ProfileTest, AValueTooLongForTheParserIsRefusedNotCut) {
    // The parser reads lines of up to about 200 characters; the lines after
    // a longer one still count.
    const std::string fits(150, 'f');
    const std::string too_long(300, 'x');
    // After stands right behind the long line to show that the rest of that line is skipped and
    // not read as a line of its own. Last has no newline.
    Write(folder_, "[A]\nFits=" + fits + "\nLong=" + too_long + "\nAfter=yes\nLast=" + fits);
    kzh_ProfileUseFolder(folder_.c_str());
    EXPECT_EQ(Read("A:Fits"), fits);
    EXPECT_EQ(Read("A:Long"), "<10010 empty>");
    EXPECT_EQ(Read("A:After"), "yes");
    EXPECT_EQ(Read("A:Last"), fits) << "a last line without its line end";
}

TEST_F(ProfileTest, InMemoryEntriesComeFirst) {
    Write(folder_, "[A]\nK=file\nOnlyFile=f\n");
    kzh_ProfileUseFolder(folder_.c_str());
    // Hides only this key of the file: OnlyFile is still read from disk, and after
    // kzh_ProfileClear the file's own K shows again.
    kzh_ProfileSet("A:K", "memory");
    kzh_ProfileSet("B:OnlyMemory", "m");
    EXPECT_EQ(Read("A:K"), "memory");
    EXPECT_EQ(Read("A:OnlyFile"), "f");
    EXPECT_EQ(Read("B:OnlyMemory"), "m");
    kzh_ProfileClear();
    EXPECT_EQ(Read("A:K"), "file");
}

TEST_F(ProfileTest, TheEnvironmentsFolderComesBeforeTheCurrentFolder) {
    const std::string env = folder_ + "/env";
    const std::string cwd = folder_ + "/cwd";
    Write(env, "[A]\nK=env\n");
    Write(cwd, "[A]\nK=cwd\nOnlyCwd=c\n");
    // The current folder and the environment belong to the whole process, so both are put back
    // before the test ends.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd);
    setenv("KEZO_PROFILE_DIR", env.c_str(), 1);
    EXPECT_EQ(Read("A:K"), "env");
    EXPECT_EQ(Read("A:OnlyCwd"), "c") << "a key missing in the first file is looked for in the next";
    unsetenv("KEZO_PROFILE_DIR");
    EXPECT_EQ(Read("A:K"), "cwd");
    // Left before TearDown, which deletes the folder that is current until here.
    std::filesystem::current_path(previous);
}

TEST_F(ProfileTest, OnlyPlainFileNamesAreRead) {
    char buffer[16];
    // Parent and absolute paths, a backslash, an empty name and the dot names. The test writes no
    // file, so the status has to come from the name itself and not from a failed search.
    for (const char *name : {"../KEZO.INI", "/etc/passwd", "a\\b", "", "..", "."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ProfileRead(name, "A:K", buffer, sizeof buffer, 0, 0, 0), KZ_ERR_BADNAME);
    }
    EXPECT_EQ(ProfileRead(nullptr, "A:K", buffer, sizeof buffer, 0, 0, 0), KZ_ERR_BADNAME);
}

}  // namespace
