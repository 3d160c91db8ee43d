// The C example runs as any user would run it: it must succeed with the
// library and report its exchange, and fail visibly without it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// The status stays -1 when the program could not be started or was ended by a signal, which no
// normal exit can give.
struct ProgramRun {
    int exit_status = -1;
    std::string output;
};

ProgramRun RunExample(const std::string &library) {
    ProgramRun run;
    // The quotes keep paths with spaces in one piece, and the redirection is needed because popen
    // hands over standard output only.
    const std::string command = "'" + std::string(VORN_EXAMPLE_SESSION) + "' '" + library + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[512];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) != 0) run.output.append(buffer, got);
    const int status = pclose(pipe);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ExampleSession, AnswersTheTerminalThroughThePublicInterface) {
    const ProgramRun run = RunExample(VORN_LIBRARY_PATH);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_NE(run.output.find("header 80 CA 9F 36 05"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("4 bytes of command data"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("example: PASS"), std::string::npos) << run.output;
}

TEST(ExampleSession, FailsWithoutTheLibrary) {
    const ProgramRun run = RunExample("no-such-library.so");
    // Exactly 1 is expected, not just a failure: a shell that cannot find the program answers 127,
    // which must not pass for the example's own report.
    EXPECT_EQ(run.exit_status, 1) << run.output;
    EXPECT_NE(run.output.find("plug-in loaded               FAILED"), std::string::npos) << run.output;
}

}  // namespace
