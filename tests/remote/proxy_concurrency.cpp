// Many threads calling methods on one proxy driver at once: every reply
// belongs to its own call. The remote driver runs the library's dispatcher
// with methods that echo what they were given.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "local/request_dispatch.h"
#include "tests/remote/remote_fixture.h"

namespace vorn::testing {
namespace {

// ATRGet answers its Param as four bytes; SysCfg answers its own data,
// which the reply area lies over, by leaving that many bytes as its count.
MethodTable EchoMethods() {
    MethodTable t{};
    t.ATRGet = [](DrvRecord *, uint32_t param, uint32_t *count, uint8_t *buf) {
        if (*count < sizeof param) return int32_t{ST_TOO_SMALL};
        std::memcpy(buf, &param, sizeof param);
        *count = sizeof param;
        return int32_t{0};
    };
    t.SysCfg = [](DrvRecord *, uint32_t len, const uint8_t *, uint32_t *count, uint8_t *) {
        if (len < *count) *count = len;
        return int32_t{0};
    };
    return t;
}

class ProxyConcurrencyTest : public RemoteTest {
protected:
    void SetUp() override {
        KezoTest::SetUp();
        StartPeer(&RequestDispatch, EchoMethods());
    }
};

TEST_F(ProxyConcurrencyTest, EveryReplyMatchesItsOwnCall) {
    constexpr int kThreads = 8;
    constexpr uint32_t kCalls = 10000;
    std::atomic<uint32_t> mismatches{0};
    std::atomic<uint32_t> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < kCalls; ++i) {
                const uint32_t tag = (static_cast<uint32_t>(t) << 24) | i;
                if (i % 2 == 0) {
                    uint8_t buf[8] = {};
                    uint32_t room = sizeof buf;
                    if (vorn_ATRGet(proxy_, tag, &room, buf) != 0) {
                        ++failures;
                        continue;
                    }
                    uint32_t echoed = 0;
                    std::memcpy(&echoed, buf, sizeof echoed);
                    if (room != 4 || echoed != tag) ++mismatches;
                } else {
                    uint8_t data[4];
                    std::memcpy(data, &tag, sizeof tag);
                    uint8_t reply[8] = {};
                    uint32_t room = sizeof reply;
                    if (vorn_SysCfg(proxy_, sizeof data, data, &room, reply) != 0) {
                        ++failures;
                        continue;
                    }
                    if (room != 4 || std::memcmp(reply, data, 4) != 0) ++mismatches;
                }
            }
        });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(failures.load(), 0u);
    EXPECT_EQ(mismatches.load(), 0u);
}

}  // namespace
}  // namespace vorn::testing
