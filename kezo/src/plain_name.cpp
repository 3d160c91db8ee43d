#include "plain_name.h"

#include <cstring>

namespace kezo {

bool IsPlainName(const char *name) {
    if (name == nullptr) return false;
    // Bounded: a name without its NUL within the limit is not read further.
    const size_t length = strnlen(name, kMaxPlainName + 1);
    if (length == 0 || length > kMaxPlainName) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::strpbrk(name, "/\\") == nullptr;
}

}  // namespace kezo
