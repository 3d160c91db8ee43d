// The binding's overhead: a method's round trip called from Python
// (vorn.Link through the extension module) against the same call from C on
// the same link, in the same run. The link, the stations and the emulator are
// those a Python user sets up (vorn.Stations, vorn.Link); the C calls go to
// the very libvorn.so the module runs with, through the handle it opened.
//
// The round trip itself mostly waits for the emulator station's worker, whose
// wake-up changes with the load of the machine; so the two are measured in
// short alternating slices (C calls, then a plain Python loop calling the bound
// method), many to a round, and each round compares their sums. The counters
// are medians over the rounds: "ratio" is Python's round trip over C's,
// "overhead_us" the difference per call.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pybind11/embed.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "vorn/vorn.h"
#include "vornapf/vornapf.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSlice = 100;
constexpr int kSlicesPerRound = 20;
constexpr int kRounds = 15;

double Median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                     values.end());
    return values[values.size() / 2];
}

// The Python side: the stations, an open link, and for each method a
// function that calls it n times in a Python loop.
struct PythonSide {
    py::object stations;
    py::object link;
    py::dict scope;
    DrvRecord *handle = nullptr;
};

PythonSide &Python() {
    static PythonSide *side = [] {
        auto *made = new PythonSide;
        py::module_::import("sys").attr("path").attr("insert")(0, VORN_PYTHON_DIR);
        py::module_ vorn = py::module_::import("vorn");
        made->stations = vorn.attr("Stations")("emulator_station"_a = 5);
        made->link = vorn.attr("Link")("station"_a = 5);
        made->handle = reinterpret_cast<DrvRecord *>(made->link.attr("handle").cast<uintptr_t>());
        made->scope["link"] = made->link;
        made->scope["vorn"] = vorn;
        py::exec(R"(
atr = bytes.fromhex("3B021450")
keep = [vorn.CFG_KEEP] * vorn.CFG_WORDS
def sys_info_get(n, f=link.sys_info_get):
    for _ in range(n): f()
def atr_set(n, f=link.atr_set, atr=atr):
    for _ in range(n): f(0, atr)
def cfg(n, f=link.cfg, keep=keep):
    for _ in range(n): f(keep)
)",
                 made->scope);
        // The C calls must reach the library the module opened the link with.
        Dl_info own{};
        dladdr(reinterpret_cast<void *>(&vorn_New), &own);
        const std::string loaded = made->stations.attr("library").cast<std::string>();
        if (own.dli_fname == nullptr || loaded != own.dli_fname) {
            std::fprintf(stderr, "the benchmark and the module use different libraries: %s, %s\n",
                         own.dli_fname ? own.dli_fname : "?", loaded.c_str());
            std::abort();
        }
        return made;
    }();
    return *side;
}

// One method, both ways: `c` makes one call from C, `python` names the
// Python loop of the same call.
template <typename CCall>
void Compare(benchmark::State &state, const char *python, CCall c) {
    PythonSide &side = Python();
    py::object loop = side.scope[python];
    std::vector<double> c_us, py_us, ratio, overhead;
    for (auto _ : state) {
        std::chrono::duration<double, std::micro> c_took{0}, py_took{0};
        for (int slice = 0; slice < kSlicesPerRound; ++slice) {
            const auto c_start = Clock::now();
            for (int i = 0; i < kSlice; ++i) {
                if (c(side.handle) != 0) state.SkipWithError("the C call failed");
            }
            const auto py_start = Clock::now();
            loop(kSlice);
            const auto py_end = Clock::now();
            c_took += py_start - c_start;
            py_took += py_end - py_start;
        }
        constexpr double kCalls = double{kSlice} * kSlicesPerRound;
        c_us.push_back(c_took.count() / kCalls);
        py_us.push_back(py_took.count() / kCalls);
        ratio.push_back(py_took.count() / c_took.count());
        overhead.push_back((py_took - c_took).count() / kCalls);
    }
    state.counters["c_us"] = Median(c_us);
    state.counters["python_us"] = Median(py_us);
    state.counters["overhead_us"] = Median(overhead);
    state.counters["ratio"] = Median(ratio);
}

void BM_SysInfoGet(benchmark::State &state) {
    Compare(state, "sys_info_get", [](DrvRecord *handle) {
        std::array<uint8_t, VORN_INFO_SIZE> info;
        const int32_t status = vorn_SysInfoGet(handle, info.data());
        benchmark::DoNotOptimize(info);
        return status;
    });
}

void BM_ATRSet(benchmark::State &state) {
    Compare(state, "atr_set", [](DrvRecord *handle) {
        static const uint8_t atr[] = {0x3B, 0x02, 0x14, 0x50};
        return vorn_ATRSet(handle, VORNAPF_RESET_COLD, sizeof atr, atr);
    });
}

void BM_Cfg(benchmark::State &state) {
    Compare(state, "cfg", [](DrvRecord *handle) {
        std::array<uint32_t, VORN_CFG_WORDS> words;
        words.fill(VORNAPF_CFG_KEEP);
        return vorn_Cfg(handle, words.data());
    });
}

BENCHMARK(BM_SysInfoGet)->Iterations(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ATRSet)->Iterations(kRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cfg)->Iterations(kRounds)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    py::scoped_interpreter interpreter;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Close the link and the stations while the interpreter still runs.
    py::module_::import("vorn").attr("_vorn").attr("_close_all")();
    return 0;
}
