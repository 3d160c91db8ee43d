// The emulator's status texts, handed to the framework as the text provider
// of the base 26000 so that any host shows them through its error lookup.
#include "status.h"

#include <mutex>

#include "kezo/kezo.h"
#include "vornapf/vornapf.h"

namespace vornapf {
namespace {

// Maps the emulator's and the terminal's status codes to fixed texts and lends them to the
// framework's error lookup. StatusText searches the table, and ProviderText wraps it in the
// callback form that kProvider carries. ErrorBaseAcquire and ErrorBaseRelease count users under
// one mutex, so the provider is registered while at least one user remains; each Acquire needs its
// own Release.
struct CodeText {
    int32_t code;
    const char *text;
};

constexpr CodeText kTexts[] = {
    {VORNAPF_ERR_BASE, "VORNAPF: Error base"},
    {VORNAPF_ERR_ATR_LENGTH, "VORNAPF: ATR longer than 33 bytes"},
    {VORNAPF_ERR_PARAM, "VORNAPF: parameter value not known to the method"},
    {VORNAPF_ERR_CFG_RANGE, "VORNAPF: configuration value out of range"},
    {VORNAPF_ERR_NO_COMMAND, "VORNAPF: no command waits for the application"},
    {VORNAPF_ERR_STATE, "VORNAPF: not allowed in the card's present phase"},
    {VORNAPF_ERR_NOT_POWERED, "VORNAPF: the card is not powered"},
    {VORNAPF_ERR_EVENT_PATH, "VORNAPF: event path malformed or not reachable"},
    {VORNAPF_ERR_SYSCFG_KIND, "VORNAPF: SysCfg kind not known to the emulator"},
    {VORNAPF_ERR_LENGTH, "VORNAPF: more bytes than one transfer carries"},
    {VORNAPF_ERR_TIMED_OUT, "VORNAPF: command already answered by the time-out"},
    {VORNAPF_ERR_NOT_RUNNING, "VORNAPF: emulator application not running"},
    {VORNAPF_ERR_RUNNING, "VORNAPF: emulator application already running in this process"},
    {VTERM_ERR_TIMEOUT, "VORNAPF terminal: the card did not answer within the waiting time"},
    {VTERM_ERR_NOT_POWERED, "VORNAPF terminal: the card is not powered"},
    {VTERM_ERR_PROTOCOL, "VORNAPF terminal: byte not allowed by T=0 here"},
    {VTERM_ERR_PARAM, "VORNAPF terminal: bad argument"},
    {VTERM_ERR_NO_CARD, "VORNAPF terminal: no emulator runs on that station"},
    {VTERM_ERR_BUSY, "VORNAPF terminal: a terminal already holds the card"},
    {VORNAPF_ERR_CAPTURE, "VORNAPF: the capture file cannot be written"},
    {VTERM_ERR_ADDRESS, "VORNAPF PC/SC port: host or port of the reader driver not usable"},
};

int32_t ProviderText(int32_t code, const char **text) {
    // On an unknown code the result is 1 and *text is left as it was.
    const char *found = StatusText(code);
    if (found == nullptr) return 1;
    *text = found;
    return 0;
}

constexpr KzErrProvider kProvider = {0, ProviderText, "VORNAPF"};

std::mutex g_base_mutex;
unsigned g_base_users = 0;

}  // namespace

// The texts are string literals, so the returned pointer stays valid and the caller must not free
// it. A new code needs a row in kTexts, or it yields null here.
const char *StatusText(int32_t code) {
    for (const auto &entry : kTexts) {
        if (entry.code == code) return entry.text;
    }
    return nullptr;
}

void ErrorBaseAcquire() {
    std::lock_guard lock(g_base_mutex);
    // The old count is tested: two Acquires take it from 0 to 2, and only the first registers. The
    // call is made under the lock, so a concurrent Release cannot remove the base in between.
    if (g_base_users++ == 0) ErrBaseAdd(&kProvider, VORNAPF_ERR_BASE);
}

void ErrorBaseRelease() {
    std::lock_guard lock(g_base_mutex);
    // A Release without an Acquire is ignored; the unsigned count would otherwise wrap round and
    // the base would not be added again.
    if (g_base_users == 0) return;
    // The new count is tested: from 2 the first Release leaves 1 and keeps the base, the second
    // reaches 0 and removes it.
    if (--g_base_users == 0) ErrBaseRemove(kProvider.Name, 0);
}

}  // namespace vornapf
