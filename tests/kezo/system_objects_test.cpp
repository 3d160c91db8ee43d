// ObjRequest on the system objects, and FileLoad of application files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "support/kezo_fixture.h"

namespace {

using vorn::testing::KezoTest;

// Sends requests to the system and network objects through ObjRequest, and starts and ends
// applications on a station through FileLoad, comparing statuses, written bytes and lengths. The
// two are linked: FileLoad needs a connection to the target station, and a connect request through
// ObjRequest makes it for the station that is current. The application callbacks write to a log
// owned by the fixture, which shows on which station they ran. Observers record the arguments of
// calls into local vectors, so they must be removed before those vectors go away. The last part
// checks that libraries which are no plugins are refused.
class ObjRequestTest : public KezoTest {};

TEST_F(ObjRequestTest, TheNodeRequestAnswersTheCurrentStationsNode) {
    KzStation *other = kzh_StationCreate(0x12);
    ASSERT_NE(other, nullptr);
    struct Case {
        KzStation *station;
        uint32_t answer_length;
        uint32_t room;
        int32_t status;
        std::vector<uint8_t> reply;  // the bytes after the call, of a 3-byte buffer
        uint32_t length;             // the answer length that comes back
    };
    // 0xEE marks bytes that must stay untouched, and a leading KZ_SYS_REQ_NODE means that nothing
    // was written over the request. For node 0x12 and an answer of 2 bytes, room 2 yields 0x12, 0,
    // while room 1 yields only 0x12, and the length still comes back as 2.
    const Case cases[] = {
        {kzh_HomeStation(), 1, 1, 0, {1, 0xEE, 0xEE}, 1},
        {other, 1, 4, 0, {0x12, 0xEE, 0xEE}, 1},
        {other, 0, 1, 0, {KZ_SYS_REQ_NODE, 0xEE, 0xEE}, 0},
        {other, 2, 2, 0, {0x12, 0, 0xEE}, 2},
        // Never beyond the room; the answer's own length tells the caller.
        {other, 2, 1, 0, {0x12, 0xEE, 0xEE}, 2},
        {other, 1, 0, 0, {KZ_SYS_REQ_NODE, 0xEE, 0xEE}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("answer " + std::to_string(c.answer_length) + " room " + std::to_string(c.room));
        kzh_SetNodeAnswerLength(c.answer_length);
        KzStation *previous = kzh_Enter(c.station);
        std::vector<uint8_t> buffer = {KZ_SYS_REQ_NODE, 0xEE, 0xEE};
        // Carries the room in and the answer's length out, so it has to be set afresh for each
        // case.
        uint32_t length = c.room;
        EXPECT_EQ(ObjRequest(buffer.data(), 1, &length, KZ_OBJ_SYSTEM, 2000), c.status);
        kzh_Enter(previous);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(buffer, c.reply);
    }
    kzh_StationDestroy(other);
}

TEST_F(ObjRequestTest, MacConnectConnectsTheCurrentStation) {
    KzStation *target = kzh_StationCreate(3);
    KzStation *offline = kzh_StationCreate(4);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(offline, nullptr);
    // This station exists but does not answer, which keeps KZ_ERR_UNREACHABLE for node 4 apart
    // from KZ_ERR_NOSTATION for nodes 200 and 0, where there is no station at all.
    kzh_StationSetReachable(offline, 0);
    struct Case {
        uint8_t station;
        int32_t status;
    };
    for (const Case c : {Case{3, 0}, Case{4, KZ_ERR_UNREACHABLE}, Case{200, KZ_ERR_NOSTATION},
                         Case{0, KZ_ERR_NOSTATION}}) {
        SCOPED_TRACE("station " + std::to_string(c.station));
        uint8_t request[2] = {KZ_NET_REQ_MACCONNECT, c.station};
        uint32_t length = 0;
        EXPECT_EQ(ObjRequest(request, 2, &length, KZ_OBJ_NETOBJ, 2000), c.status);
        EXPECT_EQ(length, 0u);
        // Connected exactly when the request succeeded: a failed connect must leave no connection
        // behind.
        EXPECT_EQ(kzh_IsConnected(c.station) != 0, c.status == 0);
    }
    KzStation *previous = kzh_Enter(target);
    EXPECT_FALSE(kzh_IsConnected(3)) << "connections belong to the station that made them";
    kzh_Enter(previous);
    kzh_StationDestroy(offline);
    kzh_StationDestroy(target);
}

TEST_F(ObjRequestTest, OtherObjectsAndRequestsAreNotSupported) {
    struct Case {
        uint32_t object;
        std::vector<uint8_t> request;
        int32_t status;
    };
    // One status for different causes: an unknown request byte, an empty request, a connect
    // request cut short, and an unknown object given a request that the system object would
    // accept.
    const Case cases[] = {
        {KZ_OBJ_SYSTEM, {5}, KZ_ERR_NOTSUPPORTED},
        {KZ_OBJ_SYSTEM, {}, KZ_ERR_NOTSUPPORTED},
        {KZ_OBJ_NETOBJ, {KZ_NET_REQ_MACCONNECT}, KZ_ERR_NOTSUPPORTED},  // no station byte
        {KZ_OBJ_NETOBJ, {4, 1}, KZ_ERR_NOTSUPPORTED},
        {7, {KZ_SYS_REQ_NODE}, KZ_ERR_NOTSUPPORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("object " + std::to_string(c.object));
        std::vector<uint8_t> buffer = c.request;
        // Pads with zeros to match the room of 4, while the length passed below stays that of the
        // request. The lone connect byte is thus followed by a 0 that must not be taken for a
        // station; if it were, the status would be KZ_ERR_NOSTATION.
        buffer.resize(4);
        // Starts at 4 so that the 0 expected afterwards shows that a refusal resets it.
        uint32_t length = 4;
        EXPECT_EQ(ObjRequest(buffer.data(), static_cast<uint32_t>(c.request.size()), &length,
                             c.object, 2000),
                  c.status);
        EXPECT_EQ(length, 0u);
    }
    uint8_t byte = KZ_SYS_REQ_NODE;
    EXPECT_EQ(ObjRequest(&byte, 1, nullptr, KZ_OBJ_SYSTEM, 2000), KZ_ERR_PARAM);
}

// One observed call. The request bytes are copied, because the buffer they come from also receives
// the answer.
struct Seen {
    uint32_t object;
    std::vector<uint8_t> request;
    uint32_t room;
};

TEST_F(ObjRequestTest, ObserversSeeEveryCallBeforeItsWork) {
    std::vector<Seen> seen;
    // The lambda captures nothing and reaches the vector through the context pointer, which must
    // stay valid for as long as the observer is set.
    kzh_ObserveObjRequest(
        [](void *context, uint32_t object, const uint8_t *request, uint32_t length, uint32_t room) {
            static_cast<std::vector<Seen> *>(context)->push_back(
                Seen{object, std::vector<uint8_t>(request, request + length), room});
        },
        &seen);
    uint8_t node = KZ_SYS_REQ_NODE;
    uint32_t length = 1;
    ObjRequest(&node, 1, &length, KZ_OBJ_SYSTEM, 2000);
    // Makes the next ObjRequest fail with 1234. That call is recorded all the same, so observers
    // run ahead of an injected failure as well.
    kzh_FailNth(KZ_OP_OBJ_REQUEST, 1, 1234);
    uint8_t connect[2] = {KZ_NET_REQ_MACCONNECT, 9};
    length = 0;
    EXPECT_EQ(ObjRequest(connect, 2, &length, KZ_OBJ_NETOBJ, 2000), 1234);
    // The request after this one must not add a third entry.
    kzh_ObserveObjRequest(nullptr, nullptr);
    ObjRequest(&node, 1, &length, KZ_OBJ_SYSTEM, 2000);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].object, KZ_OBJ_SYSTEM);
    EXPECT_EQ(seen[0].request, std::vector<uint8_t>{KZ_SYS_REQ_NODE}) << "the request, not the answer";
    EXPECT_EQ(seen[0].room, 1u);
    EXPECT_EQ(seen[1].object, KZ_OBJ_NETOBJ);
    EXPECT_EQ(seen[1].request, (std::vector<uint8_t>{KZ_NET_REQ_MACCONNECT, 9}));
    EXPECT_EQ(seen[1].room, 0u);
}

// ---- FileLoad -------------------------------------------------------------

struct AppLog {
    std::vector<std::string> calls;
    // What AppStart returns, so a test can make the start fail; AppEnd has no such switch and
    // returns 0.
    int32_t start_status = 0;
};

// Logs two nodes, that of the station passed in and that of the station current during the call.
// "start 5 on 5" therefore shows that the target was entered before the application was called.
int32_t AppStart(void *context, KzStation *station) {
    auto *log = static_cast<AppLog *>(context);
    log->calls.push_back("start " + std::to_string(kzh_StationNode(station)) + " on " +
                         std::to_string(kzh_StationNode(kzh_CurrentStation())));
    return log->start_status;
}
int32_t AppEnd(void *context, KzStation *station) {
    auto *log = static_cast<AppLog *>(context);
    log->calls.push_back("end " + std::to_string(kzh_StationNode(station)) + " on " +
                         std::to_string(kzh_StationNode(kzh_CurrentStation())));
    return 0;
}

// Provides station 5 as the target, a built-in application named VORNAPF.SRE whose callbacks log
// to log_, and a temporary folder set as the application folder. No connection is made here, so a
// test that wants to load something has to call Connect first.
class FileLoadTest : public KezoTest {
protected:
    void SetUp() override {
        KezoTest::SetUp();
        target_ = kzh_StationCreate(5);
        ASSERT_NE(target_, nullptr);
        const KzAppEntry entry{AppStart, AppEnd, &log_};
        ASSERT_EQ(kzh_AppRegister("VORNAPF.SRE", &entry), 0);
        const std::string folder = vorn::testing::MakeTempFolder("kezo-apps");
        ASSERT_FALSE(folder.empty());
        folder_ = folder;
        kzh_ProfileSet("Station:AppFolder", folder_.c_str());
    }
    // Runs even when an ASSERT ended SetUp early, so target_ may still be null here.
    void TearDown() override {
        kzh_AppUnregister("VORNAPF.SRE");
        kzh_ProfileClear();
        if (target_ != nullptr) kzh_StationDestroy(target_);
        std::filesystem::remove_all(folder_);
        KezoTest::TearDown();
    }
    // Connects whichever station is current, so enter the station that will call FileLoad before
    // calling this. The node is cut to one byte, which would turn 256 into 0. A failing ASSERT
    // leaves only this helper; the calling test goes on.
    void Connect(uint32_t station) {
        uint8_t request[2] = {KZ_NET_REQ_MACCONNECT, static_cast<uint8_t>(station)};
        uint32_t length = 0;
        ASSERT_EQ(ObjRequest(request, 2, &length, KZ_OBJ_NETOBJ, 2000), 0);
    }

