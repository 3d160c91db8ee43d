// Error bases: providers of texts for ranges of 100 status codes, and the
// lookup that turns a status into its text. The stand-in's own range
// 10000..10099 is taken from the start.
#include <cstring>
#include <mutex>
#include <vector>

#include "entry.h"
#include "guard.h"
#include "kezo/harness.h"

namespace kezo {
namespace {

constexpr int32_t kBaseSpan = 100;

// One text per code of enum KzStatus, in order from KZ_ERR_BASE.
constexpr const char *kOwnTexts[] = {
    "KEZO: Error base",
    "KEZO: Failed",
    "KEZO: Operation or message not supported",
    "KEZO: Out of memory",
    "KEZO: Bad argument",
    "KEZO: Not found",
    "KEZO: Time-out",
    "KEZO: No such station",
    "KEZO: Station not reachable",
    "KEZO: Object in use",
    "KEZO: Size beyond the limit",
    "KEZO: Already exists",
    "KEZO: Application not running",
    "KEZO: Not a plain name",
    "KEZO: Data beyond the message size",
    "KEZO: Driver not open",
    "KEZO: Mutex taken again by its owner",
    "KEZO: Mutex not held by the caller",
};
// kzh_ErrorText indexes the table with only the enum's bounds checked, so a missing text would let
// it read past the end.
static_assert(sizeof kOwnTexts / sizeof kOwnTexts[0] == KZ_ERR_LAST - KZ_ERR_BASE + 1,
              "every status code has its text");

// Covers the 100 codes from base on. The provider is kept by pointer, so it must stay valid until
// ErrBaseRemove takes it out.
struct Base {
    const KzErrProvider *provider;
    int32_t base;
};

struct BaseList {
    std::mutex mutex;
    std::vector<Base> bases;
};

// Built on first use and never deleted, so a lookup made while the process exits still finds a
// live list and mutex.
BaseList &Bases() {
    static BaseList *list = new BaseList;
    return *list;
}

// True when the spans starting at a and b share a code. With b at 10000, 10099 overlaps while
// 10100 is free. Both sums must fit in int32_t, so ErrBaseAdd checks the upper limit before it
// calls this.
bool Overlaps(int32_t a, int32_t b) { return a < b + kBaseSpan && b < a + kBaseSpan; }

bool SameName(const KzErrProvider *provider, const char *name) {
    return std::strncmp(provider->Name, name, KZ_ERR_PROVIDER_NAME_SIZE) == 0;
}

}  // namespace
}  // namespace kezo

using namespace kezo;

extern "C" {

int32_t ErrBaseAdd(const KzErrProvider *Provider, int32_t Base) {
    KEZO_ENTER(KZ_OP_ERRBASE_ADD);
    return Guarded([&]() -> int32_t {
        if (Provider == nullptr || Provider->Text == nullptr) return KZ_ERR_PARAM;
        if (Base > INT32_MAX - kBaseSpan) return KZ_ERR_PARAM;
        if (Overlaps(Base, KZ_ERR_BASE)) return KZ_ERR_EXISTS;
        BaseList &list = Bases();
        std::lock_guard<std::mutex> lock(list.mutex);
        for (const auto &known : list.bases)
            if (Overlaps(Base, known.base)) return KZ_ERR_EXISTS;
        // The parameter Base hides the struct, hence the qualified name.
        list.bases.push_back(kezo::Base{Provider, Base});
        return 0;
    });
}

int32_t ErrBaseRemove(const char *ProviderName, uint32_t A) {
    KEZO_ENTER(KZ_OP_ERRBASE_REMOVE);
    return Guarded([&]() -> int32_t {
        (void)A;
        if (ProviderName == nullptr) return KZ_ERR_PARAM;
        BaseList &list = Bases();
        std::lock_guard<std::mutex> lock(list.mutex);
        // Adding does not compare names, so a provider registered at two bases needs two removals;
        // the earlier registration goes first.
        for (auto it = list.bases.begin(); it != list.bases.end(); ++it) {
            if (SameName(it->provider, ProviderName)) {
                list.bases.erase(it);
                return 0;
            }
        }
        return KZ_ERR_NOTFOUND;
    });
}

const char *kzh_ErrorText(int32_t Code) {
    // Code 10004 gives index 4. A code of the own range above KZ_ERR_LAST goes on to the list,
    // where no provider can cover it, and ends as null.
    if (Code >= KZ_ERR_BASE && Code <= KZ_ERR_LAST) return kOwnTexts[Code - KZ_ERR_BASE];
    BaseList &list = Bases();
    std::lock_guard<std::mutex> lock(list.mutex);
    // Ranges never overlap, so the first match decides, even when its provider has no text. Text
    // runs with the list locked and must not add or remove a base.
    for (const auto &known : list.bases) {
        if (Code < known.base || Code >= known.base + kBaseSpan) continue;
        const char *text = nullptr;
        if (known.provider->Text(Code, &text) == 0 && text != nullptr) return text;
        return nullptr;
    }
    return nullptr;
}

int kzh_ErrBaseRegistered(const char *ProviderName) {
    if (ProviderName == nullptr) return 0;
    BaseList &list = Bases();
    std::lock_guard<std::mutex> lock(list.mutex);
    for (const auto &known : list.bases)
        if (SameName(known.provider, ProviderName)) return 1;
    return 0;
}

}  // extern "C"
