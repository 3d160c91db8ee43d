// `vorn credentials` as a user runs it: the authority, then a station, the
// KEZO.INI lines it prints, and its refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace {

// Runs the built tool through a shell and judges each run by its exit status and its output. Each
// test gets a fresh temporary folder, removed afterwards, so the first test can make an authority
// in ca, sign a station into st with it, and repeat the station command to see it refused. The
// authority has to come first, since the station command signs with it. An exit of -1 means that
// the pipe could not be opened or the command did not end normally.
struct ToolRun {
    int exit = -1;
    std::string output;
};

ToolRun Vorn(const std::string &arguments) {
    ToolRun run;
    // popen reads only the standard output, so 2>&1 is what brings refusals written to stderr into
    // the string. The shell splits the command at spaces, so paths passed in must hold none.
    FILE *pipe = ::popen((std::string(VORN_TOOL_PATH) + " " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[512];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class CredentialsCli : public ::testing::Test {
protected:
    void SetUp() override { folder_ = vorn::testing::MakeTempFolder("vorn-cli-creds"); }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string folder_;
};

TEST_F(CredentialsCli, MakesAuthorityThenStationAndPrintsItsProfile) {
    const ToolRun authority = Vorn("credentials authority " + folder_ + "/ca");
    EXPECT_EQ(authority.exit, 0) << authority.output;
    const ToolRun station = Vorn("credentials station 12 " + folder_ + "/st --authority " + folder_ + "/ca");
    EXPECT_EQ(station.exit, 0) << station.output;
    EXPECT_NE(station.output.find("Node=12"), std::string::npos) << station.output;
    EXPECT_NE(station.output.find("Key=" + folder_ + "/st/station-12.key"), std::string::npos);
    EXPECT_EQ(station.output.find("PRIVATE KEY"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat((folder_ + "/st/station-12.key").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions to
    // compare exactly.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((folder_ + "/st").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const ToolRun again = Vorn("credentials station 12 " + folder_ + "/st --authority " + folder_ + "/ca");
    EXPECT_EQ(again.exit, 1);
    EXPECT_NE(again.output.find("exists already"), std::string::npos) << again.output;
}

TEST_F(CredentialsCli, RefusesANodeOutOfRangeAndAMissingAuthority) {
    EXPECT_NE(Vorn("credentials station 0 " + folder_ + " --authority " + folder_).exit, 0);
    const ToolRun missing = Vorn("credentials station 3 " + folder_ + " --authority " + folder_ + "/none");
    EXPECT_EQ(missing.exit, 1);
    EXPECT_NE(missing.output.find("authority.key"), std::string::npos) << missing.output;
}

}  // namespace
