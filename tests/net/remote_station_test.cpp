// Stations in separate processes: `vorn station` hosting the emulator, the
// PC's side in this process or in `vorn demo --remote`; drv_Find across
// processes with the statuses it has in one process; a clean stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>
#include <sys/stat.h>

#include "framework/records.h"
#include "kezo/test_network.h"
#include "remote_fixture.h"
#include "vorn/vorn.h"
#include "vornapf/vornapf.h"

namespace vorn::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A proxy class "VTERM" on the PC's station, to find the station host's
// terminal driver VTERM:T.
class TerminalClass {
public:
    // Without this registration a find for VTERM:T ends in KZ_ERR_NOTFOUND on the PC's side, as
    // the OTHER row further down shows. The tests make it a local after Join, so it is
    // unregistered before TearDown stops the network.
    TerminalClass() {
        cls_ = kezo_test::NewClass(kezo_test::kNetTransport);
        std::snprintf(cls_->ClassName, sizeof cls_->ClassName, "VTERM");
        EXPECT_EQ(cls_Register(cls_, 0, 0), 0);
    }
    ~TerminalClass() {
        cls_Unregister(cls_, 0);
        kezo_test::Release(cls_);
    }

private:
    ClassRecord *cls_;
};

// Gives only the status and drops the driver at once. The pointer starts as null, so a failed find
// that leaves it alone releases nothing. It has no state of its own, which lets the tests below
// call it from several threads.
int32_t Find(const char *path) {
    DrvRecord *driver = nullptr;
    const int32_t status = drv_Find(path, 0, &driver, 0);
    if (driver != nullptr) kezo_test::Release(driver);
    return status;
}

using RemoteStation = RemoteNetworkTest;

