// A terminal command in steady state allocates nothing anywhere in the
// process: not in the emulator (terminal, card engine, event thread), not on
// the way through the framework, not in the application's answer. Every
// operator new of the process is counted here, and the framework's MemAlloc
// beside it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "framework/release.h"
#include "local/request_dispatch.h"
#include "tests/remote/remote_fixture.h"
#include "kezo/harness.h"
#include "support/counted_new.h"
#include "support/steady_allocations.h"
#include "support/kezo_fixture.h"
#include "vorn/vorn.h"
#include "vornapf/vornapf.h"

namespace vorn::testing {
namespace {

constexpr uint32_t kStation = 5;
constexpr uint8_t kVerifyIns = 0x20;

// The stand-in framework's workers per station.
constexpr int kWorkers = 4;

// Holds each arriving thread until kWorkers threads are inside at once (or a
// second has passed): then kWorkers distinct workers have been here.
class Rendezvous {
public:
    void Meet() {
        if (inside_.fetch_add(1) + 1 >= kWorkers) met_ = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!met_.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        inside_.fetch_sub(1);
    }
    bool Met() const { return met_.load(); }
    void Reset() { met_ = false; }

private:
    std::atomic<int> inside_{0};
    std::atomic<bool> met_{false};
};

// The link, for the PC station's meeting driver.
DrvRecord *g_link = nullptr;

// Drivers beside the emulator's on its station (W) and beside the
// application's on the PC's station (V), whose requests meet. A request to W
// makes a framework call, as every method of the emulator does; one to V
// makes a call on the link as large as the largest the application's
// callback makes (a thread keeps its last message and its room), which the
// card refuses, since no command waits.
Rendezvous g_meeting_w;
Rendezvous g_meeting_v;

template <Rendezvous *meeting>
int32_t MeetingHandler(uint8_t *msg, uint32_t msg_length, uint32_t *reply_size, DrvRecord *target) {
    meeting->Meet();
    return RequestDispatch(msg, msg_length, reply_size, target);
}

MethodTable MeetingMethods(bool on_the_link) {
    MethodTable methods{};
    methods.SW12Put = on_the_link ? [](DrvRecord *, uint32_t) {
        static const uint8_t kLargest[16] = {};
        const int32_t status = vorn_DataPut(g_link, 0xCA, sizeof kLargest, kLargest);
        return status == VORNAPF_ERR_NO_COMMAND ? 0 : status;
    } : [](DrvRecord *, uint32_t) { return TracePrint(0, "%s", ""); };
    return methods;
}

// The application: answers from fixed storage, so that whatever is counted
// belongs to the chain. A GET DATA is answered with five bytes and 90 00; a
// VERIFY fetches its data, all at once or byte by byte, then 90 00.
struct Application {
    DrvRecord *handle = nullptr;
    bool byte_by_byte = false;
    uint32_t data_received = 0;
    std::atomic<uint32_t> errors{0};

    static int32_t CallBack(DrvRecord *, const uint8_t *data, uint32_t length, void *param) {
        auto *self = static_cast<Application *>(param);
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
    // requests that wait for each other until each worker holds one.
    void WarmEveryWorker() {
        g_link = app_.handle;
        g_meeting_w.Reset();
        g_meeting_v.Reset();
        DrvRecord *w = OpenPeerDriver(station_, "VORN:W", &MeetingHandler<&g_meeting_w>,
                                      MeetingMethods(false));
        DrvRecord *v = OpenPeerDriver(kzh_HomeStation(), "VORN:V", &MeetingHandler<&g_meeting_v>,
                                      MeetingMethods(true));
        ASSERT_NE(w, nullptr);
        ASSERT_NE(v, nullptr);
        DrvRecord *to_w = nullptr;
        DrvRecord *to_v = nullptr;
        ASSERT_EQ(drv_Find(":Network:Station05:VORN:W", 0, &to_w, 0), 0);
        KzStation *previous = kzh_Enter(station_);
        ASSERT_EQ(drv_Find(":Network:Station01:VORN:V", 0, &to_v, 0), 0);
        kzh_Enter(previous);
        std::vector<std::thread> callers;
        for (int i = 0; i < 2 * kWorkers; ++i) {
            callers.emplace_back([&, i] {
                if (i % 2 != 0) kzh_Enter(station_);
                app_.Check(vorn_SW12Put(i % 2 != 0 ? to_v : to_w, 0x9000));
            });
        }
        for (std::thread &caller : callers) caller.join();
        vorn::Release(to_w);
        vorn::Release(to_v);
        ClosePeerDriver(station_, w);
        ClosePeerDriver(kzh_HomeStation(), v);
        EXPECT_TRUE(g_meeting_w.Met()) << "the emulator station's workers never all served at once";
        EXPECT_TRUE(g_meeting_v.Met()) << "the PC station's workers never all served at once";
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
    // Steady state: every worker has served first (steady_allocations.h
    // says how the commands are then counted).
    ASSERT_NO_FATAL_FAILURE(WarmEveryWorker());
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
        const SteadyAllocations counted = CountSteadyAllocations(run);
        ASSERT_TRUE(counted.steady) << "every batch of commands allocated";
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(app_.errors.load(), 0u);
        EXPECT_EQ(counted.news, 0u) << "operator new calls in a window of commands; new+MemAlloc of each:"
                                    << counted.windows;
        EXPECT_EQ(counted.mem_allocs, 0u) << "MemAlloc calls in a window of commands";
    }
}

}  // namespace
}  // namespace vorn::testing
