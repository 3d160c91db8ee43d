// station_child.h - a `vorn station` process for the benchmarks across
// processes (VORN_TOOL_PATH, VORNAPF_APP_FOLDER): started in a folder of its
// own, which holds its KEZO.INI and the station.log it writes, serving the
// built emulator's applications; stopped by the benchmark, by its pid.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace bench {

struct StationChild {
    pid_t pid = -1;
    uint16_t port = 0;  // 0 when it never said where it listens
};

// Reads what the station prints until it names its port; 0 when it ended
// first.
inline uint16_t ListeningPort(int fd) {
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    const std::regex listening("listening on port ([0-9]+)");
    std::smatch match;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
        if (std::regex_search(text, match, listening)) return static_cast<uint16_t>(std::stoi(match[1]));
    }
    return 0;
}

// Starts the station in folder and waits until it listens.
inline StationChild StartStation(const std::string &folder) {
    StationChild station;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return station;
    station.pid = ::fork();
    if (station.pid == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        ::dup2(out[1], 1);
        const int log = ::open("station.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(log, 2);
        ::execl(VORN_TOOL_PATH, VORN_TOOL_PATH, "station", "--apps", VORNAPF_APP_FOLDER, nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    station.port = ListeningPort(out[0]);
    ::close(out[0]);
    return station;
}

// SIGTERM to every station that started, then waits for each to end.
inline void StopStations(const std::vector<StationChild> &stations) {
    for (const StationChild &station : stations) {
        if (station.pid > 0) ::kill(station.pid, SIGTERM);
    }
    for (const StationChild &station : stations) {
        if (station.pid > 0) ::waitpid(station.pid, nullptr, 0);
    }
}

}  // namespace bench
