// log.h - the demo's readable log. Lines come from the main thread and from
// the application's callback on the framework's worker; one line is never
// cut by another.
#pragma once

#include <cstddef>
#include <string>

namespace vorn::tool {

void LogLine(const std::string &line);

}  // namespace vorn::tool

namespace vorn::tool {

// Writes text as it is (the framework's trace lines bring their own line
// breaks), under the same lock as LogLine.
void LogRaw(const char *text, size_t length);

}  // namespace vorn::tool