TEST_F(RemoteStation, DemoPassesAgainstTheEmulatorInAnotherProcess) {
    StationProcess station;
    ASSERT_TRUE(StartStation(station, 5)) << station.Output() << station.Log();
    // The station listens on a port the system picked, so the demo has to be told it. PcFolder
    // gives the tool station 1's credentials, which is why the station's log below speaks of
    // station 1.
    const ToolRun demo = RunTool(PcFolder(), {"demo", "--remote", "127.0.0.1:" + std::to_string(station.Port())});
    EXPECT_EQ(demo.exit, 0) << demo.output;
    EXPECT_NE(demo.output.find("5 responses as the application sent them"), std::string::npos) << demo.output;
    EXPECT_NE(demo.output.find("vorn demo: PASS"), std::string::npos);
    station.Signal(SIGTERM);
    // An exit status of 0 shows that the station handled SIGTERM and ended by itself; killed by
    // the signal it would give 128 + 15 = 143. The log is read after this, when nothing more can
    // be added to it.
    EXPECT_EQ(station.Wait(), 0) << station.Log();
    EXPECT_NE(station.Output().find("stopped"), std::string::npos);
    const std::string log = station.Log();
    EXPECT_NE(log.find("station 1 connected from 127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find("station 1 disconnected"), std::string::npos) << log;
}

TEST_F(RemoteStation, SigintEndsTheStationCleanlyWithALinkOpen) {
    StationProcess station;
    ASSERT_TRUE(StartStation(station, 5)) << station.Log();
    ASSERT_EQ(Join({{5, station.Port()}}), 0);
    ASSERT_EQ(usercfg_Start(0), 0);
    ASSERT_EQ(vorn_AppStart(nullptr, 5), 0);
    DrvRecord *handle = nullptr;
    // The link stays open on purpose while the station goes away.
    ASSERT_EQ(vorn_New(&handle, nullptr, nullptr, 5), 0);
    station.Signal(SIGINT);
    // The station must be gone before the next call on the handle, otherwise that call could still
    // be answered.
    EXPECT_EQ(station.Wait(), 0) << station.Log();
    EXPECT_NE(station.Output().find("stopping on SIGINT"), std::string::npos);
    // The link to the lost station fails cleanly, and still closes.
    uint8_t atr[VORNAPF_ATR_MAX];
    // The length goes in as the room in the buffer and comes back as the number of bytes written.
    uint32_t length = sizeof atr;
    EXPECT_EQ(vorn_ATRGet(handle, VORNAPF_RESET_COLD, &length, atr), KZ_ERR_UNREACHABLE);
    EXPECT_EQ(vorn_Del(handle), 0);
    usercfg_End(0);
}

// The library holds one link at a time: both emulators run at once, each in
// its own process, and the PC links to one, then to the other.
TEST_F(RemoteStation, PcWorksWithTwoEmulatorStationsInTwoProcesses) {
    StationProcess five;
    StationProcess six;
    ASSERT_TRUE(StartStation(five, 5)) << five.Log();
    ASSERT_TRUE(StartStation(six, 6)) << six.Log();
    ASSERT_EQ(Join({{5, five.Port()}, {6, six.Port()}}), 0);
    ASSERT_EQ(usercfg_Start(0), 0);
    const uint32_t nodes[2] = {5, 6};
    for (uint32_t node : nodes) ASSERT_EQ(vorn_AppStart(nullptr, node), 0) << node;
    for (uint32_t node : nodes) {
        DrvRecord *handle = nullptr;
        ASSERT_EQ(vorn_New(&handle, nullptr, nullptr, node), 0) << node;
        // The last byte is the node, so an ATR that came from the other station would differ. The
        // second byte, 0x02, announces the two bytes that follow it, which makes four in all.
        const uint8_t atr[] = {0x3B, 0x02, 0x14, static_cast<uint8_t>(node)};
        EXPECT_EQ(vorn_ATRSet(handle, VORNAPF_RESET_COLD, sizeof atr, atr), 0);
        uint8_t back[VORNAPF_ATR_MAX];
        uint32_t length = sizeof back;
        EXPECT_EQ(vorn_ATRGet(handle, VORNAPF_RESET_COLD, &length, back), 0);
        EXPECT_EQ(std::vector<uint8_t>(back, back + length), std::vector<uint8_t>(atr, atr + sizeof atr));
        uint8_t info[VORN_INFO_SIZE] = {};
        EXPECT_EQ(vorn_SysInfoGet(handle, info), 0);
        // The station number is read from the last of the four bytes at VORNAPF_INFO_STATION, so
        // this shows which process answered.
        EXPECT_EQ(info[VORNAPF_INFO_STATION + 3], node);
        // The link must be closed before the loop opens one to the next station.
        EXPECT_EQ(vorn_Del(handle), 0);
    }
    for (uint32_t node : nodes) EXPECT_EQ(vorn_AppEnd(nullptr, node), 0) << node;
    usercfg_End(0);
    five.Signal(SIGTERM);
    six.Signal(SIGTERM);
    EXPECT_EQ(five.Wait(), 0);
    EXPECT_EQ(six.Wait(), 0);
}

TEST_F(RemoteStation, FindGivesTheStatusesItGivesInOneProcess) {
    StationProcess station;
    ASSERT_TRUE(StartStation(station, 5)) << station.Log();
    // Station 7 is in the table, but nothing listens on its port.
    StationProcess gone;
    // This station is started only to learn a port that can be listened on, then stopped. A
    // connection to that port is then refused, and the find has a station that is known but cannot
    // be reached.
    ASSERT_TRUE(StartStation(gone, 7)) << gone.Log();
    const uint16_t closed_port = gone.Port();
    gone.Signal(SIGTERM);
    ASSERT_EQ(gone.Wait(), 0);
    ASSERT_EQ(Join({{5, station.Port()}, {7, closed_port}}), 0);
    TerminalClass terminal_class;
    struct Case {
        const char *path;
        int32_t status;
    };
    // The rows separate four failures: a driver the remote station does not have, a station
    // missing from the table given to Join, a station in the table that does not answer, and a
    // class unknown on this side.
    const Case cases[] = {
        {":Network:Station05:VTERM:T", 0},
        {":Network:Station05:VTERM:X", KZ_ERR_NOTFOUND},
        {":Network:Station09:VTERM:T", KZ_ERR_NOSTATION},
        {":Network:Station07:VTERM:T", KZ_ERR_UNREACHABLE},
        {":Network:Station05:OTHER:T", KZ_ERR_NOTFOUND},  // no proxy class of that name here
    };
    for (const Case &c : cases) EXPECT_EQ(Find(c.path), c.status) << c.path;
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(), 0);
}

TEST_F(RemoteStation, KilledPeerFailsEveryPendingCallAtOnce) {
    StationProcess station;
    ASSERT_TRUE(StartStation(station, 5)) << station.Log();
    ASSERT_EQ(Join({{5, station.Port()}}), 0);
    TerminalClass terminal_class;
    // This first find makes sure that the connection is up before the station is paused.
    ASSERT_EQ(Find(":Network:Station05:VTERM:T"), 0);
    // With 30 seconds allowed for each call, callers that return within the 15 seconds checked at
    // the end cannot have timed out.
    kzh_SetNetTimeout(30000);
    ASSERT_TRUE(station.Pause());  // the queries below stay unanswered
    constexpr int kCallers = 4;
    // Each thread writes only its own element, and the elements are read after the joins, so no
    // lock is needed.
    std::vector<int32_t> statuses(kCallers, -1);
    std::vector<std::thread> callers;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&statuses, i] { statuses[i] = Find(":Network:Station05:VTERM:T"); });
    // Gives the callers time to send their queries, so that they are waiting when the station
    // dies.
    std::this_thread::sleep_for(milliseconds(300));
    // SIGKILL ends a stopped process too. SIGTERM would stay pending until a SIGCONT.
    station.Signal(SIGKILL);
    for (auto &caller : callers) caller.join();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(station.Wait(), 128 + SIGKILL);
    for (int i = 0; i < kCallers; ++i) EXPECT_EQ(statuses[i], KZ_ERR_UNREACHABLE) << "caller " << i;
    // Failed on the loss of the connection, not at the end of the time-out.
    EXPECT_LT(waited, seconds(15));
}

