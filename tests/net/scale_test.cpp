// One PC station with links to 32 emulator stations, each a `vorn station`
// process of its own on loopback: all of them called at once, each working
// its card's terminal, each command coming back to the application as an
// event that it answers from its callback. Every call, every event and every
// answer must arrive; at the end everything is closed, every station process
// has stopped cleanly and none is left. (Speed and memory of the same set-up
// are measured in bench/tcp_scale.cpp.)
//
// The library holds one link per process (vorn_New, to the first station);
// the PC's station reaches the other emulators the way that link does: their
// VORN:Y through the library's proxy class, with their event path set to the
// same VORN:X. The application tells the events apart by the command header,
// whose P1 names the station.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "emulator_link.h"
#include "kezo/network.h"
#include "remote/wire.h"
#include "station_network.h"
#include "support/kezo_fixture.h"
#include "vorn/vorn.h"
#include "vornapf/vornapf.h"

namespace vorn::testing {
namespace {

constexpr uint32_t kStations = 32;
constexpr uint32_t kFirstNode = 2;
constexpr uint32_t kRounds = 20;
// Generous for a loaded machine (and the sanitizers): a late answer must not
// pass for a lost one.
constexpr uint32_t kPatienceMs = 20000;

// The command of a round: GET DATA with P1 the station and P2 the round.
std::vector<uint8_t> Command(uint32_t node, uint32_t round) {
    return {0x80, kGetDataIns, static_cast<uint8_t>(node), static_cast<uint8_t>(round), 0x03};
}
// What the application answers it with.
std::vector<uint8_t> Answer(uint32_t node, uint32_t command) {
    return {static_cast<uint8_t>(node), static_cast<uint8_t>(command >> 8), static_cast<uint8_t>(command)};
}

// One emulator as the application sees it.
struct Link : EmulatorLink {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<uint32_t> commands;  // command numbers of its header events, in arrival order
    std::atomic<uint32_t> failed_answers{0};

    bool WaitForCommands(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] { return commands.size() >= count; });
    }
};

// The application: every header event answered, on the worker that
// delivers it, with the answer of its station and command, and 90 00.
struct Application {
    std::map<uint32_t, Link *> by_node;
    std::atomic<uint32_t> strays{0};  // events of no link, or of no known shape

    static int32_t CallBack(DrvRecord *, const uint8_t *data, uint32_t length, void *param) {
        auto *self = static_cast<Application *>(param);
        const std::vector<uint8_t> type = EventValue(data, length, VORNAPF_TAG_EVENT);
        if (type.size() != 1 || type[0] != VORNAPF_EVENT_HEADER) return 0;  // the resets
        const std::vector<uint8_t> header = EventValue(data, length, VORNAPF_TAG_HEADER);
        const std::vector<uint8_t> number = EventValue(data, length, VORNAPF_TAG_COMMAND);
        const auto link = header.size() == 5 ? self->by_node.find(header[2]) : self->by_node.end();
        if (link == self->by_node.end() || number.size() != 4) {
            ++self->strays;
            return 0;
        }
        Link &to = *link->second;
        const uint32_t command = wire::GetBe32(number.data());
        const std::vector<uint8_t> answer = Answer(to.node, command);
        if (AnswerGetData(to.handle, answer.data(), static_cast<uint32_t>(answer.size())) != 0) ++to.failed_answers;
        {
            std::lock_guard<std::mutex> lock(to.mutex);
            to.commands.push_back(command);
        }
        to.arrived.notify_all();
        return 0;
    }
};

// What one link's thread saw go wrong; empty when all went well.
std::string Exchange(Link &link, uint32_t rounds) {
    for (uint32_t round = 1; round <= rounds; ++round) {
        uint8_t info[VORN_INFO_SIZE] = {};
        if (const int32_t status = vorn_SysInfoGet(link.handle, info))
            return "SysInfoGet of round " + std::to_string(round) + ": " + std::to_string(status);
        if (wire::GetBe32(info + VORNAPF_INFO_STATION) != link.node) return "SysInfoGet names another station";
        if (wire::GetBe32(info + VORNAPF_INFO_COMPLETED) != round - 1)
            return "completed commands before round " + std::to_string(round) + ": " +
                   std::to_string(wire::GetBe32(info + VORNAPF_INFO_COMPLETED));
        const std::vector<uint8_t> command = Command(link.node, round);
        uint8_t response[16];
        uint32_t length = sizeof response;
        if (const int32_t status = link.terminal.Transmit(command.data(), static_cast<uint32_t>(command.size()),
                                                          response, &length))
            return "Transmit of round " + std::to_string(round) + ": " + std::to_string(status);
        std::vector<uint8_t> expected = Answer(link.node, round);
        expected.push_back(0x90);
        expected.push_back(0x00);
        if (std::vector<uint8_t>(response, response + length) != expected)
            return "round " + std::to_string(round) + " answered with other bytes";
    }
    return {};
}

