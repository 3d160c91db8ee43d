// Closing the emulator link, and opening it again while it is open.
#include <string>

#include "framework/release.h"
#include "link_world.h"

namespace vorn::testing {
namespace {

// Closes the emulator link in different states and checks that everything the open took is given
// back. Each test with a LinkWorld notes the live objects and blocks before vorn_New and compares
// them after the close. There is one link at a time: a second vorn_New replaces the first, and
// whether the old handle stays valid depends on the station asked for. VORN_ERR_NOLINK from a
// further vorn_Del is the proof that no link is left. The trace and the messages kept by the
// scripted emulator show which side was told.
constexpr uint32_t kPcNode = 0x12;
constexpr uint32_t kEmulatorNode = 5;
constexpr uint32_t kSecondEmulatorNode = 6;
// Put back after the case that shortens the time-out, so later cases do not run with the short
// one.
constexpr uint32_t kDefaultNetTimeout = 2000;
// Written whatever the outcome: it is expected with VORN_ERR_NOLINK, with VORN_ERR_PARAM and with
// 0.
constexpr char kDelBanner[] = "\n-**** VORN.Del ****-";

// The one-byte clear-event-path configuration, with the room vorn_Del offers.
bool IsClearEventPath(const ReceivedMessage &message) {
    return ExpectedBytes().Type(1).Word(1).Word(20).Word(2048).AnyWord().Bytes({2}).Matches(
        message.Bytes);
}

class LinkCloseTest : public KezoTest {};

TEST_F(LinkCloseTest, WithoutALinkOnlyTheBannerIsWritten) {
    TraceMask = kLinkTraceMask;
    // A record that no open returned. It gives the same answer as null, so without a link the
    // handle makes no difference.
    DrvRecord unrelated{};
    for (DrvRecord *handle : {static_cast<DrvRecord *>(nullptr), &unrelated}) {
        SCOPED_TRACE(handle == nullptr ? "null handle" : "some handle");
        ClearTrace();
        EXPECT_EQ(vorn_Del(handle), VORN_ERR_NOLINK);
        EXPECT_EQ(Trace(), kDelBanner);
    }
}

TEST_F(LinkCloseTest, CloseTellsTheEmulatorRemovesTheCallBackAndReleasesBothDrivers) {
    enum class Use { Own, Null, Other };
    struct Case {
        const char *name;
        Use handle;
        bool unreachable;
        int32_t status;
        std::vector<std::string> lines;
    };
    // Just the null handle is refused, and it keeps the link. A handle that is not the link's own
    // still closes it, with an extra trace line. An emulator that does not answer is traced as
    // error 10006, but the close goes on and returns 0.
    const Case cases[] = {
        {"own handle", Use::Own, false, 0, {kDelBanner, "\nVORNW.SysCfg (1, 2048) PC"}},
        {"null handle keeps the link", Use::Null, false, VORN_ERR_PARAM, {kDelBanner}},
        {"obsolete handle", Use::Other, false, 0,
         {kDelBanner, "\n-     VORN.Del: Handle is obsolete", "\nVORNW.SysCfg (1, 2048) PC"}},
        {"emulator out of reach", Use::Own, true, 0,
         {kDelBanner, "\nVORN.vorn_Del - vorn_SysCfg error 10006", "\nVORNW.SysCfg (1, 2048) PC"}},
    };
    for (const Case &c : cases) {
        if (c.unreachable && !TransportCutsOffStations()) continue;
        SCOPED_TRACE(c.name);
        LinkWorld world(kPcNode, {kEmulatorNode});
        ASSERT_EQ(world.Start(), 0);
        ScriptedEmulator &emulator = world.Emulator();
        // Taken after Start and before vorn_New, so the counts include the world's own objects but
        // nothing that belongs to the link.
        const uint32_t objects = kzh_LiveObjects();
        const uint32_t blocks = kzh_LiveBlocks();
        const uint8_t client_refs = world.Client().Base.Header.RefCount;
        EventSink sink;
        DrvRecord *handle = nullptr;
        ASSERT_EQ(vorn_New(&handle, &EventSink::CallBack, &sink, kEmulatorNode), 0);
        // Drops the event path message sent by the open; the checks below count just what the
        // close sends.
        emulator.ClearReceived();
        if (c.unreachable) {
            // The request to the cut-off station has to time out; 200 in place of 2000 keeps that
            // wait short.
            kzh_SetNetTimeout(200);
            kzh_StationSetReachable(emulator.Station(), 0);
        }
        DrvRecord other{};
        DrvRecord *given = c.handle == Use::Own ? handle : c.handle == Use::Null ? nullptr : &other;
        ClearTrace();

        EXPECT_EQ(vorn_Del(given), c.status);

        // Restored for each case before the checks, so a failed check cannot leave the short
        // time-out to later tests.
        kzh_StationSetReachable(emulator.Station(), 1);
        kzh_SetNetTimeout(kDefaultNetTimeout);
        EXPECT_TRUE(LinesInOrder(Trace(), c.lines));
        if (c.handle == Use::Null) {
            // Still open and usable.
            EXPECT_TRUE(emulator.Received().empty());
            EXPECT_EQ(world.Client().CallBackFct, &EventSink::CallBack);
            // A call that reaches the emulator proves the refused close left the link working, not
            // merely the callback in place.
            EXPECT_EQ(vorn_SW12Put(handle, 0x9000), 0);
            EXPECT_EQ(emulator.Received().size(), 1u);
            // Closes the link that the null handle left open, so the common checks below hold for
            // this case too.
            EXPECT_EQ(vorn_Del(handle), 0);
        } else if (!c.unreachable) {
            const auto received = emulator.Received();
            ASSERT_EQ(received.size(), 1u);
            EXPECT_TRUE(IsClearEventPath(received[0]));
        }
        EXPECT_EQ(world.Client().CallBackFct, nullptr);
        // Back to the count from before the open: the link's reference on VORN:X was released, and
        // released once.
        EXPECT_EQ(world.Client().Base.Header.RefCount, client_refs);
        EXPECT_EQ(kzh_LiveObjects(), objects);
        EXPECT_EQ(kzh_LiveBlocks(), blocks);
        EXPECT_EQ(vorn_Del(handle), VORN_ERR_NOLINK);
    }
}

TEST_F(LinkCloseTest, SecondOpenOfTheSameStationReusesTheRecordAndLeaksNothing) {
    LinkWorld world(kPcNode, {kEmulatorNode});
    ASSERT_EQ(world.Start(), 0);
    const uint32_t objects = kzh_LiveObjects();
    const uint32_t blocks = kzh_LiveBlocks();
    EventSink first_sink;
    EventSink second_sink;
    DrvRecord *first = nullptr;
    DrvRecord *second = nullptr;
    const uint64_t allocs_before = kzh_MemAllocCalls();
    ASSERT_EQ(vorn_New(&first, &EventSink::CallBack, &first_sink, kEmulatorNode), 0);
    // What one full open allocates, N. The second open must make N - 1 allocations, for example 4
    // if the first made 5.
    const uint64_t first_allocs = kzh_MemAllocCalls() - allocs_before;
    const uint32_t objects_open = kzh_LiveObjects();
    const uint32_t blocks_open = kzh_LiveBlocks();
    const uint8_t client_refs_open = world.Client().Base.Header.RefCount;

    ASSERT_EQ(vorn_New(&second, &EventSink::CallBack, &second_sink, kEmulatorNode), 0);

    // The same steps, less the allocation of the link record.
    EXPECT_EQ(kzh_MemAllocCalls() - allocs_before - first_allocs, first_allocs - 1);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->FullName, "VORN:Y");
    // Equal to the counts with one link open, so the references of the first open were released
    // when the second replaced them.
    EXPECT_EQ(kzh_LiveObjects(), objects_open);
    EXPECT_EQ(kzh_LiveBlocks(), blocks_open);
    EXPECT_EQ(world.Client().Base.Header.RefCount, client_refs_open);
    EXPECT_EQ(world.Client().CallBackParam, &second_sink);
    // One close is enough for two opens and brings the counts back to their start.
    EXPECT_EQ(vorn_Del(second), 0);
    EXPECT_EQ(kzh_LiveObjects(), objects);
    EXPECT_EQ(kzh_LiveBlocks(), blocks);
}

TEST_F(LinkCloseTest, SecondOpenOfAnotherStationMakesTheFirstHandleObsolete) {
    LinkWorld world(kPcNode, {kEmulatorNode, kSecondEmulatorNode});
    ASSERT_EQ(world.Start(), 0);
    const uint32_t objects = kzh_LiveObjects();
    const uint32_t blocks = kzh_LiveBlocks();
    EventSink sink;
    DrvRecord *first = nullptr;
    DrvRecord *second = nullptr;
    ASSERT_EQ(vorn_New(&first, &EventSink::CallBack, &sink, kEmulatorNode), 0);
    ASSERT_EQ(vorn_New(&second, &EventSink::CallBack, &sink, kSecondEmulatorNode), 0);
    EXPECT_EQ(second->Address, kSecondEmulatorNode);
    ClearTrace();

    // The first handle is obsolete, yet the call succeeds and ends the current link, the one to
    // the second station.
    EXPECT_EQ(vorn_Del(first), 0);

    EXPECT_TRUE(LinesInOrder(Trace(), {kDelBanner, "\n-     VORN.Del: Handle is obsolete"}));
    // The second station is told to stop; the first was never told anything
    // after its event path.
    const auto at_first = world.Emulator(0).Received();
    const auto at_second = world.Emulator(1).Received();
    ASSERT_EQ(at_first.size(), 1u);
    // The replaced emulator got no clear message, so it still holds the path from the first open.
    EXPECT_EQ(world.Emulator(0).EventPath(), ":Network:Station12:VORN:X");
    // The set form from the open, then the clear form from closing through the old handle.
    ASSERT_EQ(at_second.size(), 2u);
    EXPECT_TRUE(IsClearEventPath(at_second[1]));
    EXPECT_EQ(vorn_Del(second), VORN_ERR_NOLINK);
    EXPECT_EQ(kzh_LiveObjects(), objects);
    EXPECT_EQ(kzh_LiveBlocks(), blocks);
}

// A failing open on an open link closes it; the references of the earlier
// link went when they were replaced, and none is released twice.
// A failing second open ends the earlier link as well: every reference is
// released once, the callback comes out of VORN:X so that it is not called
// after the failure, and an earlier emulator still held is told to stop.
TEST_F(LinkCloseTest, FailingSecondOpenReleasesEveryReferenceOnceAndEndsTheEarlierLink) {
    struct Case {
        const char *step;
        void (*inject)(ScriptedEmulator &);
        int32_t status;
        bool earlier_emulator_told;  // the record still held the earlier server
    };
    // VORN:X is looked up first and the server second, so failing lookup 2 leaves the earlier
    // server in the record, and it can be told. When the event path is refused, the new server has
    // already replaced it, and no clear message follows.
    const Case cases[] = {
        {"drv_Find of the server", [](ScriptedEmulator &) { kzh_FailNth(KZ_OP_DRV_FIND, 2, KZ_ERR_NOSTATION); },
         KZ_ERR_NOSTATION, true},
        {"set event path", [](ScriptedEmulator &emulator) { emulator.Script(1, {KZ_ERR_FAILED, SysCfgReply({})}); },
         KZ_ERR_FAILED, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        LinkWorld world(kPcNode, {kEmulatorNode});
        ASSERT_EQ(world.Start(), 0);
        const uint32_t objects = kzh_LiveObjects();
        const uint32_t blocks = kzh_LiveBlocks();
        const uint8_t client_refs = world.Client().Base.Header.RefCount;
        EventSink sink;
        DrvRecord *first = nullptr;
        DrvRecord *second = nullptr;
        ASSERT_EQ(vorn_New(&first, &EventSink::CallBack, &sink, kEmulatorNode), 0);
        // Injected after the first open has succeeded, so the failure falls in the second.
        c.inject(world.Emulator());
        world.Emulator().ClearReceived();
        ClearTrace();

        EXPECT_EQ(vorn_New(&second, &EventSink::CallBack, &sink, kEmulatorNode), c.status);
        // Each SysCfg of VORN:X leaves its detail line; the remove form is 1 byte.
        const std::string trace = Trace();
        size_t removals = 0;
        // The comma keeps longer lengths out: "SysCfg (12, " does not match. Searching on from at
        // + 1 counts each match once and lets the loop end.
        for (size_t at = trace.find("SysCfg (1, "); at != std::string::npos;
             at = trace.find("SysCfg (1, ", at + 1))
            ++removals;
        EXPECT_EQ(removals, 1u) << "the callback is taken out once\n" << trace;

        EXPECT_EQ(second, nullptr);
        EXPECT_EQ(world.Client().Base.Header.RefCount, client_refs);
        EXPECT_EQ(kzh_LiveObjects(), objects);
        EXPECT_EQ(kzh_LiveBlocks(), blocks);
        EXPECT_EQ(world.Client().CallBackFct, nullptr) << "the earlier link's callback stayed";
        const auto received = world.Emulator().Received();
        // A clear message would be the last one sent. The empty test must come first, as back()
        // needs at least one element.
        const bool told = !received.empty() && IsClearEventPath(received.back());
        EXPECT_EQ(told, c.earlier_emulator_told);
        // The earlier handle has lost its link too, although its own open succeeded.
        EXPECT_EQ(vorn_Del(first), VORN_ERR_NOLINK);
    }
}

}  // namespace
}  // namespace vorn::testing
