// ProfileRead. The file is looked for in the folder that kzh_ProfileUseFolder
// set; otherwise in the folder named by KEZO_PROFILE_DIR, then in the current
// folder. Entries set with kzh_ProfileSet come first, for any file. Section
// and key names compare without regard to case, as INI files are written by
// hand. The file itself is read by the platform's INI reader
// (platform/profile_file.h); a value it could read only cut is refused with
// KZ_ERR_TOOLARGE rather than handed out cut.
#include "profile.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "entry.h"
#include "guard.h"
#include "kezo/harness.h"
#include "plain_name.h"
#include "platform/profile_file.h"

namespace kezo {
namespace {

std::string Lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

struct ProfileState {
    std::mutex mutex;
    std::optional<std::string> folder;
    std::map<std::string, std::string> entries;  // by lower-case "section:name"
};

ProfileState &Profile() {
    static ProfileState *state = new ProfileState;
    return *state;
}

}  // namespace

std::optional<std::string> ProfileLookup(const char *file, const char *key, int32_t *status) {
    *status = 0;
    if (!IsPlainName(file)) {
        *status = KZ_ERR_BADNAME;
        return std::nullopt;
    }
    const char *colon = key != nullptr ? std::strchr(key, ':') : nullptr;
    if (colon == nullptr) {
        *status = KZ_ERR_PARAM;
        return std::nullopt;
    }
    const std::string section(key, colon);
    const std::string name(colon + 1);

    ProfileState &state = Profile();
    std::optional<std::string> folder;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        auto it = state.entries.find(Lower(key));
        if (it != state.entries.end()) return it->second;
        folder = state.folder;
    }
    bool cut = false;
    std::optional<std::string> value;
    if (folder) {
        value = platform::ProfileFileValue(*folder + "/" + file, section, name, &cut);
    } else {
        if (const char *dir = std::getenv("KEZO_PROFILE_DIR"); dir != nullptr && *dir != '\0')
            value = platform::ProfileFileValue(std::string(dir) + "/" + file, section, name, &cut);
        if (!value) value = platform::ProfileFileValue(file, section, name, &cut);
    }
    if (cut) {
        *status = KZ_ERR_TOOLARGE;
        return std::nullopt;
    }
    return value;
}

}  // namespace kezo

using namespace kezo;

extern "C" {

int32_t ProfileRead(const char *File, const char *Key, char *Buffer, uint32_t Size, uint32_t A,
                    uint32_t B, uint32_t C) {
    KEZO_ENTER(KZ_OP_PROFILE_READ);
    return Guarded([&]() -> int32_t {
        (void)A, (void)B, (void)C;
        if (Buffer == nullptr || Size == 0) return KZ_ERR_PARAM;
        Buffer[0] = '\0';
        int32_t status = 0;
        const std::optional<std::string> value = ProfileLookup(File, Key, &status);
        if (status != 0) return status;
        if (!value) return KZ_ERR_NOTFOUND;
        if (value->size() > Size - 1) return KZ_ERR_TOOLARGE;
        std::memcpy(Buffer, value->c_str(), value->size() + 1);
        return 0;
    });
}

void kzh_ProfileUseFolder(const char *Folder) {
    GuardedVoid([&] {
        ProfileState &state = Profile();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (Folder != nullptr)
            state.folder = Folder;
        else
            state.folder.reset();
    });
}

void kzh_ProfileSet(const char *Key, const char *Value) {
    GuardedVoid([&] {
        if (Key == nullptr || Value == nullptr) return;
        ProfileState &state = Profile();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.entries[Lower(Key)] = Value;
    });
}

void kzh_ProfileClear(void) {
    GuardedVoid([&] {
        ProfileState &state = Profile();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.entries.clear();
    });
}

}  // extern "C"
