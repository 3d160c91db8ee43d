// profile_file.h - reading one value of an INI file.
#pragma once

#include <optional>
#include <string>

namespace kezo::platform {

// The value of key name in section of the INI file at path; nullopt when the
// file cannot be opened or does not hold the key. Section and key names
// compare without regard to case. *cut is set when the value came from a
// line too long for the reader to take whole, so that a caller can refuse it
// rather than hand it out cut.
std::optional<std::string> ProfileFileValue(const std::string &path, const std::string &section,
                                            const std::string &name, bool *cut);

}  // namespace kezo::platform
