#include "log.h"

#include <cstdio>
#include <mutex>

namespace vorn::tool {

namespace {
std::mutex g_log_mutex;
// Trace texts end where the next one begins; a log line starts on its own.
bool g_at_line_start = true;
}  // namespace

void LogRaw(const char *text, size_t length) {
    std::lock_guard lock(g_log_mutex);
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
    if (length != 0) g_at_line_start = text[length - 1] == '\n';
}

void LogLine(const std::string &line) {
    std::lock_guard lock(g_log_mutex);
    if (!g_at_line_start) std::fputc('\n', stdout);
    g_at_line_start = true;
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace vorn::tool
