#include "station_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace vorn::testing {
namespace {

using Clock = std::chrono::steady_clock;

pid_t Spawn(const std::string &folder, const std::vector<std::string> &arguments, int out, int err,
            const std::vector<std::string> &prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back(VORN_TOOL_PATH);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char *> raw;
    for (auto &a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A process group of its own: a test stops a station (Pause), and a
        // stopped process whose group becomes orphaned (the shell job or
        // the ctest group it was born into losing its last link to the
        // session, while this test runs on) gets SIGHUP from the kernel,
        // as does a terminal's foreground group when the terminal goes.
        // What ends it is the test: by its pid, or SIGTERM when the thread
        // that started it ends without stopping it (the test interrupted,
        // say), which the signals to its old group used to see to.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    return pid;
}

// Reads what is there (and waits up to `wait` for more).
void Drain(int fd, std::string *into, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    char buffer[4096];
    while (::poll(&p, 1, static_cast<int>(wait.count())) > 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        into->append(buffer, static_cast<size_t>(n));
        wait = std::chrono::milliseconds(0);
    }
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

StationProcess::~StationProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
}

bool StationProcess::Start(const std::string &folder, const std::vector<std::string> &arguments,
                           const std::vector<std::string> &prefix) {
    folder_ = folder;
    output_.clear();
    port_ = 0;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    const int err = ::open((folder + "/station.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_ = Spawn(folder, arguments, pipe_fds[1], err, prefix);
    ::close(pipe_fds[1]);
    ::close(err);
    if (out_ >= 0) ::close(out_);
    out_ = pipe_fds[0];
    const std::regex listening("listening on port ([0-9]+)");
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        Drain(out_, &output_, std::chrono::milliseconds(100));
        std::smatch match;
        if (std::regex_search(output_, match, listening)) {
            port_ = static_cast<uint16_t>(std::stoi(match[1]));
            return true;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
    }
    return false;
}

void StationProcess::Signal(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);
}

bool StationProcess::Pause() const {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGSTOP);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        // The state is the field after the command name in parentheses.
        const std::string stat = ReadFile("/proc/" + std::to_string(pid_) + "/stat");
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'T' || stat[close + 2] == 't'))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

int StationProcess::Wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    Drain(out_, &output_, std::chrono::milliseconds(0));
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::string StationProcess::Output() const {
    if (out_ >= 0) Drain(out_, &output_, std::chrono::milliseconds(0));
    return output_;
}

std::string StationProcess::Log() const { return ReadFile(folder_ + "/station.log"); }

bool StationProcess::WaitForLog(const std::string &text, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (Log().find(text) == std::string::npos) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

ToolRun RunTool(const std::string &folder, const std::vector<std::string> &arguments,
                std::chrono::milliseconds limit) {
    ToolRun run;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
    const pid_t pid = Spawn(folder, arguments, pipe_fds[1], pipe_fds[1]);
    ::close(pipe_fds[1]);
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (true) {
        Drain(pipe_fds[0], &run.output, std::chrono::milliseconds(50));
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
    }
    Drain(pipe_fds[0], &run.output, std::chrono::milliseconds(0));
    ::close(pipe_fds[0]);
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace vorn::testing
