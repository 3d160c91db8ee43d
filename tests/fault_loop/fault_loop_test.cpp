// Fail the N-th call, over the whole public sequence: usercfg_Start,
// vorn_AppStart, vorn_New, the eleven methods against the reference emulator
// with a terminal holding the card, vorn_Del, vorn_AppEnd, usercfg_End.
//
// For each step and each framework operation, the N-th call that the step
// makes into the framework (only the library's own calls on the step's own
// thread: neither the emulator nor an event in flight on a worker) fails, for
// N = 1, 2, ... until a run in which the step no longer makes an N-th call.
// Every run starts from nothing, brings the system to the state before the
// step, runs the step with the fault, and then checks:
//   - a failure is reported as a status, unless the operation is one whose
//     failure the library does not pass on (kNotReported, with what the user
//     sees then);
//   - the step, tried again without a fault, succeeds;
//   - after the whole clean-up the live objects, blocks and mutexes are back
//     at their count from before the run.
// A crash, a hang (ctest's time-out) or a sanitizer report fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kezo/harness.h"
#include "support/kezo_fixture.h"
#include "vorn/vorn.h"
#include "vornapf/vornapf.h"

namespace {

constexpr uint32_t kStation = 5;
constexpr int32_t kInjected = KZ_ERR_FAILED;
constexpr auto kWait = std::chrono::seconds(5);

// Every operation of the framework interface that the library calls, but
// MutexGive: a give that fails leaves the lock held, for good (the next start
// or stop on the same thread answers KZ_ERR_DEADLOCK, on another the
// time-out), and nothing the library could do would undo that. Its status is
// not used, as the Parts say; docs/lifecycle.md tells what the user sees.
constexpr uint32_t kOperations[] = {
    KZ_OP_MUTEX_TAKE,  KZ_OP_MEM_ALLOC,      KZ_OP_MEM_FREE,
    KZ_OP_TRACE_PRINT, KZ_OP_MUTEX_INIT,   KZ_OP_MUTEX_DELETE,   KZ_OP_PROFILE_READ,
    KZ_OP_ERRBASE_ADD, KZ_OP_ERRBASE_REMOVE, KZ_OP_OBJ_REQUEST,  KZ_OP_FILE_LOAD,
    KZ_OP_DRV_OPEN,    KZ_OP_DRV_CLOSE,    KZ_OP_DRV_FIND,       KZ_OP_CLS_REGISTER,
    KZ_OP_CLS_UNREGISTER, KZ_OP_OBJ_DELETE, KZ_OP_DRV_DEFAULT_HANDLER,
    KZ_OP_CLS_DEFAULT_HANDLER, KZ_OP_SYS_CONFIG_GET, KZ_OP_NET_MSG_OPEN, KZ_OP_NET_MSG_PUT,
    KZ_OP_NET_MSG_SEND, KZ_OP_NET_MSG_GET, KZ_OP_NET_TRANSACT, KZ_OP_OBJ_CREATE,
    KZ_OP_OBJ_FREE,    KZ_OP_OBJ_DEFAULT_HANDLER,
};

// The operations whose failure the library deliberately does not pass on
// (docs/lifecycle.md lists them with the same words): a step that meets one
// may still answer 0. Only where the framework itself refused to give
// something back (a destroy, a free) is what it kept not counted as a leak:
// nobody holds it any more, and asking again would meet the same refusal.
struct NotReported {
    uint32_t op;
    const char *what_the_user_sees;
    bool framework_keeps_it;
};
constexpr NotReported kNotReported[] = {
    {KZ_OP_TRACE_PRINT, "a trace line is missing", false},
    {KZ_OP_PROFILE_READ, "VORN:Verbose is not read: the trace mask keeps its value", false},
    {KZ_OP_ERRBASE_ADD, "the start succeeds, and the framework has no text for 25900", false},
    {KZ_OP_ERRBASE_REMOVE, "the stop succeeds; the framework keeps the text of 25900", true},
    {KZ_OP_SYS_CONFIG_GET, "the start succeeds with the constants of the previous start", false},
    {KZ_OP_MEM_FREE, "nothing; the framework keeps the block", true},
    {KZ_OP_MUTEX_DELETE, "nothing; the framework keeps the mutex", true},
    {KZ_OP_OBJ_DELETE, "nothing; the framework keeps the object", true},
    {KZ_OP_DRV_DEFAULT_HANDLER, "nothing; the framework keeps the driver", true},
    {KZ_OP_CLS_DEFAULT_HANDLER, "nothing; the framework keeps the class record", true},
    {KZ_OP_OBJ_DEFAULT_HANDLER, "nothing; the framework keeps the object", true},
    {KZ_OP_OBJ_FREE, "nothing; the framework keeps the object", true},
};

const NotReported *FindNotReported(uint32_t op) {
    for (const NotReported &n : kNotReported)
        if (n.op == op) return &n;
    return nullptr;
}

// The application: keeps the events its callback receives.
class Application {
public:
    static int32_t CallBack(DrvRecord *, const uint8_t *data, uint32_t length, void *param) {
        auto *self = static_cast<Application *>(param);
        const uint8_t type = length >= 4 && data[0] == VORNAPF_TAG_EVENT ? data[3] : 0;
        {
            std::lock_guard lock(self->mutex_);
            self->types_.push_back(type);
        }
        self->arrived_.notify_all();
        return 0;
    }
    bool WaitFor(uint8_t type, size_t count) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, kWait, [&] {
            return static_cast<size_t>(std::count(types_.begin(), types_.end(), type)) >= count;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<uint8_t> types_;
};

// What a step needs from the card before it runs.
enum class Needs {
    Nothing,
    CommandForData,    // a command that waits for response data (case 2)
    CommandWithData,   // a command whose data the application fetches (case 3)
};

struct World;
using StepFn = int32_t (*)(World &);

struct Step {
    const char *name;
    StepFn run;
    Needs needs = Needs::Nothing;
    // vorn_Del closes the link whatever its status: tried again it answers
    // that there is no link.
    int32_t retry_status = 0;
    // vorn_Del answers the local removal of the callback: that the emulator
    // could not be told to stop sending shows in the trace only.
    bool network_not_reported = false;
};

bool IsNetwork(uint32_t op) { return op >= KZ_OP_NET_MSG_OPEN && op <= KZ_OP_NET_TRANSACT; }

// One run of the sequence, from nothing to nothing.
struct World {
    Application app;
    DrvRecord *handle = nullptr;
    VornTerminal *terminal = nullptr;
    std::thread terminal_thread;
    bool started = false, application = false, link = false, command = false;
    uint8_t ins = 0;
};

constexpr uint8_t kEventMaskResetAndHeader = 0x03;
const uint8_t kCase2[] = {0x80, 0xCA, 0x9F, 0x36, 0x02};
const uint8_t kCase3[] = {0x00, 0x20, 0x00, 0x80, 0x02, 0x12, 0x34};
const uint8_t kAtr[] = {0x3B, 0x00};

int32_t EventPathForm(uint8_t *form) {
    form[0] = VORNAPF_SYSCFG_EVENT_PATH;
    const int written = std::snprintf(reinterpret_cast<char *>(form + 1), 64,
                                      ":Network:Station01:VORN:X");
    return written + 2;
}

const Step kSteps[] = {
    {"usercfg_Start", [](World &) { return usercfg_Start(0); }},
    {"vorn_AppStart", [](World &) { return vorn_AppStart(nullptr, kStation); }},
    {"vorn_New",
     [](World &w) { return vorn_New(&w.handle, &Application::CallBack, &w.app, kStation); }},
    {"vorn_SysCfg",
     [](World &w) {
         uint8_t form[80];
         const auto length = static_cast<uint32_t>(EventPathForm(form));
         uint8_t reply[64];
         uint32_t room = sizeof reply;
         return vorn_SysCfg(w.handle, length, form, &room, reply);
     }},
    {"vorn_SysCB",
     [](World &w) {
         const uint8_t data[] = {1, 2, 3};
         return vorn_SysCB(w.handle, sizeof data, data);
     }},
    {"vorn_ATRSet", [](World &w) { return vorn_ATRSet(w.handle, VORNAPF_RESET_WARM, sizeof kAtr, kAtr); }},
    {"vorn_ATRGet",
     [](World &w) {
         uint8_t atr[VORNAPF_ATR_MAX];
         uint32_t length = sizeof atr;
         return vorn_ATRGet(w.handle, VORNAPF_RESET_COLD, &length, atr);
     }},
    {"vorn_DataPut",
     [](World &w) {
         const uint8_t data[] = {0x9F, 0x36};
         return vorn_DataPut(w.handle, w.ins, sizeof data, data);
     },
     Needs::CommandForData},
    {"vorn_DataGet", [](World &w) { return vorn_DataGet(w.handle, w.ins, 2); },
     Needs::CommandWithData},
    {"vorn_BlockPut",
     [](World &w) {
         const uint8_t null_byte = 0x60;
         return vorn_BlockPut(w.handle, 0, 1, &null_byte);
     },
     Needs::CommandForData},
    {"vorn_SW12Put", [](World &w) { return vorn_SW12Put(w.handle, 0x9000); },
     Needs::CommandForData},
    {"vorn_SysInfoGet",
     [](World &w) {
         uint8_t info[VORN_INFO_SIZE];
         return vorn_SysInfoGet(w.handle, info);
     }},
    {"vorn_Mute", [](World &w) { return vorn_Mute(w.handle, 1, VORNAPF_MUTE_DISCARD); }},
    {"vorn_Cfg",
     [](World &w) {
         uint32_t block[VORN_CFG_WORDS];
         std::fill(std::begin(block), std::end(block), VORNAPF_CFG_KEEP);
         return vorn_Cfg(w.handle, block);
     }},
    {"vorn_Del", [](World &w) { return vorn_Del(w.handle); }, Needs::Nothing, VORN_ERR_NOLINK, true},
    {"vorn_AppEnd", [](World &) { return vorn_AppEnd(nullptr, kStation); }},
    {"usercfg_End", [](World &) { return usercfg_End(0); }},
};
constexpr size_t kNew = 2, kDel = 14, kAppEnd = 15, kEnd = 16;
static_assert(std::size(kSteps) == 17);

uint32_t InfoWord(DrvRecord *handle, uint32_t offset) {
    uint8_t info[VORN_INFO_SIZE] = {};
    if (vorn_SysInfoGet(handle, info) != 0) return 0xFFFFFFFF;
    return uint32_t{info[offset]} << 24 | uint32_t{info[offset + 1]} << 16 |
           uint32_t{info[offset + 2]} << 8 | info[offset + 3];
}

// Brings the world, without faults, to the state before step index.
void Prepare(World &w, size_t index) {
    if (index == 0) return;
    ASSERT_EQ(usercfg_Start(0), 0);
    w.started = true;
    if (index <= 1) return;
    ASSERT_EQ(vorn_AppStart(nullptr, kStation), 0);
    w.application = true;
    if (index == kNew) return;
    ASSERT_EQ(vorn_New(&w.handle, &Application::CallBack, &w.app, kStation), 0);
    w.link = true;
    if (index >= kAppEnd) {
        ASSERT_EQ(vorn_Del(w.handle), 0);
        w.link = false;
        if (index == kEnd) {
            ASSERT_EQ(vorn_AppEnd(nullptr, kStation), 0);
            w.application = false;
        }
        return;
    }
    if (index == kDel) return;
    // Only the reset and the headers become events: nothing else is in
    // flight while a method step runs.
    uint32_t block[VORN_CFG_WORDS];
    std::fill(std::begin(block), std::end(block), VORNAPF_CFG_KEEP);
    block[VORNAPF_CFG_EVENT_MASK] = kEventMaskResetAndHeader;
    ASSERT_EQ(vorn_Cfg(w.handle, block), 0);
    ASSERT_EQ(vterm_Open(kStation, &w.terminal), 0);
    uint8_t atr[VORNAPF_ATR_MAX];
    uint32_t atr_length = sizeof atr;
    ASSERT_EQ(vterm_Reset(w.terminal, VORNAPF_RESET_COLD, atr, &atr_length), 0);
    ASSERT_TRUE(w.app.WaitFor(VORNAPF_EVENT_RESET, 1));
    const Needs needs = kSteps[index].needs;
    if (needs == Needs::Nothing) return;
    const bool with_data = needs == Needs::CommandWithData;
    w.ins = with_data ? kCase3[1] : kCase2[1];
    w.command = true;
    w.terminal_thread = std::thread([&w, with_data] {
        uint8_t response[VORNAPF_TRANSFER_MAX + 2];
        uint32_t length = sizeof response;
        vterm_Transmit(w.terminal, with_data ? kCase3 : kCase2,
                       with_data ? sizeof kCase3 : sizeof kCase2, response, &length);
    });
    ASSERT_TRUE(w.app.WaitFor(VORNAPF_EVENT_HEADER, 1));
}

// Completes a command still waiting for the application, then undoes
// everything that is up, in the reverse order of the sequence.
void CleanUp(World &w) {
    if (w.command) {
        // Command data fetched by DataGet must have arrived first.
        const auto until = std::chrono::steady_clock::now() + kWait;
        while (InfoWord(w.handle, VORNAPF_INFO_PHASE) == VORNAPF_PHASE_RECEIVING &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        vorn_SW12Put(w.handle, 0x9000);
        w.terminal_thread.join();
        w.command = false;
    }
    if (w.terminal != nullptr) vterm_Close(w.terminal);
    w.terminal = nullptr;
    if (w.link) {
        EXPECT_EQ(vorn_Del(w.handle), 0);
    }
    w.link = false;
    if (w.application) {
        EXPECT_EQ(vorn_AppEnd(nullptr, kStation), 0);
    }
    w.application = false;
    if (w.started) {
        EXPECT_EQ(usercfg_End(0), 0);
    }
    w.started = false;
}

// What a successful step changed, so that the clean-up knows it.
void Record(World &w, size_t index) {
    if (index == 0) w.started = true;
    if (index == 1) w.application = true;
    if (index == kNew) w.link = true;
    if (index == kDel) w.link = false;
    if (index == kAppEnd) w.application = false;
    if (index == kEnd) w.started = false;
}

class FaultLoopTest : public vorn::testing::KezoTest {
protected:
    void SetUp() override {
        KezoTest::SetUp();
        station_ = kzh_StationCreate(kStation);
        ASSERT_NE(station_, nullptr);
        ASSERT_EQ(vornapf_Register(), 0);
        // Quiet: thousands of runs.
        kzh_TraceCapture([](void *, const char *, uint32_t) {}, nullptr, 1);
    }
    void TearDown() override {
        vornapf_Unregister();
        if (station_ != nullptr) kzh_StationDestroy(station_);
        KezoTest::TearDown();
    }
    KzStation *station_ = nullptr;
};

TEST_F(FaultLoopTest, EveryFailingCallOfEveryStepIsReportedRecoveredAndLeavesNothing) {
    // The library's code is this program's: its calls are those made from
    // this module (the emulator is a module of its own).
    const KzFaultScope library{reinterpret_cast<const void *>(&usercfg_Start), 0,
                               KZ_SCOPE_THIS_THREAD};
    uint32_t combinations = 0;  // (step, operation, N) whose fault fired
    uint32_t runs = 0;
    uint32_t kept = 0;  // runs in which the framework refused to give something back
    for (size_t index = 0; index < std::size(kSteps); ++index) {
        const Step &step = kSteps[index];
        for (const uint32_t op : kOperations) {
            for (uint32_t n = 1;; ++n) {
                SCOPED_TRACE(std::string(step.name) + ": call " + std::to_string(n) +
                             " of operation " + std::to_string(op) + " fails");
                ASSERT_LT(n, 200u) << "the step never stops calling";
                const uint32_t objects = kzh_LiveObjects();
                const uint32_t blocks = kzh_LiveBlocks();
                const uint32_t mutexes = kzh_LiveMutexes();
                World w;
                Prepare(w, index);
                if (::testing::Test::HasFatalFailure()) {
                    CleanUp(w);
                    return;
                }
                kzh_FailNthScoped(op, n, kInjected, &library);
                const int32_t status = step.run(w);
                const bool fired = kzh_FaultsPending() == 0;
                kzh_FaultsClear();
                ++runs;
                if (fired) {
                    ++combinations;
                    if (FindNotReported(op) == nullptr &&
                        !(step.network_not_reported && IsNetwork(op))) {
                        EXPECT_NE(status, 0) << "the failure went unreported";
                    }
                    if (status != 0) {
                        EXPECT_EQ(step.run(w), step.retry_status) << "tried again without a fault";
                    }
                } else {
                    EXPECT_EQ(status, 0) << "the step without a fault";
                }
                Record(w, index);
                CleanUp(w);
                const NotReported *exempt = fired ? FindNotReported(op) : nullptr;
                if (exempt != nullptr && exempt->framework_keeps_it) {
                    ++kept;
                    ExpectLeaks();
                } else {
                    EXPECT_EQ(kzh_LiveObjects(), objects) << "objects left behind";
                    EXPECT_EQ(kzh_LiveBlocks(), blocks) << "blocks left behind";
                    EXPECT_EQ(kzh_LiveMutexes(), mutexes) << "mutexes left behind";
                }
                if (::testing::Test::HasFailure()) return;
                if (!fired) break;
            }
        }
    }
    std::printf("fault loop: %u (step, operation, N) combinations with a failing call, %u runs, "
                "%u with a refused release\n",
                combinations, runs, kept);
    RecordProperty("combinations", static_cast<int>(combinations));
}

}  // namespace
