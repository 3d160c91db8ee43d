// link_world.h - the stations of an emulator-link test: the PC side with the
// plug-in started, and scripted emulators on stations of their own: of this
// process, or, in the run with the emulators' stations in processes of their
// own (EmulatorStationsInProcesses), `vorn station` processes over TLS that
// started the scripted emulator's application file.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/records.h"
#include "kezo/harness.h"
#include "support/kezo_fixture.h"
#include "support/scripted_emulator.h"

namespace vorn::testing {

// Trace mask of the link tests: error lines, configuration detail and the
// progress of the link.
inline constexpr uint32_t kLinkTraceMask = 7;
inline constexpr auto kEventWait = std::chrono::seconds(5);

class LinkWorld {
public:
    // PcNode 1 is the home station; any other node gets a station of its own.
    LinkWorld(uint32_t pc_node, std::initializer_list<uint32_t> emulator_nodes);
    ~LinkWorld();
    LinkWorld(const LinkWorld &) = delete;
    LinkWorld &operator=(const LinkWorld &) = delete;

    // Enters the PC station, starts the plug-in there and the emulators, and
    // finds VORN:X. 0 or the first failing status.
    int32_t Start();

    KzStation *Pc() const { return pc_; }
    ScriptedEmulator &Emulator(size_t index = 0) { return *emulators_.at(index); }
    // VORN:X, with one reference of the world's own.
    LocalDrvRecord &Client() { return *client_; }

private:
    const uint32_t pc_node_;
    KzStation *pc_ = nullptr;
    KzStation *previous_ = nullptr;
    bool entered_ = false;
    bool started_ = false;
    std::vector<std::unique_ptr<ScriptedEmulator>> emulators_;
    LocalDrvRecord *client_ = nullptr;
    struct Processes;
    std::unique_ptr<Processes> processes_;

    int32_t StartEmulatorsInProcesses();
    void StopEmulatorsInProcesses();
};

// The application's callback: keeps every event it is handed.
class EventSink {
public:
    struct Event {
        DrvRecord *Driver;
        std::vector<uint8_t> Bytes;
        void *Param;
    };
    static int32_t CallBack(DrvRecord *driver, const uint8_t *data, uint32_t length, void *param);
    bool WaitFor(size_t count, std::chrono::milliseconds timeout);
    std::vector<Event> Events();

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Event> events_;
};

// Request bytes as a test expects them: kAnyByte marks the bytes that the
// sender may fill as it likes (bytes 1 to 3, unused header words).
inline constexpr int kAnyByte = -1;
class ExpectedBytes {
public:
    ExpectedBytes &Type(uint8_t type);  // the type byte and three bytes of any value
    ExpectedBytes &Word(uint32_t value);  // big-endian
    ExpectedBytes &AnyWord();
    ExpectedBytes &Bytes(const std::vector<uint8_t> &bytes);
    ::testing::AssertionResult Matches(const std::vector<uint8_t> &actual) const;

private:
    std::vector<int> expected_;
};

// Whether every line occurs in the text, each after the one before it.
::testing::AssertionResult LinesInOrder(const std::string &text,
                                        const std::vector<std::string> &lines);

// The set-event-path configuration data: 2, the path, its zero byte.
std::vector<uint8_t> SetEventPathData(const std::string &path);

}  // namespace vorn::testing
