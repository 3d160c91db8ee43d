// A terminal command in steady state allocates nothing anywhere in the
// process: not in the emulator (terminal, card engine, event thread), not on
// the way through the framework, not in the application's answer. Every
// operator new of the process is counted here, and the framework's MemAlloc
// beside it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "framework/release.h"
#include "kezo/harness.h"
#include "support/kezo_fixture.h"
#include "vorn/vorn.h"
#include "vornapf/vornapf.h"

namespace {

std::atomic<uint64_t> g_news{0};

void *Allocate(std::size_t size) {
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void *AllocateAligned(std::size_t size, std::align_val_t align) {
    g_news.fetch_add(1, std::memory_order_relaxed);
    const auto alignment = static_cast<std::size_t>(align);
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    if (void *p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Replacing the global forms in the test program replaces them for the whole
// process, the emulator's and the library's shared objects included, once
// they are visible outside the program.
#define COUNTED __attribute__((visibility("default")))
COUNTED void *operator new(std::size_t size) { return Allocate(size); }
COUNTED void *operator new[](std::size_t size) { return Allocate(size); }
COUNTED void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    g_news.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
COUNTED void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    g_news.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
COUNTED void *operator new(std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
COUNTED void *operator new[](std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
COUNTED void operator delete(void *p) noexcept { std::free(p); }
COUNTED void operator delete[](void *p) noexcept { std::free(p); }
COUNTED void operator delete(void *p, std::size_t) noexcept { std::free(p); }
COUNTED void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
COUNTED void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
COUNTED void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
COUNTED void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
COUNTED void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace vorn::testing {
namespace {

constexpr uint32_t kStation = 5;
constexpr uint8_t kVerifyIns = 0x20;

// The application: answers from fixed storage, so that whatever is counted
// belongs to the chain. A GET DATA is answered with five bytes and 90 00; a
// VERIFY fetches its data, all at once or byte by byte, then 90 00.
struct Application {
    DrvRecord *handle = nullptr;
    bool byte_by_byte = false;
    uint32_t data_received = 0;
    std::atomic<uint32_t> errors{0};
    std::atomic<bool> warming{false};

    static int32_t CallBack(DrvRecord *, const uint8_t *data, uint32_t length, void *param) {
        auto *self = static_cast<Application *>(param);
        if (self->warming.load()) {
            // Whatever reaches the application while the workers warm up
            // is answered with one call on the link.
            self->Check(vorn_Mute(self->handle, 0, 0));
            return 0;
        }
        const uint8_t *value = nullptr;
        uint32_t value_length = 0;
        if (vornapf_EventFind(data, length, VORNAPF_TAG_EVENT, &value, &value_length) != 0) {
            self->errors.fetch_add(1);
            return 0;
        }
        if (value[0] == VORNAPF_EVENT_HEADER) {
            if (vornapf_EventFind(data, length, VORNAPF_TAG_HEADER, &value, &value_length) != 0) {
                self->errors.fetch_add(1);
                return 0;
            }
            if (value[1] == kVerifyIns) {
                self->data_received = 0;
                self->Check(self->byte_by_byte ? vorn_DataGet(self->handle, kVerifyIns ^ 0xFF, 1)
                                               : vorn_DataGet(self->handle, kVerifyIns, value[4]));
                return 0;
            }
            static const uint8_t kAtc[] = {0x9F, 0x36, 0x02, 0x00, 0x2A};
            self->Check(vorn_DataPut(self->handle, value[1], sizeof kAtc, kAtc));
            self->Check(vorn_SW12Put(self->handle, 0x9000));
        } else if (value[0] == VORNAPF_EVENT_DATA) {
            if (vornapf_EventFind(data, length, VORNAPF_TAG_DATA, &value, &value_length) != 0) {
                self->errors.fetch_add(1);
                return 0;
            }
            self->data_received += value_length;
            if (self->data_received < 8) {
                self->Check(vorn_DataGet(self->handle, kVerifyIns ^ 0xFF, 1));
            } else {
                self->Check(vorn_SW12Put(self->handle, 0x9000));
            }
        }
        return 0;
    }
    void Check(int32_t status) {
        if (status != 0) errors.fetch_add(1);
    }
};

class CommandAllocationTest : public KezoTest {
protected:
    void SetUp() override {
        KezoTest::SetUp();
        station_ = kzh_StationCreate(kStation);
        ASSERT_NE(station_, nullptr);
        ASSERT_EQ(vornapf_Register(), 0);
        ASSERT_EQ(usercfg_Start(0), 0);
        ASSERT_EQ(vorn_AppStart(nullptr, kStation), 0);
        ASSERT_EQ(vorn_New(&app_.handle, &Application::CallBack, &app_, kStation), 0);
        ASSERT_EQ(vterm_Open(kStation, &terminal_), 0);
        uint8_t atr[VORNAPF_ATR_MAX];
        uint32_t atr_length = sizeof atr;
        ASSERT_EQ(vterm_Reset(terminal_, VORNAPF_RESET_COLD, atr, &atr_length), 0);
    }
    void TearDown() override {
        vterm_Close(terminal_);
        if (app_.handle != nullptr) {
            EXPECT_EQ(vorn_Del(app_.handle), 0);
        }
        EXPECT_EQ(vorn_AppEnd(nullptr, kStation), 0);
        usercfg_End(0);
        vornapf_Unregister();
        if (station_ != nullptr) kzh_StationDestroy(station_);
        KezoTest::TearDown();
    }

    // The framework sets up a thread's own bookkeeping on its first call, and
    // which of a station's workers serves a request is the scheduler's
    // choice: a worker may stay idle for hundreds of commands and then serve
    // its first. So every worker of both stations is put to work first, by
    // many callers at once: calls to the emulator from the PC's side, and
    // events to the application from the emulator's side, each of which the
    // application answers with a call on the link.
    void WarmEveryWorker() {
        KzStation *previous = kzh_Enter(station_);
        DrvRecord *to_application = nullptr;
        ASSERT_EQ(drv_Find(":Network:Station01:VORN:X", 0, &to_application, 0), 0);
        kzh_Enter(previous);
        app_.warming = true;
        constexpr int kCallers = 16;
        constexpr int kCalls = 300;
        std::vector<std::thread> callers;
        for (int i = 0; i < kCallers; ++i) {
            callers.emplace_back([&, i] {
                if (i % 2 != 0) kzh_Enter(station_);
                const uint8_t ping[4] = {1, 2, 3, 4};
                for (int n = 0; n < kCalls; ++n) {
                    app_.Check(i % 2 != 0 ? vorn_SysCB(to_application, sizeof ping, ping)
                                          : vorn_Mute(app_.handle, 0, 0));
                }
            });
        }
        for (std::thread &caller : callers) caller.join();
        app_.warming = false;
        vorn::Release(to_application);
    }

    KzStation *station_ = nullptr;
    VornTerminal *terminal_ = nullptr;
    Application app_;
};

TEST_F(CommandAllocationTest, CommandsInSteadyStateAllocateNothing) {
    static const uint8_t kGetData[] = {0x80, 0xCA, 0x9F, 0x36, 0x05};
    static const uint8_t kGetDataAnswer[] = {0x9F, 0x36, 0x02, 0x00, 0x2A, 0x90, 0x00};
    static const uint8_t kVerify[] = {0x00, kVerifyIns, 0x00, 0x80, 0x08, 0x24, 0x12,
                                      0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    static const uint8_t kVerifyAnswer[] = {0x90, 0x00};
    const struct {
        const char *name;
        const uint8_t *tpdu;
        uint32_t length;
        bool byte_by_byte;
        const uint8_t *answer;
        uint32_t answer_length;
    } cases[] = {
        {"data to the terminal", kGetData, sizeof kGetData, false, kGetDataAnswer, sizeof kGetDataAnswer},
        {"data from the terminal at once", kVerify, sizeof kVerify, false, kVerifyAnswer,
         sizeof kVerifyAnswer},
        {"data from the terminal byte by byte", kVerify, sizeof kVerify, true, kVerifyAnswer,
         sizeof kVerifyAnswer},
    };
    // Steady state: every worker has served, and the chain has run until two
    // batches in a row allocated nothing, before the commands that are
    // counted.
    ASSERT_NO_FATAL_FAILURE(WarmEveryWorker());
    constexpr int kBatch = 50;
    constexpr int kBatchesMax = 200;
    constexpr int kCounted = 500;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        app_.byte_by_byte = c.byte_by_byte;
        uint32_t wrong = 0;
        const auto run = [&](int commands) {
            for (int i = 0; i < commands; ++i) {
                uint8_t response[VORNAPF_TRANSFER_MAX + 2];
                uint32_t length = sizeof response;
                if (vterm_Transmit(terminal_, c.tpdu, c.length, response, &length) != 0 ||
                    length != c.answer_length || std::memcmp(response, c.answer, length) != 0) {
                    ++wrong;
                }
            }
        };
        int quiet = 0;
        for (int batch = 0; batch < kBatchesMax && quiet < 2; ++batch) {
            const uint64_t before = g_news.load();
            run(kBatch);
            quiet = g_news.load() == before ? quiet + 1 : 0;
        }
        ASSERT_EQ(quiet, 2) << "every batch of " << kBatch << " commands allocated";
        const uint64_t news = g_news.load();
        const uint64_t mem_allocs = kzh_MemAllocCalls();
        run(kCounted);
        const uint64_t news_made = g_news.load() - news;
        const uint64_t mem_allocs_made = kzh_MemAllocCalls() - mem_allocs;
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(app_.errors.load(), 0u);
        EXPECT_EQ(news_made, 0u) << "operator new calls in " << kCounted << " commands";
        EXPECT_EQ(mem_allocs_made, 0u) << "MemAlloc calls in " << kCounted << " commands";
    }
}

}  // namespace
}  // namespace vorn::testing
