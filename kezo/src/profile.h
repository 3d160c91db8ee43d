// profile.h - reading the framework's profile files ("KEZO.INI").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kezo {

// The value of key "Section:Name" in the profile file, in-memory entries
// first; nullopt when neither has it. KZ_ERR_BADNAME and KZ_ERR_PARAM are
// reported through status.
std::optional<std::string> ProfileLookup(const char *file, const char *key, int32_t *status);

}  // namespace kezo