class StationScaleTest : public KezoTest {};

TEST_F(StationScaleTest, OnePcLinkedToThirtyTwoStationProcessesExchangesCallsAndEventsAtOnce) {
    std::vector<uint32_t> nodes;
    for (uint32_t i = 0; i < kStations; ++i) nodes.push_back(kFirstNode + i);
    auto network = std::make_unique<StationNetwork>();
    ASSERT_EQ(network->Start(nodes, {{"CallTimeout", std::to_string(kPatienceMs)}}), 0) << network->Error();
    std::vector<pid_t> pids;
    for (size_t i = 0; i < network->Size(); ++i) pids.push_back(network->Pid(i));
    auto terminals = std::make_unique<vorn::tool::NetobjClass>();
    ASSERT_EQ(terminals->Status(), 0);
    ASSERT_EQ(usercfg_Start(0), 0);

    Application application;
    std::vector<std::unique_ptr<Link>> links;
    for (uint32_t node : nodes) {
        links.push_back(std::make_unique<Link>());
        links.back()->node = node;
        application.by_node[node] = links.back().get();
    }
    for (auto &link : links) {
        SCOPED_TRACE("station " + std::to_string(link->node));
        ASSERT_EQ(OpenEmulatorLink(*link, link == links.front(), &Application::CallBack, &application, kPatienceMs),
                  "");
    }

    // All links at once, from one thread each.
    std::vector<std::string> problems(kStations);
    {
        std::atomic<uint32_t> ready{0};
        std::vector<std::thread> threads;
        for (uint32_t i = 0; i < kStations; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kStations) std::this_thread::yield();
                problems[i] = Exchange(*links[i], kRounds);
            });
        }
        for (auto &thread : threads) thread.join();
    }

    for (uint32_t i = 0; i < kStations; ++i) {
        Link &link = *links[i];
        SCOPED_TRACE("station " + std::to_string(link.node));
        EXPECT_EQ(problems[i], "");
        ASSERT_TRUE(link.WaitForCommands(kRounds));
        std::vector<uint32_t> expected(kRounds);
        for (uint32_t c = 0; c < kRounds; ++c) expected[c] = c + 1;
        {
            std::lock_guard<std::mutex> lock(link.mutex);
            EXPECT_EQ(link.commands, expected) << "every command's event, once and in order";
        }
        EXPECT_EQ(link.failed_answers.load(), 0u);
        uint8_t info[VORN_INFO_SIZE] = {};
        ASSERT_EQ(vorn_SysInfoGet(link.handle, info), 0);
        EXPECT_EQ(wire::GetBe32(info + VORNAPF_INFO_COMPLETED), kRounds);
        EXPECT_EQ(wire::GetBe32(info + VORNAPF_INFO_TIMED_OUT), 0u);
        EXPECT_EQ(wire::GetBe32(info + VORNAPF_INFO_EVENTS_DROPPED), 0u);
    }

    EXPECT_EQ(application.strays.load(), 0u);

    for (auto &link : links) EXPECT_EQ(CloseEmulatorLink(*link), "") << "station " << link->node;
    usercfg_End(0);
    terminals.reset();
    const auto stopped = network->Stop();
    ASSERT_EQ(stopped.size(), kStations);
    for (uint32_t i = 0; i < kStations; ++i)
        EXPECT_EQ(stopped[i].exit, 0) << "station " << nodes[i] << " did not stop cleanly:\n" << stopped[i].log;
    // No child of this test is left, running or unreaped.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    for (pid_t pid : pids) EXPECT_NE(::kill(pid, 0), 0) << "station process " << pid << " is still there";
    EXPECT_EQ(kzh_NetworkConnections(), 0u);
}

}  // namespace
}  // namespace vorn::testing
