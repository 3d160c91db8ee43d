// kezo_fixture.h - a GoogleTest fixture over the stand-in framework that
// captures the trace and audits on teardown: no fault left pending, and the
// live-object and live-block counts back where they were at SetUp.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "kezo/harness.h"

namespace vorn::testing {

class TraceRecorder {
public:
    TraceRecorder();
    ~TraceRecorder();
    TraceRecorder(const TraceRecorder &) = delete;
    TraceRecorder &operator=(const TraceRecorder &) = delete;

    std::string Text() const;  // everything written since construction or Clear
    void Clear();

private:
    static void Sink(void *context, const char *text, uint32_t length);
    mutable std::mutex mutex_;
    std::string text_;
};

// Whether the transport in use cuts off a station that a test takes off the
// network (kzh_StationSetReachable); the conformance suite also runs over
// transports that do not, and the cases that need it are left out there.
// In the run with the emulators' stations in processes of their own none
// can be cut off from here.
bool TransportCutsOffStations();

// Whether this run keeps the emulators' stations in processes of their own:
// VORN_TEST_STATIONS=process, set by the conformance suite's separate-process
// runs (tests/net/stations). Otherwise they are stations of the test's
// own process.
bool EmulatorStationsInProcesses();

class KezoTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Trace() const { return trace_->Text(); }
    void ClearTrace() { trace_->Clear(); }
    // Skip the count audit, for a test that leaves objects on purpose.
    void ExpectLeaks() { audit_counts_ = false; }

    uint32_t objects_at_start_ = 0;
    uint32_t blocks_at_start_ = 0;

private:
    TraceRecorder *trace_ = nullptr;
    bool audit_counts_ = true;
};

}  // namespace vorn::testing
