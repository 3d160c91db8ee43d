/*
 * Pairs the text lookup for one error code with the provider's name for removal.
 */
#include "local/error_base.h"

#include "vorn/vorn.h"

namespace vorn::local {

int32_t ErrBaseText(int32_t code, const char **text) {
    if (code != VORN_ERR_BASE) return 1;
    *text = "VORN: Error base";
    return 0;
}

const KzErrProvider ErrBaseProvider = {0, ErrBaseText, "VORN"};

}  // namespace vorn::local
