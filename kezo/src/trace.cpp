// TracePrint: one call's text is formatted completely first and then written
// in one locked step, so texts from many threads never interleave. The text
// is written exactly as formatted; the optional decoration (time, station)
// is off by default.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "entry.h"
#include "clock.h"
#include "guard.h"
#include "kezo/harness.h"
#include "station.h"

namespace kezo {
namespace {

// The mutex guards the fields that change later; start stays fixed and is the zero point of the
// decoration's seconds.
struct TraceState {
    std::mutex mutex;
    FILE *file = nullptr;  // null: stderr
    KzTraceSink sink = nullptr;
    void *sink_context = nullptr;
    bool quiet = false;
    bool decorate = false;
    Clock::time_point start = Clock::now();

    TraceState() {
        // If the file cannot be opened, file stays null and the output goes to stderr.
        if (const char *path = std::getenv("KEZO_TRACE_FILE"); path != nullptr && *path != '\0')
            file = std::fopen(path, "a");
    }
};

// Leaked on purpose: workers may trace while the process exits.
TraceState &Trace() {
    static TraceState *state = new TraceState;
    return *state;
}

// Formats into a stack buffer, or into the heap when the text is longer.
class Formatted {
public:
    Formatted() = default;
    Formatted(const Formatted &) = delete;
    Formatted &operator=(const Formatted &) = delete;

    __attribute__((format(printf, 2, 0))) void Format(const char *format, va_list args) {
        va_list again;
        // The first vsnprintf uses up args, so a second pass over a long text needs its own copy.
        va_copy(again, args);
        // The result is the full length without the NUL, even when cut off: 1023 fits the stack
        // buffer, 1024 takes the heap path with 1025 bytes.
        const int needed = std::vsnprintf(stack_, sizeof stack_, format, args);
        if (needed < 0) {
            length_ = 0;
        } else if (static_cast<size_t>(needed) < sizeof stack_) {
            length_ = static_cast<size_t>(needed);
        } else {
            heap_.resize(static_cast<size_t>(needed) + 1);
            std::vsnprintf(heap_.data(), heap_.size(), format, again);
            length_ = static_cast<size_t>(needed);
        }
        va_end(again);
    }
    const char *Text() const { return heap_.empty() ? stack_ : heap_.data(); }
    size_t Length() const { return length_; }

private:
    char stack_[1024];
    std::string heap_;
    size_t length_ = 0;
};

// The caller holds state.mutex, and the sink runs under it: a sink that calls TracePrint or a
// kzh_Trace function would lock the same non-recursive mutex again.
void Write(TraceState &state, const char *text, size_t length) {
    if (!state.quiet) {
        FILE *out = state.file != nullptr ? state.file : stderr;
        std::fwrite(text, 1, length, out);
        std::fflush(out);
    }
    if (state.sink != nullptr) state.sink(state.sink_context, text, static_cast<uint32_t>(length));
}

}  // namespace
}  // namespace kezo

using namespace kezo;

extern "C" {

int32_t TracePrint(uint32_t Flag, const char *Format, ...) {
    KEZO_ENTER(KZ_OP_TRACE_PRINT);
    if (Format == nullptr) return KZ_ERR_PARAM;
    // Only bit 0 counts: Flag 3 prints, Flag 2 returns 0 without output. A null Format is refused
    // before this, whatever the flag.
    if ((Flag & 1u) == 0) return 0;
    va_list args;
    va_start(args, Format);
    const int32_t status = Guarded([&]() -> int32_t {
        // Formatting comes before the lock, so a long text does not hold up other threads.
        Formatted text;
        text.Format(Format, args);
        TraceState &state = Trace();
        char decoration[48];
        size_t decoration_length = 0;
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.decorate) {
            const double seconds =
                std::chrono::duration<double>(Clock::now() - state.start).count();
            // After 1.5 seconds on node 10 this gives "[  1.500000 st0A] ".
            const int n = std::snprintf(decoration, sizeof decoration, "[%10.6f st%02X] ", seconds,
                                        CurrentStation()->node);
            decoration_length = n > 0 ? static_cast<size_t>(n) : 0;
        }
        // The decoration goes to the file or stderr but never to the sink, which gets the bare
        // text. Write's flush covers both parts.
        if (decoration_length != 0 && !state.quiet) {
            FILE *out = state.file != nullptr ? state.file : stderr;
            std::fwrite(decoration, 1, decoration_length, out);
        }
        Write(state, text.Text(), text.Length());
        return 0;
    });
    va_end(args);
    return status;
}

// A null Sink ends the capture and also clears quiet, so normal output resumes. Once this returns,
// the previous sink is not called again, because calls to it happen under the same lock.
void kzh_TraceCapture(KzTraceSink Sink, void *Context, int Quiet) {
    GuardedVoid([&] {
        TraceState &state = Trace();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.sink = Sink;
        state.sink_context = Sink != nullptr ? Context : nullptr;
        state.quiet = Sink != nullptr && Quiet != 0;
    });
}

int32_t kzh_TraceToFile(const char *Path) {
    return Guarded([&]() -> int32_t {
        TraceState &state = Trace();
        FILE *opened = nullptr;
        // The new file is opened before the old one is given up, so a failure leaves tracing as it
        // was. A null Path goes back to stderr.
        if (Path != nullptr) {
            opened = std::fopen(Path, "a");
            if (opened == nullptr) return KZ_ERR_FAILED;
        }
        std::lock_guard<std::mutex> lock(state.mutex);
        // Closing under the lock keeps a concurrent TracePrint from writing to a closed file.
        if (state.file != nullptr) std::fclose(state.file);
        state.file = opened;
        return 0;
    });
}

void kzh_TraceDecorate(int On) {
    TraceState &state = Trace();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.decorate = On != 0;
}

}  // extern "C"
