// profile.h - reading the framework's profile files ("KEZO.INI").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kezo {

// The value of key "Section:Name" in the profile file, in-memory entries
// first; nullopt when neither has it. KZ_ERR_BADNAME, KZ_ERR_PARAM and
// KZ_ERR_TOOLARGE (a value on a line too long to read whole) are reported
// through status.
std::optional<std::string> ProfileLookup(const char *file, const char *key, int32_t *status);

}  // namespace kezo
