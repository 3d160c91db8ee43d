// The C entry points of the stand-in and of the emulator when memory runs
// out inside them: each run fails one allocation more deeply than the last,
// until the call needs none to fail. The exception that the C++ underneath
// throws must come back as a status (or null), never unwind into the caller,
// and leave nothing behind that stops the same call from succeeding next.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "kezo/harness.h"
#include "support/counted_new.h"
#include "support/kezo_fixture.h"
#include "support/temp_folder.h"
#include "vornapf/vornapf.h"
#include "vornapf/vornapf_pcsc.h"

namespace vorn::testing {
namespace {

constexpr uint32_t kEmulatorNode = 5;
constexpr uint32_t kNewNode = 6;
constexpr int32_t kNull = -1;  // the call gave null where it gives a record
constexpr uint32_t kRunLimit = 5000;

struct Case {
    const char *name;
    std::function<int32_t()> call;  // 0 when it succeeded
    std::function<void()> undo;     // after a call that succeeded
    int32_t failed;                 // what it gives when memory ran out
};

// How many runs ended in c.failed; every run gives that or 0 (a failure the
// code underneath absorbed), and the last run, with no allocation failing,
// succeeds.
uint32_t RunsFailingOneAllocation(const Case &c) {
    uint32_t failed_runs = 0;
    for (uint32_t succeeding = 0; succeeding < kRunLimit; ++succeeding) {
        FailAllocationAfter(succeeding);
        const int32_t status = c.call();
        const bool failed = AllocationsSucceed();
        if (status == 0) c.undo();
        if (!failed) {
            EXPECT_EQ(status, 0) << "with every allocation succeeding";
            return failed_runs;
        }
        if (status == c.failed) {
            ++failed_runs;
        } else {
            EXPECT_EQ(status, 0) << "allocation " << succeeding + 1 << " failed";
        }
    }
    ADD_FAILURE() << "still allocating after " << kRunLimit << " runs";
    return failed_runs;
}

void RunTable(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GT(RunsFailingOneAllocation(c), 0u) << "no failed allocation came back as a status";
    }
}

// A loopback port that refuses connections: bound, never listening, so no
// reader driver can be there either.
class RefusingPort {
public:
    RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~RefusingPort() {
        if (fd_ >= 0) close(fd_);
    }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    uint32_t Port() const { return port_; }

private:
    int fd_;
    uint32_t port_ = 0;
};

class CBoundaryTest : public KezoTest {
protected:
    void SetUp() override {
        KezoTest::SetUp();
        station_ = kzh_StationCreate(kEmulatorNode);
        ASSERT_NE(station_, nullptr);
        // The application's start and end run with its station entered.
        previous_ = kzh_Enter(station_);
    }
    void TearDown() override {
        kzh_Enter(previous_);
        if (station_ != nullptr) kzh_StationDestroy(station_);
        KezoTest::TearDown();
    }

    KzStation *station_ = nullptr;
    KzStation *previous_ = nullptr;
};

int32_t NoStart(void *, KzStation *) { return 0; }
constexpr KzAppEntry kEntry = {NoStart, NoStart, nullptr};

TEST_F(CBoundaryTest, StandInOperationsGiveAStatusWhenMemoryRunsOut) {
    KzStation *created = nullptr;
    RunTable({
        {"kzh_AppRegister", [] { return kzh_AppRegister("CBOUNDRY.SRE", &kEntry); },
         [] { kzh_AppUnregister("CBOUNDRY.SRE"); }, KZ_ERR_NOMEMORY},
        // The node of a station that could not start its workers is free again.
        {"kzh_StationCreate",
         [&] {
             created = kzh_StationCreate(kNewNode);
             return created != nullptr ? 0 : kNull;
         },
         [&] { kzh_StationDestroy(created); }, kNull},
    });
}

TEST_F(CBoundaryTest, EmulatorEntryPointsGiveAStatusWhenMemoryRunsOut) {
    // A start that failed leaves no emulator behind, so the next one is no
    // second start.
    RunTable({{"kzapp_Start", [&] { return kzapp_Start(station_); }, [&] { kzapp_End(station_); },
               KZ_ERR_NOMEMORY}});

    ASSERT_EQ(kzapp_Start(station_), 0);
    const std::string folder = MakeTempFolder("vorn-c-boundary");
    ASSERT_FALSE(folder.empty());
    const std::string capture = folder + "/capture.pcapng";
    const RefusingPort refusing;
    ASSERT_NE(refusing.Port(), 0u);
    VornTerminal *terminal = nullptr;
    VornPcscPort *port = nullptr;
    // A terminal or port that could not be made leaves the card free.
    RunTable({
        {"vterm_Open", [&] { return vterm_Open(kEmulatorNode, &terminal); },
         [&] { vterm_Close(terminal); }, KZ_ERR_NOMEMORY},
        {"vterm_PcscOpen",
         [&] { return vterm_PcscOpen(kEmulatorNode, "127.0.0.1", refusing.Port(), &port); },
         [&] { vterm_PcscClose(port); }, KZ_ERR_NOMEMORY},
        {"vornapf_CaptureStart", [&] { return vornapf_CaptureStart(capture.c_str()); },
         [] { vornapf_CaptureStop(); }, KZ_ERR_NOMEMORY},
    });
    EXPECT_EQ(kzapp_End(station_), 0);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vorn::testing