TEST_F(RemoteStation, PeerThatComesBackIsReconnected) {
    StationProcess station;
    ASSERT_TRUE(StartStation(station, 5)) << station.Log();
    // The table is fixed when Join starts the network, so the second process has to listen on the
    // port of the first.
    const uint16_t port = station.Port();
    ASSERT_EQ(Join({{5, port}}, {{"Network:ReconnectMax", "200"}}), 0);
    TerminalClass terminal_class;
    ASSERT_EQ(Find(":Network:Station05:VTERM:T"), 0);
    station.Signal(SIGKILL);
    EXPECT_EQ(station.Wait(), 128 + SIGKILL);
    // With the process dead and nothing on its port, a find must fail rather than hang or use the
    // old connection.
    EXPECT_EQ(Find(":Network:Station05:VTERM:T"), KZ_ERR_UNREACHABLE);
    StationProcess again;
    ASSERT_TRUE(StartStation(again, 5, port)) << again.Log();
    // Reconnected without a restart of this side: the next find works once
    // the back-off has let the next attempt through.
    int32_t status = KZ_ERR_UNREACHABLE;
    // Allows up to 50 tries with 100 ms between them, about 5 seconds of pauses, and stops at the
    // first find that works.
    for (int i = 0; i < 50 && status != 0; ++i) {
        status = Find(":Network:Station05:VTERM:T");
        if (status != 0) std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_EQ(status, 0);
    again.Signal(SIGTERM);
    EXPECT_EQ(again.Wait(), 0);
}

TEST_F(RemoteStation, PeerThatStopsReadingLetsCallsTimeOut) {
    StationProcess station;
    ASSERT_TRUE(StartStation(station, 5)) << station.Log();
    ASSERT_EQ(Join({{5, station.Port()}}, {{"Network:SendQueueLimit", "65536"}}), 0);
    TerminalClass terminal_class;
    ASSERT_EQ(Find(":Network:Station05:VTERM:T"), 0);
    // Shortened only after the first find, which had the full time to connect. The three finds
    // below then wait about 0.9 seconds together.
    kzh_SetNetTimeout(300);
    ASSERT_TRUE(station.Pause());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Find(":Network:Station05:VTERM:T"), KZ_ERR_UNREACHABLE);
    // The station has to run again before it can answer, and before it can act on the SIGTERM at
    // the end.
    station.Signal(SIGCONT);
    kzh_SetNetTimeout(5000);
    // There is no retry loop here, unlike in the reconnection test: calls that timed out must not
    // spoil the next one, even if their late answers arrive first.
    EXPECT_EQ(Find(":Network:Station05:VTERM:T"), 0) << station.Log() << Trace();
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(), 0);
}

