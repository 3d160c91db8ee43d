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
#include "support/steady_allocations.h"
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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t failed = 0;
        const auto run = [&](int calls) {
            for (int i = 0; i < calls; ++i)
                if (c.call(handle_) != 0) ++failed;
        };
        const SteadyAllocations counted = CountSteadyAllocations(run);
        EXPECT_TRUE(counted.steady) << "every batch of calls allocated";
        EXPECT_EQ(failed, 0u);
        EXPECT_EQ(counted.news, 0u) << "operator new calls in a window of calls; new+MemAlloc of each:"
                                    << counted.windows;
        EXPECT_EQ(counted.mem_allocs, 0u) << "MemAlloc calls in a window of calls";
    }
}

}  // namespace
}  // namespace vorn::testing
