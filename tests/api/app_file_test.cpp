// Starting and ending the emulator application: what is sent, what is
// refused before anything is sent, and the failures on the way.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "framework/release.h"
#include "support/kezo_fixture.h"

namespace vorn::testing {
namespace {

// Runs vorn_AppStart and vorn_AppEnd through tables that treat both alike, and checks what reaches
// the framework, what is traced and what is returned. The fixture creates two stations, registers
// two application names and installs observers that copy each object request and file load into
// vectors. The tests show a fixed path: arguments are checked, then a connect request goes out,
// then the file load, and a failure at one step stops the later ones. Stations and running
// applications last for a whole test, so cases depend on what earlier cases left behind.
constexpr uint32_t kStation = 3;
// The upper edge of the accepted range: 255 connects here, while 256 is refused in the
// bad-argument table.
constexpr uint32_t kLastStation = 255;
// Inside the accepted range but not created by SetUp, so it passes the argument check and fails at
// the connect instead.
constexpr uint32_t kUnknownStation = 7;
constexpr char kOtherFile[] = "EMU2.SRE";

// Lets one loop body test both functions: name is the word expected in the trace line, mode the
// value expected in the file load, 0 for a start and 1 for an end.
struct Action {
    const char *name;
    int32_t (*run)(const AppFileSpec *, uint32_t);
    uint32_t mode;
};
constexpr Action kAppStart{"AppStart", &vorn_AppStart, 0};
constexpr Action kAppEnd{"AppEnd", &vorn_AppEnd, 1};

// The copy includes the zero byte, so name may have at most sizeof FileName - 1 characters. The
// size argument goes into the Size field alone and does not change how much is copied.
AppFileSpec Spec(const std::string &name, uint32_t size = VORN_APP_FILE_SPEC_SIZE) {
    AppFileSpec file_spec{};
    file_spec.Size = size;
    std::memcpy(file_spec.FileName, name.c_str(), name.size() + 1);
    return file_spec;
}

// Size is correct and FileName has no zero byte anywhere, so the name is the one possible reason
// for a refusal.
AppFileSpec UnterminatedSpec() {
    AppFileSpec file_spec{};
    file_spec.Size = VORN_APP_FILE_SPEC_SIZE;
    std::memset(file_spec.FileName, 'A', sizeof file_spec.FileName);
    return file_spec;
}

// The request bytes are held in a vector of their own, so they can be compared after the observer
// has returned.
struct ObjRequestCall {
    uint32_t object;
    std::vector<uint8_t> request;
    uint32_t room;
};
struct FileLoadCall {
    std::string name;
    uint32_t mode, station, a, b;
    std::string class_name;
};

class AppFileTest : public KezoTest {
protected:
    void SetUp() override {
        KezoTest::SetUp();
        TraceMask = 4;  // the lines of both functions are progress lines
        for (uint32_t node : {kStation, kLastStation}) {
            KzStation *station = kzh_StationCreate(node);
            ASSERT_NE(station, nullptr);
            // Stored one by one: if a later ASSERT ends SetUp early, TearDown still runs and
            // destroys the stations made so far.
            stations_.push_back(station);
        }
        ASSERT_EQ(kzh_AppRegister(VORN_DEFAULT_APP_FILE, &entry_), 0);
        ASSERT_EQ(kzh_AppRegister(kOtherFile, &entry_), 0);
        kzh_ObserveObjRequest(&AppFileTest::OnObjRequest, this);
        kzh_ObserveFileLoad(&AppFileTest::OnFileLoad, this);
        // Comes last so that neither the counts nor the trace of the set-up show up in a test.
        kzh_CallCountsReset();
        ClearTrace();
    }

    // The observers go first, so nothing done while the stations are destroyed is recorded in this
    // fixture.
    void TearDown() override {
        kzh_ObserveObjRequest(nullptr, nullptr);
        kzh_ObserveFileLoad(nullptr, nullptr);
        for (KzStation *station : stations_) kzh_StationDestroy(station);
        kzh_AppUnregister(VORN_DEFAULT_APP_FILE);
        kzh_AppUnregister(kOtherFile);
        KezoTest::TearDown();
    }

