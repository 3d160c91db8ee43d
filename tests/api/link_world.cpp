#include "link_world.h"

#include <algorithm>

#include "framework/release.h"
#include "remote/wire.h"
#if VORN_TEST_PROCESS_STATIONS
#include <cstring>

#include "tools/net/remote_terminal.h"
#include "net/stations/scripted_control.h"
#include "net/stations/scripted_control_client.h"
#include "net/stations/station_network.h"
#endif

namespace vorn::testing {

#if VORN_TEST_PROCESS_STATIONS
struct LinkWorld::Processes {
    StationNetwork network;
    std::unique_ptr<vorn::tool::NetobjClass> control_class;
    std::vector<uint32_t> started;  // the nodes whose scripted emulator runs

    static AppFileSpec ScriptedApp() {
        AppFileSpec file_record{};
        file_record.Size = VORN_APP_FILE_SPEC_SIZE;
        std::strcpy(file_record.FileName, scripted_control::kAppFile);
        return file_record;
    }
};

// The stations go up first and the PC's station joins them; then, with the
// plug-in started, each starts the scripted emulator's file.
int32_t LinkWorld::StartEmulatorsInProcesses() {
    processes_ = std::make_unique<Processes>();
    std::vector<uint32_t> nodes;
    for (auto &emulator : emulators_) nodes.push_back(emulator->Node());
    processes_->network.ServeApplications(ScriptedApplicationFolder());
    processes_->network.JoinAs(pc_node_);
    if (const int32_t status = processes_->network.Start(nodes)) {
        ADD_FAILURE() << processes_->network.Error();
        return status;
    }
    return 0;
}

void LinkWorld::StopEmulatorsInProcesses() {
    if (processes_ == nullptr) return;
    const AppFileSpec file_record = Processes::ScriptedApp();
    for (uint32_t node : processes_->started) EXPECT_EQ(vorn_AppEnd(&file_record, node), 0);
    processes_->started.clear();
}
#else
struct LinkWorld::Processes {};
int32_t LinkWorld::StartEmulatorsInProcesses() { return KZ_ERR_NOTSUPPORTED; }
void LinkWorld::StopEmulatorsInProcesses() {}
#endif

LinkWorld::LinkWorld(uint32_t pc_node, std::initializer_list<uint32_t> emulator_nodes)
    : pc_node_(pc_node) {
    for (uint32_t node : emulator_nodes) {
        emulators_.push_back(std::make_unique<ScriptedEmulator>(node));
    }
}

int32_t LinkWorld::Start() {
    pc_ = pc_node_ == kzh_StationNode(kzh_HomeStation()) ? kzh_HomeStation()
                                                          : kzh_StationCreate(pc_node_);
    if (pc_ == nullptr) return KZ_ERR_EXISTS;
    const bool in_processes = EmulatorStationsInProcesses();
    if (in_processes) {
        if (const int32_t status = StartEmulatorsInProcesses()) return status;
    }
    previous_ = kzh_Enter(pc_);
    entered_ = true;
    int32_t status = usercfg_Start(0);
    if (status != 0) return status;
    started_ = true;
#if VORN_TEST_PROCESS_STATIONS
    if (in_processes) {
        // Quiet while the emulators start: the tests see the link's lines.
        processes_->control_class = std::make_unique<vorn::tool::NetobjClass>(scripted_control::kClassName);
        if (processes_->control_class->Status() != 0) return processes_->control_class->Status();
        const AppFileSpec file_record = Processes::ScriptedApp();
        for (auto &emulator : emulators_) {
            status = vorn_AppStart(&file_record, emulator->Node());
            if (status != 0) return status;
            processes_->started.push_back(emulator->Node());
            auto control = std::make_unique<ScriptedControlClient>();
            status = control->Open(emulator->Node());
            if (status != 0) return status;
            emulator->UseRemote(std::move(control));
        }
    }
#endif
    TraceMask = kLinkTraceMask;
    for (auto &emulator : emulators_) {
        if (in_processes) break;
        status = emulator->Start();
        if (status != 0) return status;
    }
    DrvRecord *client = nullptr;
    status = drv_Find("VORN:X", 0, &client, 0);
    client_ = reinterpret_cast<LocalDrvRecord *>(client);
    return status;
}

LinkWorld::~LinkWorld() {
    if (entered_) {
        // A test that failed half-way may have left its link open; any
        // non-null handle closes it, and without a link nothing happens.
        DrvRecord stale{};
        vorn_Del(&stale);
    }
    ReleaseAndClear(client_);
    for (auto &emulator : emulators_) emulator->Stop();
    StopEmulatorsInProcesses();
#if VORN_TEST_PROCESS_STATIONS
    if (processes_ != nullptr) processes_->control_class.reset();
#endif
    if (started_) usercfg_End(0);
    if (entered_) kzh_Enter(previous_);
#if VORN_TEST_PROCESS_STATIONS
    if (processes_ != nullptr) {
        for (const auto &stopped : processes_->network.Stop())
            EXPECT_EQ(stopped.exit, 0) << "a station process did not stop cleanly; its log:\n" << stopped.log;
    }
#endif
    processes_.reset();
    if (pc_ != nullptr && pc_ != kzh_HomeStation()) kzh_StationDestroy(pc_);
}

int32_t EventSink::CallBack(DrvRecord *driver, const uint8_t *data, uint32_t length, void *param) {
    // The link must be opened with the EventSink itself as the parameter.
    auto *self = static_cast<EventSink *>(param);
    {
        // The lock ends before the notify, so a woken waiter does not block on it.
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->events_.push_back(Event{driver, std::vector<uint8_t>(data, data + length), param});
    }
    self->arrived_.notify_all();
    return 0;
}

bool EventSink::WaitFor(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Events that arrived before the call count too; false means fewer than count came in time.
    return arrived_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

std::vector<EventSink::Event> EventSink::Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

ExpectedBytes &ExpectedBytes::Type(uint8_t type) {
    expected_.push_back(type);
    expected_.insert(expected_.end(), 3, kAnyByte);
    return *this;
}

ExpectedBytes &ExpectedBytes::Word(uint32_t value) {
    uint8_t bytes[wire::kWordSize];
    wire::PutBe32(bytes, value);
    expected_.insert(expected_.end(), bytes, bytes + wire::kWordSize);
    return *this;
}

ExpectedBytes &ExpectedBytes::AnyWord() {
    expected_.insert(expected_.end(), wire::kWordSize, kAnyByte);
    return *this;
}

ExpectedBytes &ExpectedBytes::Bytes(const std::vector<uint8_t> &bytes) {
    expected_.insert(expected_.end(), bytes.begin(), bytes.end());
    return *this;
}

::testing::AssertionResult ExpectedBytes::Matches(const std::vector<uint8_t> &actual) const {
    if (actual.size() != expected_.size()) {
        return ::testing::AssertionFailure()
               << actual.size() << " bytes, expected " << expected_.size();
    }
    for (size_t i = 0; i < actual.size(); ++i) {
        // Entries are int, so kAnyByte (-1) can't equal a real byte, 0 to 255.
        if (expected_[i] != kAnyByte && expected_[i] != actual[i]) {
            return ::testing::AssertionFailure() << "byte " << i << " is " << int{actual[i]}
                                                 << ", expected " << expected_[i];
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult LinesInOrder(const std::string &text,
                                        const std::vector<std::string> &lines) {
    size_t from = 0;
    for (const std::string &line : lines) {
        const size_t at = text.find(line, from);
        if (at == std::string::npos) {
            return ::testing::AssertionFailure()
                   << "missing (in order): \"" << line << "\"\nin trace: \"" << text << "\"";
        }
        // Searching resumes behind the match, so a line listed twice must occur twice: "ab", "ab"
        // is found in "abab" but not in "ab".
        from = at + line.size();
    }
    return ::testing::AssertionSuccess();
}

std::vector<uint8_t> SetEventPathData(const std::string &path) {
    // Kind byte, the path, its zero byte.
    std::vector<uint8_t> data(path.size() + 2, 0);
    data[0] = 2;
    // The last byte keeps its zero from the constructor: "ab" gives 2, 'a', 'b', 0.
    std::copy(path.begin(), path.end(), data.begin() + 1);
    return data;
}

}  // namespace vorn::testing
