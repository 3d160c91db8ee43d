// emulator_session.h - a fixture with the whole chain: the library started on
// the PC's station (node 1), the emulator application on station 5, the link
// open with a callback that the test scripts, and a virtual terminal holding
// the card. Station 5 is a station of this process, or, in the run with the
// emulators' stations in processes of their own (EmulatorStationsInProcesses),
// a `vorn station` process joined over TLS, whose terminal the test drives
// through that station's terminal driver.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "support/kezo_fixture.h"
#include "tools/terminal_link.h"
#include "vorn/vorn.h"
#include "vornapf/vornapf.h"

namespace vorn::testing {

inline constexpr uint32_t kEmulatorStation = 5;

struct Event {
    std::vector<uint8_t> bytes;

    uint8_t Type() const;
    // The value of the first element with tag; empty when it is absent.
    std::vector<uint8_t> Value(uint8_t tag) const;
    uint32_t Number(uint8_t tag) const;  // a big-endian value
};

class EmulatorSession : public KezoTest {
public:
    EmulatorSession();
    ~EmulatorSession() override;

protected:
    void SetUp() override;
    void TearDown() override;

    // What the application does with each event, on the PC station's worker
    // that delivers it. Default: nothing.
    void OnEvent(std::function<void(const Event &)> handler);
    // Waits until count events of type have arrived; false at the limit.
    bool WaitForEvents(uint8_t type, size_t count,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(3000));
    std::vector<Event> Events() const;

    // Terminal helpers: the response (data and status word), or the status.
    int32_t Transmit(const std::vector<uint8_t> &tpdu, std::vector<uint8_t> *response);
    int32_t ColdReset(std::vector<uint8_t> *atr = nullptr);
    // Reads or writes one configuration word; the others are kept.
    int32_t SetCfgWord(uint32_t index, uint32_t value);
    std::vector<uint32_t> ReadCfg();
    uint32_t InfoWord(uint32_t offset);
    // Reads the word until it has value (a counter that the event thread
    // updates after the callback has returned); false at the limit.
    bool WaitForInfoWord(uint32_t offset, uint32_t value,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(3000));
    // Ends the application before TearDown would.
    void EndApplication();

    DrvRecord *handle_ = nullptr;
    // The card's terminal, opened by SetUp; calls as vterm_*.
    std::unique_ptr<vorn::tool::TerminalLink> terminal_;

private:
    static int32_t CallBack(DrvRecord *driver, const uint8_t *data, uint32_t length, void *param);

    KzStation *station_ = nullptr;
    struct Processes;
    std::unique_ptr<Processes> processes_;  // station 5 in a process of its own
    bool application_running_ = false;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Event> events_;
    std::function<void(const Event &)> handler_;
};

}  // namespace vorn::testing