    KzStation *target_ = nullptr;
    AppLog log_;
    std::string folder_;
};

TEST_F(FileLoadTest, ABuiltInApplicationStartsAndEndsOnTheTargetStation) {
    Connect(5);
    KzStation *before = kzh_CurrentStation();
    // The second argument picks the action: 0 starts the application and 1 ends it. Each works
    // only from the matching state, so a second start answers KZ_ERR_EXISTS and a second end
    // KZ_ERR_NOTRUNNING.
    EXPECT_EQ(FileLoad("VORNAPF.SRE", 0, 5, 0, 0, "VORN"), 0);
    EXPECT_EQ(kzh_CurrentStation(), before) << "the caller's station is restored";
    EXPECT_TRUE(kzh_AppRunning(target_, "VORNAPF.SRE"));
    EXPECT_EQ(FileLoad("VORNAPF.SRE", 0, 5, 0, 0, "VORN"), KZ_ERR_EXISTS);
    EXPECT_EQ(FileLoad("VORNAPF.SRE", 1, 5, 0, 0, "VORN"), 0);
    EXPECT_FALSE(kzh_AppRunning(target_, "VORNAPF.SRE"));
    EXPECT_EQ(FileLoad("VORNAPF.SRE", 1, 5, 0, 0, "VORN"), KZ_ERR_NOTRUNNING);
    // Four loads but two entries: the refused ones never reached the callbacks.
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"start 5 on 5", "end 5 on 5"}));
}

