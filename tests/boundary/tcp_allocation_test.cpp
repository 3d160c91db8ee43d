// Method calls over TCP in steady state allocate nothing anywhere in the
// process: every frame crosses a real loopback connection (the "tcp" stack,
// a transport of its own per station), is encoded into the connection's
// queue, read, decoded and handed on, and both the caller's and the
// emulator's station live here, so that both ends of each connection are
// counted. Every operator new of the process is counted, and the framework's
// MemAlloc beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "kezo/harness.h"
#define VORN_COUNTED_NEW_ELSEWHERE  // c_boundary_test.cpp replaces operator new
#include "support/counted_new.h"
#include "support/kezo_fixture.h"
#include "vorn/vorn.h"
#include "vornapf/vornapf.h"

namespace vorn::testing {
namespace {

constexpr uint32_t kStation = 5;
constexpr uint8_t kAtr[] = {0x3B, 0x02, 0x14, 0x50};

class TcpAllocationTest : public KezoTest {
protected:
    void SetUp() override {
        KezoTest::SetUp();
        kzh_TransportInUse(&before_);
        ASSERT_EQ(kzh_UseTransport("tcp"), 0);
        station_ = kzh_StationCreate(kStation);
        ASSERT_NE(station_, nullptr);
        ASSERT_EQ(vornapf_Register(), 0);
        ASSERT_EQ(usercfg_Start(0), 0);
        ASSERT_EQ(vorn_AppStart(nullptr, kStation), 0);
        ASSERT_EQ(vorn_New(&handle_, nullptr, nullptr, kStation), 0);
        ASSERT_EQ(vorn_ATRSet(handle_, 0, sizeof kAtr, kAtr), 0);
    }
    void TearDown() override {
        if (handle_ != nullptr) {
            EXPECT_EQ(vorn_Del(handle_), 0);
        }
        EXPECT_EQ(vorn_AppEnd(nullptr, kStation), 0);
        usercfg_End(0);
        vornapf_Unregister();
        if (station_ != nullptr) kzh_StationDestroy(station_);
        if (before_.Name != nullptr) kzh_UseTransport(before_.Name);
        KezoTest::TearDown();
    }

    KzTransportInfo before_{};
    KzStation *station_ = nullptr;
    DrvRecord *handle_ = nullptr;
};

TEST_F(TcpAllocationTest, MethodCallsInSteadyStateAllocateNothing) {
    KzTransportInfo in_use{};
    kzh_TransportInUse(&in_use);
    ASSERT_STREQ(in_use.Name, "tcp");

    const struct {
        const char *name;
        int32_t (*call)(DrvRecord *handle);
    } cases[] = {
        // A reply without bytes.
        {"vorn_Mute", [](DrvRecord *handle) { return vorn_Mute(handle, 0, 0); }},
        // A request with bytes and a reply without (the same ATR again).
        {"vorn_ATRSet", [](DrvRecord *handle) { return vorn_ATRSet(handle, 0, sizeof kAtr, kAtr); }},
        // A short request and a reply with bytes (the ATR set up front).
        {"vorn_ATRGet",
         [](DrvRecord *handle) {
             uint8_t atr[64];
             uint32_t length = sizeof atr;
             const int32_t status = vorn_ATRGet(handle, 0, &length, atr);
             return status == 0 && length != sizeof kAtr ? -1 : status;
         }},
        // The longest reply of the methods.
        {"vorn_SysInfoGet",
         [](DrvRecord *handle) {
             uint8_t info[VORN_INFO_SIZE];
             return vorn_SysInfoGet(handle, info);
         }},
        // Every word kept: the configuration read back, unchanged.
        {"vorn_Cfg",
         [](DrvRecord *handle) {
             uint32_t words[VORN_CFG_WORDS];
             std::fill(std::begin(words), std::end(words), VORNAPF_CFG_KEEP);
             return vorn_Cfg(handle, words);
         }},
    };
    // Steady state: the calls have run until two batches in a row allocated
    // nothing. A station's worker sets up its own bookkeeping on the first
    // request it serves, and which worker serves is the scheduler's choice,
    // so that can still land in a counted window; a cost per call lands in
    // every window. So the calls are counted in windows, and one of at most
    // four must allocate nothing at all.
    constexpr int kBatch = 50;
    constexpr int kBatchesMax = 200;
    constexpr int kCounted = 500;
    constexpr int kWindowsMax = 4;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t failed = 0;
        const auto run = [&](int calls) {
            for (int i = 0; i < calls; ++i)
                if (c.call(handle_) != 0) ++failed;
        };
        int quiet = 0;
        for (int batch = 0; batch < kBatchesMax && quiet < 2; ++batch) {
            const uint64_t before = CountedNews();
            run(kBatch);
            quiet = CountedNews() == before ? quiet + 1 : 0;
        }
        EXPECT_EQ(quiet, 2) << "every batch of " << kBatch << " calls allocated";
        uint64_t news_made = 0;
        uint64_t mem_allocs_made = 0;
        std::string windows;
        for (int window = 0; window < kWindowsMax; ++window) {
            const uint64_t news = CountedNews();
            const uint64_t mem_allocs = kzh_MemAllocCalls();
            run(kCounted);
            news_made = CountedNews() - news;
            mem_allocs_made = kzh_MemAllocCalls() - mem_allocs;
            if (news_made == 0 && mem_allocs_made == 0) break;
            windows += " " + std::to_string(news_made) + "+" + std::to_string(mem_allocs_made);
        }
        EXPECT_EQ(failed, 0u);
        EXPECT_EQ(news_made, 0u) << "operator new calls in " << kCounted
                                 << " calls; new+MemAlloc of each window:" << windows;
        EXPECT_EQ(mem_allocs_made, 0u) << "MemAlloc calls in " << kCounted << " calls";
    }
}

}  // namespace
}  // namespace vorn::testing