    // Leaves starts_, ends_ and the framework's call counts alone. Tests therefore compare totals
    // or differences for the first two, and call kzh_CallCountsReset themselves where they read
    // the last.
    void Forget() {
        std::lock_guard<std::mutex> lock(mutex_);
        obj_requests_.clear();
        file_loads_.clear();
        ClearTrace();
    }
    // Returns a copy made under the lock, so the caller can inspect it without holding mutex_.
    std::vector<ObjRequestCall> ObjRequests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return obj_requests_;
    }
    std::vector<FileLoadCall> FileLoads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return file_loads_;
    }
    int Starts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts_;
    }
    int Ends() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ends_;
    }
    // Null when no station has that node; FailedConnectSkipsTheLoad relies on this for
    // kUnknownStation.
    KzStation *Station(uint32_t node) { return kzh_StationByNode(node); }

    // Both application names are registered with this one entry, so starts_ and ends_ add up over
    // all names.
    KzAppEntry entry_{&AppFileTest::OnStart, &AppFileTest::OnEnd, this};

private:
    static void OnObjRequest(void *context, uint32_t object, const uint8_t *request,
                             uint32_t length, uint32_t room) {
        auto *self = static_cast<AppFileTest *>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->obj_requests_.push_back({object, std::vector<uint8_t>(request, request + length), room});
    }
    static void OnFileLoad(void *context, const char *name, uint32_t mode, uint32_t station,
                           uint32_t a, uint32_t b, const char *class_name) {
        auto *self = static_cast<AppFileTest *>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->file_loads_.push_back({name, mode, station, a, b, class_name});
    }
    static int32_t OnStart(void *context, KzStation *) {
        auto *self = static_cast<AppFileTest *>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->starts_;
        // Reports success, so an error returned by vorn_AppStart in these tests does not come from
        // the application itself.
        return 0;
    }
    static int32_t OnEnd(void *context, KzStation *) {
        auto *self = static_cast<AppFileTest *>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->ends_;
        return 0;
    }

    std::vector<KzStation *> stations_;
    std::mutex mutex_;
    std::vector<ObjRequestCall> obj_requests_;
    std::vector<FileLoadCall> file_loads_;
    int starts_ = 0;
    int ends_ = 0;
};

TEST_F(AppFileTest, ConnectsToTheStationThenLoadsTheFile) {
    // An empty name must act like a null record: both select VORN_DEFAULT_APP_FILE.
    const AppFileSpec empty = Spec("");
    const AppFileSpec other = Spec(kOtherFile);
    struct Case {
        const Action &action;
        const AppFileSpec *file_spec;
        uint32_t station;
        const char *file;
    };
    // In this order: each end finds its application started.
    const Case cases[] = {
        {kAppStart, nullptr, kStation, VORN_DEFAULT_APP_FILE},
        {kAppEnd, &empty, kStation, VORN_DEFAULT_APP_FILE},
        {kAppStart, &other, kLastStation, kOtherFile},
        {kAppEnd, &other, kLastStation, kOtherFile},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.action.name) + " " + c.file + " on " + std::to_string(c.station));
        Forget();

        EXPECT_EQ(c.action.run(c.file_spec, c.station), 0);

        const auto requests = ObjRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].object, KZ_OBJ_NETOBJ);
        // Two bytes: 5, then the station. One byte is enough because accepted stations end at 255;
        // station 255 travels as {5, 0xFF}.
        EXPECT_EQ(requests[0].request, (std::vector<uint8_t>{5, static_cast<uint8_t>(c.station)}));
        EXPECT_EQ(requests[0].room, 0u);
        const auto loads = FileLoads();
        ASSERT_EQ(loads.size(), 1u);
        EXPECT_EQ(loads[0].name, c.file);
        EXPECT_EQ(loads[0].mode, c.action.mode);
        EXPECT_EQ(loads[0].station, c.station);
        EXPECT_EQ(loads[0].a, 0u);
        EXPECT_EQ(loads[0].b, 0u);
        EXPECT_EQ(loads[0].class_name, "VORN");
        EXPECT_TRUE(kzh_IsConnected(c.station));
        // Mode 0 must leave the application running and mode 1 must leave it stopped, so one line
        // checks both directions.
        EXPECT_EQ(kzh_AppRunning(Station(c.station), c.file) != 0, c.action.mode == 0);
        EXPECT_EQ(Trace(), "");  // success writes nothing
    }
    // Totals over the four cases, two starts and two ends, since Forget does not reset them.
    EXPECT_EQ(Starts(), 2);
    EXPECT_EQ(Ends(), 2);
}