TEST_F(FileLoadTest, AFailedStartLeavesNothingRunning) {
    Connect(5);
    log_.start_status = 31;
    // The application's own status is passed through unchanged, and since it never counted as
    // running, the end below has nothing to act on.
    EXPECT_EQ(FileLoad("VORNAPF.SRE", 0, 5, 0, 0, "VORN"), 31);
    EXPECT_FALSE(kzh_AppRunning(target_, "VORNAPF.SRE"));
    EXPECT_EQ(FileLoad("VORNAPF.SRE", 1, 5, 0, 0, "VORN"), KZ_ERR_NOTRUNNING);
}

TEST_F(FileLoadTest, NamesThatAreNoPlainFileNamesLoadNothing) {
    Connect(5);
    // 255 characters is the longest name that passes the name check, and it then fails only
    // because no such application exists; one more makes it a bad name. Separators of either kind
    // are refused even when a registered name follows them, as are the folder names . and ..
    // themselves.
    const std::string too_long(256, 'a');
    const std::string longest(255, 'a');
    for (const char *name : {"", "/VORNAPF.SRE", "../VORNAPF.SRE", "apps/VORNAPF.SRE",
                             "apps\\VORNAPF.SRE", "..", ".", too_long.c_str()}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FileLoad(name, 0, 5, 0, 0, "VORN"), KZ_ERR_BADNAME);
    }
    EXPECT_EQ(FileLoad(nullptr, 0, 5, 0, 0, "VORN"), KZ_ERR_BADNAME);
    EXPECT_EQ(FileLoad(longest.c_str(), 0, 5, 0, 0, "VORN"), KZ_ERR_NOTFOUND) << "plain, unknown";
    EXPECT_TRUE(log_.calls.empty());
}