// Requests whose callers timed out are remembered until their answer; a
// peer that leaves MaxUnanswered of them unanswered loses its connection.
TEST_F(RemoteStation, APeerLeavingTooManyRequestsUnansweredIsDropped) {
    StationProcess station;
    ASSERT_TRUE(StartStation(station, 5)) << station.Log();
    // The limit is set to 4 so that a few short calls reach it.
    ASSERT_EQ(Join({{5, station.Port()}}, {{"Network:MaxUnanswered", "4"}}), 0);
    TerminalClass terminal_class;
    ASSERT_EQ(Find(":Network:Station05:VTERM:T"), 0);
    kzh_SetNetTimeout(100);
    ASSERT_TRUE(station.Pause());
    // Each find gives up after 100 ms, but its request still counts as unanswered, so these four
    // use up the limit of 4. One more find follows, and it has to fail as well.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Find(":Network:Station05:VTERM:T"), KZ_ERR_UNREACHABLE);
    EXPECT_EQ(Find(":Network:Station05:VTERM:T"), KZ_ERR_UNREACHABLE);
    const auto deadline = std::chrono::steady_clock::now() + seconds(5);
    // The trace is polled because the line about the dropped connection may appear only after the
    // failed find has returned.
    while (Trace().find("too many requests left unanswered") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_NE(Trace().find("station 5 disconnected: too many requests left unanswered"), std::string::npos) << Trace();
    station.Signal(SIGCONT);
    kzh_SetNetTimeout(5000);
    int32_t status = KZ_ERR_UNREACHABLE;
    // The old connection is gone, so finds may fail until a new one is up. The loop allows 30
    // tries with 100 ms between them.
    for (int i = 0; i < 30 && status != 0; ++i) {
        status = Find(":Network:Station05:VTERM:T");
        if (status != 0) std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_EQ(status, 0);
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(), 0);
}

TEST_F(RemoteStation, WithoutCredentialsTheStationRefusesToStartAndSaysHow) {
    const std::string folder = creds_.Path("bare");
    std::filesystem::create_directories(folder);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the tool reads it.
    std::ofstream(folder + "/KEZO.INI") << "[Network]\nNode=5\nListen=127.0.0.1:0\n";
    const ToolRun run = RunTool(folder, {"station"});
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.output.find("vorn credentials authority"), std::string::npos) << run.output;

    const std::string unsafe = StationFolder(5);
    // Mode 0644 lets group and others read the private key. The certificate files are otherwise
    // those of a station that starts, so the mode alone causes the refusal.
    ASSERT_EQ(::chmod(creds_.Files(5).key.c_str(), 0644), 0);
    const ToolRun exposed = RunTool(unsafe, {"station"});
    EXPECT_EQ(exposed.exit, 1);
    EXPECT_NE(exposed.output.find("chmod 600"), std::string::npos) << exposed.output;
    ASSERT_EQ(::chmod(creds_.Files(5).key.c_str(), 0600), 0);

    const ToolRun wide = RunTool(folder, {"station", "--plaintext-loopback", "--listen", "0.0.0.0:0"});
    EXPECT_EQ(wide.exit, 1);
    EXPECT_NE(wide.output.find("only on 127.0.0.0/8"), std::string::npos) << wide.output;
}

TEST_F(RemoteStation, PlaintextOnLoopbackIsAnExplicitLoggedOptIn) {
    const std::string folder = creds_.Path("plain");
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/KEZO.INI") << "[Network]\nNode=5\nListen=127.0.0.1:0\nPlaintext=loopback\n";
    StationProcess station;
    ASSERT_TRUE(station.Start(folder, {"station", "--apps", VORNAPF_APP_FOLDER})) << station.Log();
    EXPECT_TRUE(station.WaitForLog("PLAINTEXT")) << station.Log();
    // Both sides have to opt in, the station through its KEZO.INI and this process through its
    // profile. It must be set before Join, which starts the network. Join still names station 1's
    // certificate files, so plaintext is used although they are there.
    kzh_ProfileSet("Network:Plaintext", "loopback");
    ASSERT_EQ(Join({{5, station.Port()}}), 0);
    TerminalClass terminal_class;
    EXPECT_EQ(Find(":Network:Station05:VTERM:T"), 0);
    // The log belongs to another process, so the line is waited for rather than looked up once.
    EXPECT_TRUE(station.WaitForLog("(plaintext loopback)")) << station.Log();
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(), 0);
}

}  // namespace
}  // namespace vorn::testing
