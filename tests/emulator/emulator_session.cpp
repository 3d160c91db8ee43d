#include "emulator_session.h"

#include <algorithm>
#include <thread>

#include "kezo/harness.h"
#include "remote/wire.h"
#include "vornapf/vornapf_pcsc.h"
#if VORN_TEST_PROCESS_STATIONS
#include "net/stations/station_network.h"
#include "tools/net/remote_terminal.h"
#endif

namespace vorn::testing {

#if VORN_TEST_PROCESS_STATIONS
struct EmulatorSession::Processes {
    StationNetwork network;
    std::unique_ptr<vorn::tool::NetobjClass> terminal_class;
};
#else
struct EmulatorSession::Processes {};
#endif

EmulatorSession::EmulatorSession() = default;
EmulatorSession::~EmulatorSession() = default;

// Gives 0 when the type element is absent or is not exactly one byte long.
uint8_t Event::Type() const {
    const std::vector<uint8_t> type = Value(VORNAPF_TAG_EVENT);
    return type.size() == 1 ? type[0] : 0;
}

std::vector<uint8_t> Event::Value(uint8_t tag) const {
    const uint8_t *value = nullptr;
    uint32_t length = 0;
    if (vornapf_EventFind(bytes.data(), static_cast<uint32_t>(bytes.size()), tag, &value, &length) != 0) {
        return {};
    }
    return {value, value + length};
}

// The bytes 6A 82 give 0x6A82. An absent element gives 0, and beyond four bytes the leading ones
// are shifted out.
uint32_t Event::Number(uint8_t tag) const {
    uint32_t number = 0;
    for (uint8_t b : Value(tag)) number = (number << 8) | b;
    return number;
}

void EmulatorSession::SetUp() {
    KezoTest::SetUp();
#if VORN_TEST_PROCESS_STATIONS
    if (EmulatorStationsInProcesses()) {
        processes_ = std::make_unique<Processes>();
        ASSERT_EQ(processes_->network.Start({kEmulatorStation}), 0) << processes_->network.Error();
        processes_->terminal_class = std::make_unique<vorn::tool::NetobjClass>();
        ASSERT_EQ(processes_->terminal_class->Status(), 0);
        terminal_ = std::make_unique<vorn::tool::RemoteTerminal>();
    }
#endif
    if (processes_ == nullptr) {
        station_ = kzh_StationCreate(kEmulatorStation);
        ASSERT_NE(station_, nullptr);
        ASSERT_EQ(vornapf_Register(), 0);
        terminal_ = vorn::tool::LocalTerminal();
    }
    ASSERT_EQ(usercfg_Start(0), 0);
    ASSERT_EQ(vorn_AppStart(nullptr, kEmulatorStation), 0);
    application_running_ = true;
    ASSERT_EQ(vorn_New(&handle_, &EmulatorSession::CallBack, this, kEmulatorStation), 0);
    ASSERT_EQ(terminal_->Open(kEmulatorStation), 0);
}

void EmulatorSession::TearDown() {
    // The test's handler may refer to what the test body owned.
    OnEvent(nullptr);
    if (terminal_ != nullptr) terminal_->Close();
    terminal_.reset();
    if (handle_ != nullptr) {
        EXPECT_EQ(vorn_Del(handle_), 0);
    }
    handle_ = nullptr;
    if (application_running_) {
        EXPECT_EQ(vorn_AppEnd(nullptr, kEmulatorStation), 0);
    }
    usercfg_End(0);
    if (processes_ != nullptr) {
#if VORN_TEST_PROCESS_STATIONS
        processes_->terminal_class.reset();
        for (const auto &stopped : processes_->network.Stop())
            EXPECT_EQ(stopped.exit, 0) << "the station process did not stop cleanly; its log:\n" << stopped.log;
#endif
        processes_.reset();
    } else {
        vornapf_Unregister();
    }
    if (station_ != nullptr) kzh_StationDestroy(station_);
    station_ = nullptr;
    KezoTest::TearDown();
}

void EmulatorSession::EndApplication() {
    ASSERT_EQ(vorn_AppEnd(nullptr, kEmulatorStation), 0);
    application_running_ = false;
}

int32_t EmulatorSession::CallBack(DrvRecord *, const uint8_t *data, uint32_t length, void *param) {
    auto *self = static_cast<EmulatorSession *>(param);
    Event event{{data, data + length}};
    std::function<void(const Event &)> handler;
    {
        std::lock_guard lock(self->mutex_);
        self->events_.push_back(event);
        // The handler is copied under the lock but called after it is released: a handler that
        // uses Events() or OnEvent() would otherwise block on the mutex its own thread holds. The
        // event is stored first, so it is already listed when the handler's answer reaches the
        // terminal.
        handler = self->handler_;
    }
    self->arrived_.notify_all();
    if (handler) handler(event);
    return 0;
}

void EmulatorSession::OnEvent(std::function<void(const Event &)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

bool EmulatorSession::WaitForEvents(uint8_t type, size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate looks at all events since the start, so events that came before the call count
    // too and no wake-up can be missed.
    return arrived_.wait_for(lock, limit, [&] {
        return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [type](const Event &e) {
                   return e.Type() == type;
               })) >= count;
    });
}

std::vector<Event> EmulatorSession::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

int32_t EmulatorSession::Transmit(const std::vector<uint8_t> &tpdu, std::vector<uint8_t> *response) {
    uint8_t buffer[VORNAPF_TRANSFER_MAX + 2];
    uint32_t length = sizeof buffer;
    const int32_t status =
        terminal_->Transmit(tpdu.data(), static_cast<uint32_t>(tpdu.size()), buffer, &length);
    if (response != nullptr) response->assign(buffer, buffer + length);
    return status;
}

int32_t EmulatorSession::ColdReset(std::vector<uint8_t> *atr) {
    uint8_t buffer[VORNAPF_ATR_MAX];
    uint32_t length = sizeof buffer;
    const int32_t status = terminal_->Reset(VORNAPF_RESET_COLD, buffer, &length);
    if (atr != nullptr) atr->assign(buffer, buffer + length);
    return status;
}

int32_t EmulatorSession::SetCfgWord(uint32_t index, uint32_t value) {
    uint32_t block[VORN_CFG_WORDS];
    std::fill(std::begin(block), std::end(block), VORNAPF_CFG_KEEP);
    block[index] = value;
    return vorn_Cfg(handle_, block);
}

// The same call serves for reading: a block of nothing but KEEP words changes nothing and comes
// back holding the current values.
std::vector<uint32_t> EmulatorSession::ReadCfg() {
    uint32_t block[VORN_CFG_WORDS];
    std::fill(std::begin(block), std::end(block), VORNAPF_CFG_KEEP);
    EXPECT_EQ(vorn_Cfg(handle_, block), 0);
    return {std::begin(block), std::end(block)};
}

// The offset counts bytes, not words, and must leave four bytes before the end of the block.
uint32_t EmulatorSession::InfoWord(uint32_t offset) {
    uint8_t info[VORN_INFO_SIZE] = {};
    EXPECT_EQ(vorn_SysInfoGet(handle_, info), 0);
    return wire::GetBe32(info + offset);
}

}  // namespace vorn::testing

namespace vorn::testing {

bool EmulatorSession::WaitForInfoWord(uint32_t offset, uint32_t value, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The word is read before the clock, so a value that is already there succeeds even with a
    // limit of zero.
    while (InfoWord(offset) != value) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vorn::testing