TEST_F(FileLoadTest, TheOtherRefusals) {
    struct Case {
        const char *name;
        uint32_t mode;
        uint32_t station;
        bool connect;
        int32_t status;
    };
    // The last row differs from a successful start only in the missing connection. Stations 6 and
    // 256 do not exist, and that is reported ahead of the connection they also lack.
    const Case cases[] = {
        {"UNKNOWN.SRE", 0, 5, true, KZ_ERR_NOTFOUND},
        {"VORNAPF.SRE", 2, 5, true, KZ_ERR_PARAM},
        {"VORNAPF.SRE", 0, 6, false, KZ_ERR_NOSTATION},
        {"VORNAPF.SRE", 0, 256, false, KZ_ERR_NOSTATION},
        {"VORNAPF.SRE", 0, 5, false, KZ_ERR_NOTOPEN},  // not connected to station 5
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode) + " station " +
                     std::to_string(c.station));
        // A new station for each row, because connections belong to the station that made them: an
        // earlier row's connection to station 5 would otherwise still be there for the last row,
        // which expects KZ_ERR_NOTOPEN.
        KzStation *fresh = kzh_StationCreate(9);  // a station without connections
        KzStation *previous = kzh_Enter(fresh);
        if (c.connect) Connect(c.station);
        EXPECT_EQ(FileLoad(c.name, c.mode, c.station, 0, 0, "VORN"), c.status);
        kzh_Enter(previous);
        kzh_StationDestroy(fresh);
    }
    EXPECT_TRUE(log_.calls.empty());
}