TEST_F(AppFileTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    // One byte below and one above the right size, so a check that tests just one side would fail
    // here.
    const AppFileSpec short_spec = Spec(VORN_DEFAULT_APP_FILE, VORN_APP_FILE_SPEC_SIZE - 1);
    const AppFileSpec long_spec = Spec(VORN_DEFAULT_APP_FILE, VORN_APP_FILE_SPEC_SIZE + 1);
    const AppFileSpec empty = Spec("");
    const AppFileSpec unterminated = UnterminatedSpec();
    struct Case {
        const char *what;
        const AppFileSpec *file_spec;
        uint32_t station;
    };
    // The station cases with a null record isolate the station check, as null is a valid record
    // argument. 0xFFFFFFFF also catches a number cut to one byte before the test: its low byte is
    // 255, which would be accepted.
    const Case cases[] = {
        {"size 275", &short_spec, kStation},
        {"size 277", &long_spec, kStation},
        {"size 275 and station 0", &short_spec, 0},
        {"station 0", nullptr, 0},
        {"station 256", nullptr, 256},
        {"largest station number", nullptr, 0xFFFFFFFFu},
        {"station 0 with a good record", &empty, 0},
        {"name without its zero byte in the record", &unterminated, kStation},
    };
    for (const Action *action : {&kAppStart, &kAppEnd}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(action->name) + ", " + c.what);
            kzh_CallCountsReset();
            Forget();

            EXPECT_EQ(action->run(c.file_spec, c.station), VORN_ERR_PARAM);

            // The framework's own counters and the observer's list are both checked, so a call
            // missed by one still shows in the other.
            EXPECT_EQ(kzh_CallCount(KZ_OP_OBJ_REQUEST), 0u);
            EXPECT_EQ(kzh_CallCount(KZ_OP_FILE_LOAD), 0u);
            EXPECT_TRUE(ObjRequests().empty());
            EXPECT_EQ(Trace(), "");
        }
    }
}

TEST_F(AppFileTest, LongestNameThatFitsTheRecordIsPassedWhole) {
    // One byte less than the field, which leaves exactly the room the zero byte needs.
    const std::string name(sizeof(AppFileSpec::FileName) - 1, 'A');
    const AppFileSpec file_spec = Spec(name);

    const int32_t status = vorn_AppStart(&file_spec, kStation);

    // The framework takes no name that long; what matters is that it saw the
    // whole name and that its answer came back.
    const auto loads = FileLoads();
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].name, name);
    EXPECT_NE(status, 0);
    EXPECT_EQ(Trace(), "\n-     VORN.AppStart File Load error " + std::to_string(status));
}

