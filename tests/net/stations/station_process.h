// station_process.h - a `vorn station` in a process of its own, started by a
// test in a folder of its own (its KEZO.INI, its log) and stopped by the test:
// by its pid, never by name.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn::testing {

class StationProcess {
public:
    StationProcess() = default;
    ~StationProcess();
    StationProcess(const StationProcess &) = delete;
    StationProcess &operator=(const StationProcess &) = delete;

    // Runs the tool with arguments in folder; waits until it says on which
    // port it listens. False when it ended or said nothing in time. The
    // station has a process group of its own and is sent SIGTERM when the
    // thread that started it ends, so start it from the test's own thread.
    // A prefix runs the tool through another command (which must exec it,
    // as `ip netns exec NAME` does), so that the pid stays the tool's.
    bool Start(const std::string &folder, const std::vector<std::string> &arguments,
               const std::vector<std::string> &prefix = {});
    uint16_t Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    void Signal(int signal) const;
    // SIGSTOP, and waits until the system shows the process stopped.
    bool Pause() const;
    // Waits for the end (SIGKILL after the limit); the exit status, or 128 +
    // the signal that ended it, or -1.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // What it wrote to stdout and stderr so far.
    std::string Output() const;
    std::string Log() const;
    // Waits until the log holds text.
    bool WaitForLog(const std::string &text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string folder_;
    mutable std::string output_;
    uint16_t port_ = 0;
};

// Runs the tool to its end in folder; exit status and what it printed.
struct ToolRun {
    int exit = -1;
    std::string output;
};
ToolRun RunTool(const std::string &folder, const std::vector<std::string> &arguments,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace vorn::testing