TEST_F(FileLoadTest, AFileInTheApplicationFolderMustBeALoadableApplication) {
    Connect(5);
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // FileLoad looks at it. The file is found but cannot be loaded, hence KZ_ERR_FAILED and not
    // KZ_ERR_NOTFOUND.
    std::ofstream(folder_ + "/TEXT.SRE") << "not a shared object";
    EXPECT_EQ(FileLoad("TEXT.SRE", 0, 5, 0, 0, "VORN"), KZ_ERR_FAILED);
    // A file of the registered name shadows the built-in application.
    std::ofstream(folder_ + "/VORNAPF.SRE") << "not a shared object";
    EXPECT_EQ(FileLoad("VORNAPF.SRE", 0, 5, 0, 0, "VORN"), KZ_ERR_FAILED);
    EXPECT_FALSE(kzh_AppRunning(target_, "VORNAPF.SRE"));
    EXPECT_TRUE(log_.calls.empty());
}

TEST_F(FileLoadTest, DestroyingTheStationEndsItsApplications) {
    Connect(5);
    ASSERT_EQ(FileLoad("VORNAPF.SRE", 0, 5, 0, 0, "VORN"), 0);
    // No FileLoad with mode 1 comes before this, so the destroy itself has to run AppEnd, with the
    // dying station still current.
    kzh_StationDestroy(target_);
    // Keeps TearDown from destroying the same station a second time.
    target_ = nullptr;
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"start 5 on 5", "end 5 on 5"}));
}

TEST_F(FileLoadTest, ObserversSeeTheArguments) {
    struct Call {
        std::string name, class_name;
        uint32_t mode, station, a, b;
    };
    std::vector<Call> calls;
    kzh_ObserveFileLoad(
        [](void *context, const char *name, uint32_t mode, uint32_t station, uint32_t a,
           uint32_t b, const char *class_name) {
            static_cast<std::vector<Call> *>(context)->push_back(
                Call{name, class_name, mode, station, a, b});
        },
        &calls);
    // Nothing here creates station 77 or registers X.SRE, so the returned status is of no
    // interest; the observer is told the arguments regardless.
    FileLoad("X.SRE", 1, 77, 2, 3, "VORN");
    kzh_ObserveFileLoad(nullptr, nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "X.SRE");
    EXPECT_EQ(calls[0].class_name, "VORN");
    EXPECT_EQ(calls[0].mode, 1u);
    EXPECT_EQ(calls[0].station, 77u);
    EXPECT_EQ(calls[0].a, 2u);
    EXPECT_EQ(calls[0].b, 3u);
}

TEST_F(FileLoadTest, TheRegistryRefusesDuplicatesAndBadNames) {
    const KzAppEntry entry{AppStart, AppEnd, &log_};
    // SetUp has already registered this name, and a second registration does not replace the
    // first.
    EXPECT_EQ(kzh_AppRegister("VORNAPF.SRE", &entry), KZ_ERR_EXISTS);
    EXPECT_EQ(kzh_AppRegister("a/b", &entry), KZ_ERR_BADNAME);
    EXPECT_EQ(kzh_AppUnregister("NONE.SRE"), KZ_ERR_NOTFOUND);
}

class PluginTest : public KezoTest {};

TEST_F(PluginTest, LibrariesThatAreNoPluginsAreRefused) {
    // A marker again: the failed load has to overwrite it with null.
    void *plugin = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(kzh_PluginLoad("no-such-library.so", &plugin), KZ_ERR_NOTFOUND);
    EXPECT_EQ(plugin, nullptr);
    // A library without the entry point gets the same status as one that does not exist, so a
    // caller cannot tell the two apart by it.
    EXPECT_EQ(kzh_PluginLoad("libm.so.6", &plugin), KZ_ERR_NOTFOUND) << "no usercfg_Start";
    EXPECT_EQ(kzh_PluginUnload(nullptr), KZ_ERR_PARAM);
}

}  // namespace
