#include "status_text.h"

#include "kezo/harness.h"
#include "vorn/vorn.h"

namespace vorn::tool {
namespace {

// Every code of the library's table in vorn.h, by the name an application
// sees there. The library registers a text for its base only, and only while
// it is started; the framework's texts, where it has them, come first.
struct CodeName {
    int32_t code;
    const char *name;
};
constexpr CodeName kLibraryNames[] = {
    {ST_BAD_TYPE, "ST_BAD_TYPE: message type not known"},
    {ST_BAD_LENGTH, "ST_BAD_LENGTH: message shorter than its type or its data outside it"},
    {ST_TOO_SMALL, "ST_TOO_SMALL: reply or room too small"},
    {SYS_ERR_BASE, "SYS_ERR_BASE: the framework's generic error base"},
    {SYS_ERR_NOTSUPPORTED, "SYS_ERR_NOTSUPPORTED: null handle, empty method slot or unsupported message"},
    {SYS_ERR_INUSE, "SYS_ERR_INUSE: object still referenced, or a delivery still running"},
    {VORN_ERR_BASE, "VORN_ERR_BASE: VORN: Error base"},
    {VORN_ERR_PARAM, "VORN_ERR_PARAM: bad argument"},
    {VORN_ERR_NOLINK, "VORN_ERR_NOLINK: no emulator link is open"},
};

}  // namespace

std::string Describe(int32_t status) {
    std::string text = std::to_string(status);
    if (status == 0) return text + " (ok)";
    const char *found = kzh_ErrorText(status);
    if (found == nullptr) {
        for (const auto &entry : kLibraryNames) {
            if (entry.code == status) found = entry.name;
        }
    }
    return text + " (" + (found != nullptr ? found : "no text registered") + ")";
}

}  // namespace vorn::tool
