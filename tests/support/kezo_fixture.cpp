#include "support/kezo_fixture.h"

#include <cstdlib>
#include <cstring>

namespace vorn::testing {

TraceRecorder::TraceRecorder() { kzh_TraceCapture(&TraceRecorder::Sink, this, 1); }
TraceRecorder::~TraceRecorder() { kzh_TraceCapture(nullptr, nullptr, 0); }

std::string TraceRecorder::Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

void TraceRecorder::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
}

void TraceRecorder::Sink(void *context, const char *text, uint32_t length) {
    auto *self = static_cast<TraceRecorder *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->text_.append(text, length);
}

bool EmulatorStationsInProcesses() {
    const char *value = std::getenv("VORN_TEST_STATIONS");
    return value != nullptr && std::strcmp(value, "process") == 0;
}

bool TransportCutsOffStations() {
    if (EmulatorStationsInProcesses()) return false;
    KzTransportInfo info{};
    kzh_TransportInUse(&info);
    return info.Reachability != 0;
}

void KezoTest::SetUp() {
    trace_ = new TraceRecorder();
    kzh_FaultsClear();
    objects_at_start_ = kzh_LiveObjects();
    blocks_at_start_ = kzh_LiveBlocks();
}

void KezoTest::TearDown() {
    EXPECT_EQ(kzh_FaultsPending(), 0u) << "a fault set by the test never fired";
    // The check above does not stop the teardown, so a leftover fault is removed here before it
    // can hit the next test.
    kzh_FaultsClear();
    if (audit_counts_) {
        EXPECT_EQ(kzh_LiveObjects(), objects_at_start_) << "live objects leaked or lost";
        EXPECT_EQ(kzh_LiveBlocks(), blocks_at_start_) << "live memory blocks leaked or lost";
    }
    delete trace_;
    trace_ = nullptr;
}

}  // namespace vorn::testing
