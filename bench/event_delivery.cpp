// Event delivery on the direct road, vorn_SysCB on a local driver, against a
// bare loop that does the least a delivery must: take a framework mutex, copy
// the event, call the callback through a pointer, give the mutex back. Both
// run in the same process on the same sizes; the ratio is printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "framework/release.h"
#include "kezo/harness.h"
#include "local/callback.h"
#include "local/local_driver.h"
#include "plugin/plugin.h"

namespace {

const int64_t kSizes[] = {16, 256, 4096};
constexpr size_t kPage = 4096;

uint8_t *AlignUp(uint8_t *p, size_t alignment) {
    const auto address = reinterpret_cast<uintptr_t>(p);
    return p + (alignment - address % alignment) % alignment;
}

int32_t Consume(DrvRecord *, const uint8_t *data, uint32_t length, void *param) {
    *static_cast<uint32_t *>(param) += data[length - 1];
    return 0;
}

void Bare(benchmark::State &state) {
    const auto size = static_cast<uint32_t>(state.range(0));
    // Source and destination sit half a page apart in one block. Two vectors
    // allocated one after the other would put the destination 16 bytes past
    // the source modulo a page, where a string copy on some processors runs
    // ten times slower than usual, and the bare loop would be a straw man.
    std::vector<uint8_t> block(2 * kPage + 2 * size + kPage / 2);
    uint8_t *event = AlignUp(block.data(), kPage);
    uint8_t *buffer = event + ((size + kPage - 1) / kPage) * kPage + kPage / 2;
    std::memset(event, 0x5A, size);
    KzMutex lock;
    MutexInit(&lock, 0);
    VornCallBack volatile fct = Consume;
    uint32_t sum = 0;
    for (auto _ : state) {
        MutexTake(&lock, 0, 2000);
        std::memcpy(buffer, event, size);
        fct(nullptr, buffer, size, &sum);
        MutexGive(&lock);
    }
    benchmark::DoNotOptimize(sum);
    MutexDelete(&lock);
    state.SetBytesProcessed(state.iterations() * size);
}

void SysCB(benchmark::State &state) {
    const auto size = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> block(2 * kPage + size);
    ClassRecord cls{};
    cls.TransportName = "";
    DrvRecord *driver = nullptr;
    if (vorn::local::LocalDrvNew(&cls, &driver, 0, 0, "B", 0) != 0) {
        state.SkipWithError("DrvNew failed");
        return;
    }
    uint32_t sum = 0;
    uint8_t form[vorn::kInstallFormSize];
    vorn::BuildInstallForm(form, Consume, &sum);
    uint32_t room = 0;
    if (vorn_SysCfg(driver, sizeof form, form, &room, nullptr) != 0) {
        vorn::Release(driver);
        state.SkipWithError("installing the callback failed");
        return;
    }
    // The first delivery makes the driver's event buffer for this size; the
    // event is then placed half a page from it, as the bare loop's copy is.
    int32_t failed = vorn_SysCB(driver, size, block.data());
    const auto *local = reinterpret_cast<const LocalDrvRecord *>(driver);
    const auto buffer_offset = reinterpret_cast<uintptr_t>(local->EventBuffer) % kPage;
    uint8_t *event = AlignUp(block.data(), kPage) + (buffer_offset + kPage / 2) % kPage;
    std::memset(event, 0x5A, size);
    sum = 0;
    // A refused delivery returns early and would time only its refusal: every
    // status is checked, and every event must have reached the callback.
    for (auto _ : state) {
        failed |= vorn_SysCB(driver, size, event);
    }
    vorn::Release(driver);
    const auto expected = static_cast<uint32_t>(state.iterations() * event[size - 1]);
    if (failed != 0 || sum != expected) {
        state.SkipWithError("a delivery failed or did not reach the callback");
        return;
    }
    state.SetBytesProcessed(state.iterations() * size);
}

BENCHMARK(Bare)->ArgName("bytes")->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2]);
BENCHMARK(SysCB)->ArgName("bytes")->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2]);

// Keeps the time per iteration of every run, to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                ns_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        std::printf("\nvorn_SysCB against the bare loop (target at most 1.3x):\n");
        for (int64_t size : kSizes) {
            const std::string suffix = "/bytes:" + std::to_string(size);
            const auto bare = ns_.find("Bare" + suffix);
            const auto syscb = ns_.find("SysCB" + suffix);
            if (bare == ns_.end() || syscb == ns_.end() || bare->second <= 0) continue;
            std::printf("  %5lld bytes: %7.1f ns against %7.1f ns = %.2fx\n",
                        static_cast<long long>(size), syscb->second, bare->second,
                        syscb->second / bare->second);
        }
    }

private:
    std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The destroy handler of the local driver knows the destroy code from here.
    vorn::SysConfigSnapshot();
    // Each run creates a driver, whose banner would interleave with the table.
    kzh_TraceCapture([](void *, const char *, uint32_t) {}, nullptr, 1);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    kzh_TraceCapture(nullptr, nullptr, 0);
    benchmark::Shutdown();
    return 0;
}