TEST_F(AppFileTest, FailedConnectSkipsTheLoad) {
    struct Case {
        const char *why;
        uint32_t station;
        // Receives null for kUnknownStation; that row's function ignores its argument.
        void (*prepare)(KzStation *target);
        int32_t status;
        bool cuts_off = false;  // needs a transport that cuts off stations
    };
    const Case cases[] = {
        {"request failed", kStation,
         [](KzStation *) { kzh_FailNth(KZ_OP_OBJ_REQUEST, 1, KZ_ERR_FAILED); }, KZ_ERR_FAILED},
        {"station out of reach", kStation,
         [](KzStation *target) { kzh_StationSetReachable(target, 0); }, KZ_ERR_UNREACHABLE, true},
        {"no such station", kUnknownStation, [](KzStation *) {}, KZ_ERR_NOSTATION},
    };
    for (const Action *action : {&kAppStart, &kAppEnd}) {
        for (const Case &c : cases) {
            if (c.cuts_off && !TransportCutsOffStations()) continue;
            SCOPED_TRACE(std::string(action->name) + ", " + c.why);
            kzh_CallCountsReset();
            Forget();
            c.prepare(Station(c.station));

            EXPECT_EQ(action->run(nullptr, c.station), c.status);

            // The stations outlive the case, so one that was cut off must be reachable again
            // before the next case uses it.
            if (Station(c.station) != nullptr) kzh_StationSetReachable(Station(c.station), 1);
            EXPECT_EQ(kzh_CallCount(KZ_OP_FILE_LOAD), 0u);
            // The text names the connect step; a failed load writes "File Load error" instead, so
            // the trace tells which step failed.
            EXPECT_EQ(Trace(), std::string("\n-     VORN.") + action->name +
                                   " NETOBJ MacConnect error " + std::to_string(c.status));
        }
    }
    EXPECT_EQ(Starts(), 0);
    EXPECT_EQ(Ends(), 0);
}

TEST_F(AppFileTest, RefusedLoadIsPassedOnAndTraced) {
    struct Case {
        const Action &action;
        const char *file;
        bool started_before;
        int32_t status;
    };
    // Applications under the plain names inside the path-like ones: a name
    // that is not plain must not reach them.
    const char *const plain_names[] = {"x", "b", "abs"};
    // With these registered, code that cut "../x" down to "x" would find an application and start
    // it, and the case would fail.
    for (const char *plain : plain_names) ASSERT_EQ(kzh_AppRegister(plain, &entry_), 0);
    const Case cases[] = {
        {kAppStart, "../x", false, KZ_ERR_BADNAME},
        {kAppStart, "a/b", false, KZ_ERR_BADNAME},
        {kAppStart, "/abs", false, KZ_ERR_BADNAME},
        {kAppEnd, "../x", false, KZ_ERR_BADNAME},
        {kAppStart, "NOPE.SRE", false, KZ_ERR_NOTFOUND},
        {kAppStart, VORN_DEFAULT_APP_FILE, true, KZ_ERR_EXISTS},
        {kAppEnd, VORN_DEFAULT_APP_FILE, false, KZ_ERR_NOTRUNNING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.action.name) + " " + c.file);
        const AppFileSpec file_spec = Spec(c.file);
        // Done before the counters are read and the records cleared, so this first start is not
        // taken for an effect of the call under test.
        if (c.started_before) {
            ASSERT_EQ(vorn_AppStart(&file_spec, kStation), 0);
        }
        const int starts = Starts();
        const int ends = Ends();
        Forget();

        EXPECT_EQ(c.action.run(&file_spec, kStation), c.status);

        EXPECT_EQ(Trace(), std::string("\n-     VORN.") + c.action.name + " File Load error " +
                               std::to_string(c.status));
        EXPECT_EQ(Starts(), starts);
        EXPECT_EQ(Ends(), ends);
        // The connection of the first step stays made.
        EXPECT_TRUE(kzh_IsConnected(kStation));
        // Stops the application again. The last case depends on it: its end must find the default
        // application not running.
        if (c.started_before) {
            EXPECT_EQ(vorn_AppEnd(&file_spec, kStation), 0);
        }
    }
    EXPECT_EQ(kzh_AppRunning(Station(kStation), VORN_DEFAULT_APP_FILE), 0);
    // TearDown removes just the two names SetUp registered, so these three are removed here.
    for (const char *plain : plain_names) kzh_AppUnregister(plain);
}

}  // namespace
}  // namespace vorn::testing
