// Opening the emulator link: the paths and configuration forms it sends, and
// the unwinding of every step that can fail.
#include <string>

#include "framework/release.h"
#include "link_world.h"
#include "local/callback.h"

namespace vorn::testing {
namespace {

// Opens the emulator link and checks each step of vorn_New by its trace line, its message to the
// emulator and its effect on reference counts. The open allocates its record, asks for the own
// node, finds VORN:X and then the emulator's VORN:Y, installs the callback and last sends the
// event path. Failures are injected at each of these steps, and the counts must return to where
// they were. A LinkWorld is made for each case, and vorn_Del shows whether a link was left.
constexpr uint32_t kPcNode = 0x12;
constexpr uint32_t kEmulatorNode = 5;

// The line that the local SysCfg writes for each configuration it receives.
std::string LocalSysCfgLine(uint32_t len, uint32_t room) {
    // A length of 1 with no room gives "VORNW.SysCfg (1, 0) PC", the line that the remove form
    // leaves.
    return "\nVORNW.SysCfg (" + std::to_string(len) + ", " + std::to_string(room) + ") PC";
}

// The length word follows from the path data, while the room word is 0, as this form asks for no
// answer data. One word is accepted with any value.
ExpectedBytes SetEventPathMessage(const std::string &path) {
    const std::vector<uint8_t> data = SetEventPathData(path);
    return ExpectedBytes()
        .Type(1)
        .Word(static_cast<uint32_t>(data.size()))
        .Word(20)
        .Word(0)
        .AnyWord()
        .Bytes(data);
}

class LinkOpenTest : public KezoTest {};

TEST_F(LinkOpenTest, OpensTheLinkInstallsTheCallBackAndTellsTheEmulatorWhereToSendEvents) {
    LinkWorld world(kPcNode, {kEmulatorNode});
    ASSERT_EQ(world.Start(), 0);
    // Drops the lines written by Start, so the trace holds just those of the open.
    ClearTrace();
    EventSink sink;
    DrvRecord *handle = nullptr;

    ASSERT_EQ(vorn_New(&handle, &EventSink::CallBack, &sink, kEmulatorNode), 0);

    // The handle is the proxy driver of the emulator's VORN:Y.
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(handle->FullName, "VORN:Y");
    // A proxy: the driver lies on the emulator's station, and this record stands for it on the PC.
    EXPECT_EQ(handle->Kind, kDrvKindProxy);
    EXPECT_EQ(handle->Address, kEmulatorNode);
    const auto received = world.Emulator().Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(SetEventPathMessage(":Network:Station12:VORN:X").Matches(received[0].Bytes));
    EXPECT_EQ(received[0].Station, world.Emulator().Station());
    EXPECT_EQ(world.Client().CallBackFct, &EventSink::CallBack);
    EXPECT_EQ(world.Client().CallBackParam, &sink);
    // The order matters: the callback is installed before the emulator learns where to send
    // events, so an event sent at once finds it in place.
    EXPECT_TRUE(LinesInOrder(Trace(), {
                                          "\nVORN.vorn_New - drv_Find(VORN:X) client\n",
                                          "\nVORN.vorn_New - drv_Find(:Network:Station05:VORN:Y) serveur",
                                          "\nVORN.vorn_New - vorn_SysCfg(CallBackFct, CallBackParam)",
                                          LocalSysCfgLine(kInstallFormSize, 0),
                                          "\nVORN.vorn_New - vorn_SysCfg(27, :Network:Station12:VORN:X)",
                                          "\nVORN.vorn_New - vorn_SysCfg2 succeed.\n",
                                      }));
    EXPECT_EQ(vorn_Del(handle), 0);
}

TEST_F(LinkOpenTest, PathsCarryTheStationAndTheOwnNodeInUpperCaseHex) {
    struct Case {
        uint32_t pc_node;
        uint32_t station;
        const char *server_path;
        const char *event_path;
    };
    // Covers both ends of the hex form: 255 becomes FF and 200 becomes C8, while 10 and 5 are
    // padded to 0A and 05.
    const Case cases[] = {
        {kPcNode, 255, ":Network:StationFF:VORN:Y", ":Network:Station12:VORN:X"},
        {200, kEmulatorNode, ":Network:Station05:VORN:Y", ":Network:StationC8:VORN:X"},
        {1, 0x0A, ":Network:Station0A:VORN:Y", ":Network:Station01:VORN:X"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.server_path + std::string(" from ") + c.event_path);
        LinkWorld world(c.pc_node, {c.station});
        ASSERT_EQ(world.Start(), 0);
        ClearTrace();
        EventSink sink;
        DrvRecord *handle = nullptr;

        ASSERT_EQ(vorn_New(&handle, &EventSink::CallBack, &sink, c.station), 0);

        const auto received = world.Emulator().Received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_TRUE(SetEventPathMessage(c.event_path).Matches(received[0].Bytes));
        EXPECT_EQ(world.Emulator().EventPath(), c.event_path);
        // The length is 27 in each case because a node always takes two hex digits, so the path
        // itself stays at 25 characters.
        EXPECT_TRUE(LinesInOrder(Trace(), {
                                              std::string("\nVORN.vorn_New - drv_Find(") +
                                                  c.server_path + ") serveur",
                                              std::string("\nVORN.vorn_New - vorn_SysCfg(27, ") +
                                                  c.event_path + ")",
                                          }));
        // Closes the link before the world of this case goes, so the next case starts without one.
        EXPECT_EQ(vorn_Del(handle), 0);
    }
}

// Station 0 is not refused by the link: it is looked up like any other, and
// the framework answers as it does for a path with node 0 (malformed).
TEST_F(LinkOpenTest, StationZeroIsLookedUpLikeAnyOther) {
    LinkWorld world(kPcNode, {kEmulatorNode});
    ASSERT_EQ(world.Start(), 0);
    const uint32_t objects = kzh_LiveObjects();
    const uint32_t blocks = kzh_LiveBlocks();
    ClearTrace();
    EventSink sink;
    DrvRecord *handle = nullptr;

    // The status is the framework's own, passed on from drv_Find. vorn_AppStart differs: it
    // refuses station 0 itself with VORN_ERR_PARAM.
    EXPECT_EQ(vorn_New(&handle, &EventSink::CallBack, &sink, 0), KZ_ERR_PARAM);

    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(LinesInOrder(
        Trace(), {"\nVORN.vorn_New - drv_Find(:Network:Station00:VORN:Y) serveur",
                  "\nVORN.vorn_New - drv_Find(:Network:Station00:VORN:Y) error 10004\n"}));
    // By the time the server lookup fails, the link record and the reference on VORN:X are already
    // taken; equal counts show both were given back.
    EXPECT_EQ(kzh_LiveObjects(), objects);
    EXPECT_EQ(kzh_LiveBlocks(), blocks);
}

// The own-node request: object 3, the one request byte, room for the one
// answer byte, and the usual time-out.
TEST_F(LinkOpenTest, OwnNodeRequestOffersOneByteOfRoomAndTheUsualTimeOut) {
    LinkWorld world(kPcNode, {kEmulatorNode});
    ASSERT_EQ(world.Start(), 0);
    // The client's drv_Find fails, so the node request is the last ObjRequest.
    kzh_FailNth(KZ_OP_DRV_FIND, 1, KZ_ERR_NOTFOUND);
    // With a null pointer just the number of requests so far is of use here; the details are read
    // after the open.
    const uint32_t calls = kzh_LastObjRequest(nullptr);
    EventSink sink;
    DrvRecord *handle = nullptr;
    EXPECT_EQ(vorn_New(&handle, &EventSink::CallBack, &sink, kEmulatorNode), KZ_ERR_NOTFOUND);
    KzObjRequestCall call{};
    // Exactly one more than before, so the details in call belong to the node request and to no
    // other.
    ASSERT_EQ(kzh_LastObjRequest(&call), calls + 1);
    EXPECT_EQ(call.ObjectNumber, uint32_t{KZ_OBJ_SYSTEM});
    EXPECT_EQ(call.RequestLength, 1u);
    EXPECT_EQ(call.Request[0], uint8_t{KZ_SYS_REQ_NODE});
    EXPECT_EQ(call.Room, 1u);
    EXPECT_EQ(call.TimeoutMs, 2000u);
}

// Each line of the link has its level flag: masks that set one bit each show
// exactly the lines of that bit.
TEST_F(LinkOpenTest, TraceLinesFollowTheirLevelFlags) {
    const std::string progress = "\nVORN.vorn_New - drv_Find(VORN:X) client\n";
    const std::string server = "\nVORN.vorn_New - drv_Find(:Network:Station05:VORN:Y) serveur";
    const std::string install = "\nVORN.vorn_New - vorn_SysCfg(CallBackFct, CallBackParam)";
    const std::string path = "\nVORN.vorn_New - vorn_SysCfg(27, :Network:Station12:VORN:X)";
    const std::string success = "\nVORN.vorn_New - vorn_SysCfg2 succeed.\n";
    const std::string detail = LocalSysCfgLine(kInstallFormSize, 0);
    const std::string banner = "\n-**** VORN.Del ****-";
    struct Case {
        uint32_t mask;
        bool errors, detail, progress;
    };
    // Bit 1 shows errors, bit 2 details and bit 4 progress. Mask 6 is 2 + 4 and shows both kinds,
    // while 0xFFFFFFF8 sets all bits except these three and shows nothing.
    const Case cases[] = {{0, false, false, false}, {1, true, false, false},
                          {2, false, true, false},  {4, false, false, true},
                          {0xFFFFFFF8u, false, false, false}, {6, false, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask));
        LinkWorld world(kPcNode, {kEmulatorNode});
        ASSERT_EQ(world.Start(), 0);
        // Set after the world has started, so the mask under test governs the open and the close.
        TraceMask = c.mask;
        ClearTrace();
        EventSink sink;
        DrvRecord *handle = nullptr;
        ASSERT_EQ(vorn_New(&handle, &EventSink::CallBack, &sink, kEmulatorNode), 0);
        // The close is part of the traced stretch because the banner checked below comes from
        // vorn_Del.
        EXPECT_EQ(vorn_Del(handle), 0);
        const std::string trace = Trace();
        auto shows = [&trace](const std::string &line) { return trace.find(line) != std::string::npos; };
        // The final success line goes with the error bit, not with progress: mask 1 shows it and
        // mask 4 does not.
        EXPECT_EQ(shows(success), c.errors) << trace;
        EXPECT_EQ(shows(detail), c.detail) << trace;
        // The banner of vorn_Del shares the detail bit with the local SysCfg line.
        EXPECT_EQ(shows(banner), c.detail) << trace;
        for (const std::string *line : {&progress, &server, &install, &path})
            EXPECT_EQ(shows(*line), c.progress) << *line << "\n" << trace;
    }
}

TEST_F(LinkOpenTest, NullHandlePointerIsRefusedBeforeAnythingIsDone) {
    LinkWorld world(kPcNode, {kEmulatorNode});
    ASSERT_EQ(world.Start(), 0);
    ClearTrace();
    // Start made calls of its own, so the zero counts below need a fresh beginning.
    kzh_CallCountsReset();
    const uint32_t blocks = kzh_LiveBlocks();

    EXPECT_EQ(vorn_New(nullptr, &EventSink::CallBack, nullptr, kEmulatorNode), VORN_ERR_PARAM);

    EXPECT_EQ(kzh_CallCount(KZ_OP_MEM_ALLOC), 0u);
    EXPECT_EQ(kzh_CallCount(KZ_OP_OBJ_REQUEST), 0u);
    EXPECT_EQ(kzh_CallCount(KZ_OP_DRV_FIND), 0u);
    EXPECT_EQ(kzh_LiveBlocks(), blocks);
    EXPECT_EQ(Trace(), "");
    EXPECT_TRUE(world.Emulator().Received().empty());
    // VORN_ERR_NOLINK, not VORN_ERR_PARAM, which a null handle gets while a link is open: so no
    // link was made.
    EXPECT_EQ(vorn_Del(nullptr), VORN_ERR_NOLINK);
}

// Every failing step returns its status, writes its line and leaves no link,
// no handle, and every count where it was.
TEST_F(LinkOpenTest, EachFailingStepUnwindsEverything) {
    // The inject functions capture nothing, so they convert to plain function pointers; what they
    // need of the world comes in as the emulator.
    struct Case {
        const char *step;
        void (*inject)(ScriptedEmulator &);
        int32_t status;
        const char *line;  // null: the step writes none
        bool callback_removed;
    };
    // The rows follow the order of the open, so each one runs with all earlier steps done and has
    // more to undo than the one before. Just the last fails after the callback was installed, so
    // it alone expects a removal.
    const Case cases[] = {
        {"record allocation", [](ScriptedEmulator &) { kzh_FailNth(KZ_OP_MEM_ALLOC, 1, KZ_ERR_NOMEMORY); },
         KZ_ERR_NOMEMORY, nullptr, false},
        {"own node request", [](ScriptedEmulator &) { kzh_FailNth(KZ_OP_OBJ_REQUEST, 1, KZ_ERR_TIMEOUT); },
         KZ_ERR_TIMEOUT, "\nVORN.vorn_New - SYS Obj Node error 10006\n", false},
        {"own node answer of 0 bytes", [](ScriptedEmulator &) { kzh_SetNodeAnswerLength(0); },
         ST_TOO_SMALL, "\nVORN.vorn_New - SYS Obj Node Wrong Response Length\n", false},
        // The request offers room for one byte; the framework writes no more
        // than that and reports the answer's own length of 2.
        {"own node answer of 2 bytes", [](ScriptedEmulator &) { kzh_SetNodeAnswerLength(2); },
         ST_TOO_SMALL, "\nVORN.vorn_New - SYS Obj Node Wrong Response Length\n", false},
        {"drv_Find of the client", [](ScriptedEmulator &) { kzh_FailNth(KZ_OP_DRV_FIND, 1, KZ_ERR_NOTFOUND); },
         KZ_ERR_NOTFOUND, "\nVORN.vorn_New - drv_Find(VORN:X) error 10005", false},
        {"drv_Find of the server", [](ScriptedEmulator &) { kzh_FailNth(KZ_OP_DRV_FIND, 2, KZ_ERR_NOSTATION); },
         KZ_ERR_NOSTATION, "\nVORN.vorn_New - drv_Find(:Network:Station05:VORN:Y) error 10007\n", false},
        // The local SysCfg waits for the delivery lock: the first mutex wait
        // of the open is the installation's.
        {"install of the callback", [](ScriptedEmulator &) { kzh_FailNth(KZ_OP_MUTEX_TAKE, 1, KZ_ERR_TIMEOUT); },
         KZ_ERR_TIMEOUT, "\nVORN.vorn_New - vorn_SysCfg error 10006", false},
        {"set event path", [](ScriptedEmulator &emulator) { emulator.Script(1, {KZ_ERR_FAILED, SysCfgReply({})}); },
         KZ_ERR_FAILED, "\nVORN.vorn_New - vorn_SysCfg2 error 10001\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        LinkWorld world(kPcNode, {kEmulatorNode});
        ASSERT_EQ(world.Start(), 0);
        // References of the test's own on both drivers, to watch their counts.
        DrvRecord *server = nullptr;
        // Holds a reference so the proxy record outlives the failed open and its count can still
        // be read. Release at the end of the case gives it back.
        ASSERT_EQ(drv_Find(":Network:Station05:VORN:Y", 0, &server, 0), 0);
        LocalDrvRecord &client = world.Client();
        const uint8_t client_refs = client.Base.Header.RefCount;
        const uint8_t server_refs = server->Header.RefCount;
        const VornCallBack callback_before = client.CallBackFct;
        // Taken after the test's own drv_Find, so the proxy it created is already part of the
        // baseline.
        const uint32_t objects = kzh_LiveObjects();
        const uint32_t blocks = kzh_LiveBlocks();
        ClearTrace();
        // Comes after the test's own drv_Find, which would otherwise use up the first lookup and
        // shift the failure to the wrong step.
        c.inject(world.Emulator());
        EventSink sink;
        DrvRecord *handle = &client.Base;  // must come back null

        EXPECT_EQ(vorn_New(&handle, &EventSink::CallBack, &sink, kEmulatorNode), c.status);

        // Two cases change the length; setting 1 again lets the opens of later cases get past the
        // node request.
        kzh_SetNodeAnswerLength(1);
        EXPECT_EQ(handle, nullptr);
        if (c.line != nullptr) {
            EXPECT_TRUE(LinesInOrder(Trace(), {c.line}));
        }
        EXPECT_EQ(kzh_LiveObjects(), objects);
        EXPECT_EQ(kzh_LiveBlocks(), blocks);
        EXPECT_EQ(client.Base.Header.RefCount, client_refs);
        // Just the test's own reference remains, whether or not the open got as far as finding the
        // server.
        EXPECT_EQ(server->Header.RefCount, server_refs);
        if (c.callback_removed) {
            // The remove form went to VORN:X after the emulator's refusal.
            EXPECT_TRUE(LinesInOrder(Trace(), {c.line, LocalSysCfgLine(1, 0)}));
            EXPECT_EQ(client.CallBackFct, nullptr);
        } else {
            // Failing before or during the installation must leave the earlier callback as it was,
            // not merely clear it.
            EXPECT_EQ(client.CallBackFct, callback_before);
        }
        // A handle that is not null is passed on purpose: if a link were left, this call would
        // close it and return 0.
        EXPECT_EQ(vorn_Del(&client.Base), VORN_ERR_NOLINK);
        // Comes after the last use of server, as the record need not exist once this reference is
        // gone.
        Release(server);
    }
}

}  // namespace
}  // namespace vorn::testing
