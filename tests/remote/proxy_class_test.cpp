// The proxy class: its record and registration, DrvNew and its refusals,
// the destroy protocol of its handlers, DrvEnd, and the life of a proxy
// found through a network path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/library_proxy.h"
#include "remote/proxy_driver.h"
#include "support/fresh_library.h"
#include "tests/remote/remote_fixture.h"

namespace vorn::testing {
namespace {

// Each test starts as in a process that has just loaded the library, so
// that the first proxy driver without a name is "001" whatever an earlier
// test created.
class ProxyClassTest : public KezoTest {
protected:
    void SetUp() override {
        KezoTest::SetUp();
        ReloadLibrary();
        SYS_MSG_DESTROY = kzh_DestroyCode();
    }
    // Creates a proxy driver directly through DrvNew.
    DrvRecord *New(const char *name, uint32_t address = 5) {
        DrvRecord *driver = reinterpret_cast<DrvRecord *>(uintptr_t{1});
        EXPECT_EQ(ProxyDrvNew(nullptr, &driver, 0, address, name, 0), 0);
        return driver;
    }
};

TEST_F(ProxyClassTest, RegistrationFillsTheClassRecordAndUnregistrationReleasesIt) {
    const uint32_t objects = kzh_LiveObjects();
    ASSERT_EQ(ProxyClassRegister(), 0);
    EXPECT_EQ(kzh_ClassCount("VORN"), 1u);
    // The extra object is the class record, which stays alive for as long as the class is
    // registered.
    EXPECT_EQ(kzh_LiveObjects(), objects + 1);
    EXPECT_EQ(ProxyClassRegister(), KZ_ERR_EXISTS);  // one proxy class per copy of the library

    // The record is found by the network path resolution through its
    // TransportName; check what it holds there.
    DrvRecord *probe = nullptr;
    KzStation *station = kzh_StationCreate(kPeerNode);
    ASSERT_NE(station, nullptr);
    // A driver has to be open on the peer station, or drv_Find would answer KZ_ERR_NOTFOUND and
    // there would be no probe to reach the class record through.
    DrvRecord *peer = OpenPeerDriver(station, "VORN:Y", nullptr, {});
    ASSERT_EQ(drv_Find(kPeerPath, 0, &probe, 0), 0);
    ClassRecord *record = probe->Class;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(uint32_t{record->ClassFlags}, 1u);
    EXPECT_STREQ(record->ClassName, "VORN");
    EXPECT_STREQ(record->Version, "v4r02b");
    EXPECT_STREQ(static_cast<const char *>(record->TransportName), "netobj");
    EXPECT_EQ(static_cast<DrvNewFn>(record->DrvNew), &ProxyDrvNew);
    EXPECT_EQ(static_cast<OpenFn>(record->Open), nullptr);
    EXPECT_EQ(static_cast<CloseFn>(record->Close), nullptr);
    uint32_t result = 99;
    // An unknown message is refused, and the result is still overwritten, from 99 to 0.
    EXPECT_EQ(ProxyClassHandler(record, SYS_MSG_DESTROY + 1, &result, 0), SYS_ERR_NOTSUPPORTED);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(ProxyClassHandler(record, SYS_MSG_DESTROY, &result, 0), SYS_ERR_INUSE);
    // The order matters: the proxy goes while its class is registered and its peer exists, then
    // the peer driver, then the station, and the class last.
    ReleaseAndClear(probe);
    ClosePeerDriver(station, peer);
    kzh_StationDestroy(station);

    EXPECT_EQ(ProxyClassUnregister(), 0);
    EXPECT_EQ(kzh_ClassCount("VORN"), 0u);
    EXPECT_EQ(kzh_LiveObjects(), objects);
}

TEST_F(ProxyClassTest, ARefusedRegistrationReleasesTheRecord) {
    const uint32_t objects = kzh_LiveObjects();
    // The record already exists when registration is refused, so the unchanged object count below
    // shows that it was given back.
    kzh_FailNth(KZ_OP_CLS_REGISTER, 1, KZ_ERR_EXISTS);
    EXPECT_EQ(ProxyClassRegister(), KZ_ERR_EXISTS);
    EXPECT_EQ(kzh_LiveObjects(), objects);
    EXPECT_EQ(kzh_ClassCount("VORN"), 0u);
    // Nothing is held, so a later registration works.
    EXPECT_EQ(ProxyClassRegister(), 0);
    EXPECT_EQ(ProxyClassUnregister(), 0);

    // Here the earlier step fails: no record can be created, and the caller gets that status
    // unchanged.
    kzh_FailNth(KZ_OP_OBJ_CREATE, 1, KZ_ERR_NOMEMORY);
    EXPECT_EQ(ProxyClassRegister(), KZ_ERR_NOMEMORY);
    EXPECT_EQ(kzh_LiveObjects(), objects);
}

TEST_F(ProxyClassTest, UnregisterWithoutAClassStillAsksTheFrameworkAndSucceeds) {
    kzh_CallCountsReset();
    // Success without a class lets NetworkPathTest::TearDown make this call even when its SetUp
    // stopped at the registration.
    EXPECT_EQ(ProxyClassUnregister(), 0);
    EXPECT_EQ(kzh_CallCount(KZ_OP_CLS_UNREGISTER), 1u);
}

TEST_F(ProxyClassTest, DrvNewFillsTheDriverRecord) {
    const uint32_t blocks = kzh_LiveBlocks();
    // A made-up address that is only compared, never read through, to show that DrvNew stores the
    // class pointer it was given.
    ClassRecord *marker = reinterpret_cast<ClassRecord *>(uintptr_t{0x1000});
    DrvRecord *driver = nullptr;
    ASSERT_EQ(ProxyDrvNew(marker, &driver, 0, 5, "Y", 0), 0);
    ASSERT_NE(driver, nullptr);
    EXPECT_STREQ(driver->ShortName, "Y");
    EXPECT_STREQ(driver->FullName, "VORN:Y");
    EXPECT_EQ(uint32_t{driver->Kind}, 256u);
    EXPECT_EQ(uint32_t{driver->Address}, 5u);
    EXPECT_EQ(uint32_t{driver->InitMark}, 1u);  // packed: read by value
    EXPECT_EQ(driver->Class, marker);
    EXPECT_EQ(driver->Header.RefCount, 1);
    EXPECT_EQ(driver->RequestHandler, nullptr);
    EXPECT_EQ(driver->Open, nullptr);
    EXPECT_EQ(driver->Close, nullptr);
    EXPECT_EQ(driver->TransportName, nullptr);
    const MethodTable &m = driver->Methods;
    // Both lists name the methods in the same order, cast to void * so that different signatures
    // fit in one vector. A new method needs an entry at the same position in each.
    const std::vector<void *> slots = {
        reinterpret_cast<void *>(m.SysCfg),   reinterpret_cast<void *>(m.SysCB),
        reinterpret_cast<void *>(m.ATRSet),   reinterpret_cast<void *>(m.ATRGet),
        reinterpret_cast<void *>(m.DataPut),  reinterpret_cast<void *>(m.DataGet),
        reinterpret_cast<void *>(m.BlockPut), reinterpret_cast<void *>(m.SW12Put),
        reinterpret_cast<void *>(m.SysInfoGet), reinterpret_cast<void *>(m.Mute),
        reinterpret_cast<void *>(m.Cfg)};
    const std::vector<void *> stubs = {
        reinterpret_cast<void *>(&ProxySysCfg),   reinterpret_cast<void *>(&ProxySysCB),
        reinterpret_cast<void *>(&ProxyATRSet),   reinterpret_cast<void *>(&ProxyATRGet),
        reinterpret_cast<void *>(&ProxyDataPut),  reinterpret_cast<void *>(&ProxyDataGet),
        reinterpret_cast<void *>(&ProxyBlockPut), reinterpret_cast<void *>(&ProxySW12Put),
        reinterpret_cast<void *>(&ProxySysInfoGet), reinterpret_cast<void *>(&ProxyMute),
        reinterpret_cast<void *>(&ProxyCfg)};
    EXPECT_EQ(slots, stubs);
    EXPECT_EQ(kzh_LiveBlocks(), blocks + 1);  // the short name
    ReleaseAndClear(driver);
    EXPECT_EQ(kzh_LiveBlocks(), blocks);
}

TEST_F(ProxyClassTest, UnnamedDriversAreNumberedFromOne) {
    // A null name makes DrvNew assign a three-digit number. Expecting 001 means that the numbering
    // must be at its start when this test begins.
    DrvRecord *first = New(nullptr);
    DrvRecord *second = New(nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first->ShortName, "001");
    EXPECT_STREQ(first->FullName, "VORN:001");
    EXPECT_STREQ(second->FullName, "VORN:002");
    ReleaseAndClear(first);
    ReleaseAndClear(second);
}

TEST_F(ProxyClassTest, NamesThatDoNotFitAreRefusedAndLeaveNothing) {
    // The prefix "VORN:" takes 5 characters, so 59 more make a full name of 64, the longest
    // accepted; 60 would make 65.
    const std::string longest(59, 'n');
    DrvRecord *fits = New(longest.c_str());
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(std::string(fits->FullName), "VORN:" + longest);
    ReleaseAndClear(fits);

    const uint32_t objects = kzh_LiveObjects();
    const uint32_t blocks = kzh_LiveBlocks();
    // Besides the first length that is too long, the larger ones catch a length cut to eight bits:
    // 256 would become 0 and 1000 would become 232, both of which would seem to fit.
    for (std::size_t length : {60u, 255u, 256u, 1000u}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'n');
        // Starting from a non-null value proves that a refusal writes null to the out pointer
        // instead of leaving it alone.
        DrvRecord *driver = reinterpret_cast<DrvRecord *>(uintptr_t{1});
        EXPECT_EQ(ProxyDrvNew(nullptr, &driver, 0, 5, name.c_str(), 0), VORN_ERR_PARAM);
        EXPECT_EQ(driver, nullptr);
        EXPECT_EQ(kzh_LiveObjects(), objects);
        EXPECT_EQ(kzh_LiveBlocks(), blocks);
    }
}

TEST_F(ProxyClassTest, WithoutAnOutPointerTheNewDriverIsGoneAgain) {
    const uint32_t objects = kzh_LiveObjects();
    kzh_CallCountsReset();
    // The caller gets no pointer and could never release the driver, so the call has to drop it
    // itself, yet it still reports success.
    EXPECT_EQ(ProxyDrvNew(nullptr, nullptr, 0, 5, "Y", 0), 0);
    EXPECT_EQ(kzh_LiveObjects(), objects);
    EXPECT_EQ(kzh_CallCount(KZ_OP_MUTEX_DELETE), 1u);  // DrvEnd ran
}

TEST_F(ProxyClassTest, FailuresDuringCreationReleaseTheHalfBuiltDriver) {
    // Each pair is a creation step to fail and the status it is made to return, which DrvNew must
    // pass on unchanged. The later the step, the more there is to undo.
    const std::vector<std::pair<uint32_t, int32_t>> faults = {
        {KZ_OP_OBJ_CREATE, KZ_ERR_NOMEMORY},
        {KZ_OP_MEM_ALLOC, KZ_ERR_NOMEMORY},
        {KZ_OP_MUTEX_INIT, KZ_ERR_FAILED},
    };
    for (const auto &[operation, status] : faults) {
        SCOPED_TRACE(operation);
        const uint32_t objects = kzh_LiveObjects();
        const uint32_t blocks = kzh_LiveBlocks();
        // The 1 selects the first such operation counted from this call, so earlier rounds of the
        // loop do not matter.
        kzh_FailNth(operation, 1, status);
        DrvRecord *driver = reinterpret_cast<DrvRecord *>(uintptr_t{1});
        EXPECT_EQ(ProxyDrvNew(nullptr, &driver, 0, 5, "Y", 0), status);
        EXPECT_EQ(driver, nullptr);
        EXPECT_EQ(kzh_LiveObjects(), objects);
        EXPECT_EQ(kzh_LiveBlocks(), blocks);
    }
}

TEST_F(ProxyClassTest, DestroyWhileReferencedIsRefusedAndChangesNothing) {
    DrvRecord *driver = New("Y");
    ASSERT_NE(driver, nullptr);
    uint32_t result = 99;
    // Resetting after New limits the count to what the handler does.
    kzh_CallCountsReset();
    // New leaves the reference count at 1, which is enough for the handler to refuse.
    EXPECT_EQ(ProxyDrvHandler(driver, SYS_MSG_DESTROY, &result, 0), SYS_ERR_INUSE);
    EXPECT_EQ(result, 0u);
    EXPECT_STREQ(driver->ShortName, "Y");  // DrvEnd did not run
    EXPECT_EQ(kzh_CallCount(KZ_OP_MUTEX_DELETE), 0u);
    ReleaseAndClear(driver);
}

TEST_F(ProxyClassTest, DestroyWithoutFreeFlagEndsTheDriverAndKeepsItsMemory) {
    DrvRecord *driver = New("Y");
    ASSERT_NE(driver, nullptr);
    const uint32_t objects = kzh_LiveObjects();
    const uint32_t blocks = kzh_LiveBlocks();
    // The handler is called directly rather than through Release, so the test itself brings the
    // count to 0, the state in which a destroy is carried out.
    driver->Header.RefCount = 0;
    driver->Header.Flags = static_cast<uint8_t>(driver->Header.Flags & ~kObjFlagFreeOnDestroy);
    EXPECT_EQ(ProxyDrvHandler(driver, SYS_MSG_DESTROY, nullptr, 0), 0);
    // Reading the record after the destroy is valid only because the cleared flag kept its memory.
    EXPECT_EQ(driver->ShortName, nullptr);
    EXPECT_EQ(kzh_LiveBlocks(), blocks - 1);
    EXPECT_EQ(kzh_LiveObjects(), objects);  // the memory stays
    // With the flag cleared nobody else frees the record, so the test must do it.
    EXPECT_EQ(obj_Free(driver), 0);
}

TEST_F(ProxyClassTest, OtherMessagesToADriverGoToTheDefaultHandler) {
    DrvRecord *driver = New("Y");
    ASSERT_NE(driver, nullptr);
    uint32_t result = 99;
    // This status is KZ_ERR_NOTSUPPORTED, whereas the class handler answers an unknown message
    // with SYS_ERR_NOTSUPPORTED.
    EXPECT_EQ(ProxyDrvHandler(driver, SYS_MSG_DESTROY + 1, &result, 0), KZ_ERR_NOTSUPPORTED);
    EXPECT_EQ(result, 0u);
    EXPECT_STREQ(driver->ShortName, "Y");
    ReleaseAndClear(driver);
}

// Close is a plain function pointer, so the lambda assigned to it cannot capture anything and
// reports through these globals instead.
int g_close_calls = 0;
void *g_closed = nullptr;

TEST_F(ProxyClassTest, DrvEndClosesOnlyAnOpenDriver) {
    DrvRecord *driver = New("Y");
    ASSERT_NE(driver, nullptr);
    driver->Close = [](void *self, uint32_t a) {
        ++g_close_calls;
        g_closed = self;
        // Both values are non-zero, so the 0 expected from DrvEnd shows that the result of Close
        // is not passed on.
        return int32_t(a == 0 ? 77 : 78);  // the result is ignored
    };
    driver->State = 0;
    g_close_calls = 0;
    EXPECT_EQ(DrvEnd(driver), 0);
    EXPECT_EQ(g_close_calls, 0);
    EXPECT_EQ(driver->ShortName, nullptr);

    // DrvEnd has given back the name and the mutex; initialise the mutex
    // again so that the second end finds what it owns.
    ASSERT_EQ(MutexInit(&driver->DrvMutex, 0), 0);
    // The state is set by hand, without a real open, because it is what decides whether DrvEnd
    // calls Close.
    driver->State = kDrvStateOpen;
    EXPECT_EQ(DrvEnd(driver), 0);
    EXPECT_EQ(g_close_calls, 1);
    EXPECT_EQ(g_closed, driver);

    // ReleaseAndClear ends the driver a third time, so Close and the open state are removed and
    // the mutex is initialised once more to give that last end something to delete.
    driver->Close = nullptr;
    driver->State = 0;
    ASSERT_EQ(MutexInit(&driver->DrvMutex, 0), 0);
    ReleaseAndClear(driver);
    EXPECT_EQ(DrvEnd(nullptr), 0);
}

// ---- proxies reached through network paths -------------------------------

class NetworkPathTest : public KezoTest {
protected:
    void SetUp() override {
        KezoTest::SetUp();
        SYS_MSG_DESTROY = kzh_DestroyCode();
        // A failed ASSERT in SetUp skips the test body, but TearDown still runs.
        ASSERT_EQ(ProxyClassRegister(), 0);
        station_ = kzh_StationCreate(kPeerNode);
        ASSERT_NE(station_, nullptr);
    }
    void TearDown() override {
        // The peer driver is closed before the station it lives on is destroyed. When a test
        // opened no driver, peer_ is still null here.
        ClosePeerDriver(station_, peer_);
        kzh_StationDestroy(station_);
        ProxyClassUnregister();
        KezoTest::TearDown();
    }
    KzStation *station_ = nullptr;
    // Kept in the fixture so that TearDown closes it even when an ASSERT leaves the test early.
    DrvRecord *peer_ = nullptr;
};

TEST_F(NetworkPathTest, MissingStationOrDriverFailsCleanly) {
    const uint32_t objects = kzh_LiveObjects();
    const uint32_t blocks = kzh_LiveBlocks();
    // The two paths fail at different steps: Station06 was never created, while Station05 exists
    // from SetUp but has no driver to find.
    const std::vector<std::pair<const char *, int32_t>> cases = {
        {":Network:Station06:VORN:Y", KZ_ERR_NOSTATION},
        {":Network:Station05:VORN:Y", KZ_ERR_NOTFOUND},  // no driver opened there yet
    };
    for (const auto &[path, status] : cases) {
        SCOPED_TRACE(path);
        DrvRecord *driver = reinterpret_cast<DrvRecord *>(uintptr_t{1});
        EXPECT_EQ(drv_Find(path, 0, &driver, 0), status);
        EXPECT_EQ(driver, nullptr);
        EXPECT_EQ(kzh_LiveObjects(), objects);
        EXPECT_EQ(kzh_LiveBlocks(), blocks);
    }
}

TEST_F(NetworkPathTest, AProxyLivesUntilItsLastReferenceGoes) {
    peer_ = OpenPeerDriver(station_, "VORN:Y", nullptr, {});
    ASSERT_NE(peer_, nullptr);
    // Counted after the peer driver is open, so that differences below come from the proxy alone.
    const uint32_t objects = kzh_LiveObjects();
    const uint32_t blocks = kzh_LiveBlocks();
    DrvRecord *proxy = nullptr;
    ASSERT_EQ(drv_Find(kPeerPath, 0, &proxy, 0), 0);
    ASSERT_NE(proxy, nullptr);
    EXPECT_STREQ(proxy->FullName, "VORN:Y");
    // Address holds the number of the peer station, and the name is the one the driver has there.
    EXPECT_EQ(uint32_t{proxy->Address}, kPeerNode);
    EXPECT_EQ(uint32_t{proxy->Kind}, kDrvKindProxy);
    EXPECT_EQ(proxy->Header.RefCount, 1);
    // Only a rise is required here; the exact comparison follows the last release.
    EXPECT_GT(kzh_LiveObjects(), objects);

    // A second holder keeps it alive through the first release.
    __atomic_add_fetch(&proxy->Header.RefCount, 1, __ATOMIC_ACQ_REL);
    kzh_CallCountsReset();
    Release(proxy);
    // Deleting the mutex is a step of DrvEnd, so a count of 0 means that the first release did not
    // end the proxy.
    EXPECT_EQ(kzh_CallCount(KZ_OP_MUTEX_DELETE), 0u);
    Release(proxy);
    EXPECT_EQ(kzh_CallCount(KZ_OP_MUTEX_DELETE), 1u);  // DrvEnd ran
    EXPECT_EQ(kzh_LiveObjects(), objects);
    EXPECT_EQ(kzh_LiveBlocks(), blocks);  // the short name is freed
}

// A DrvNew that fails before its DrvMutex exists ends the half-built driver
// without deleting a mutex that was never initialised.
TEST_F(ProxyClassTest, FailedMutexInitLeavesNoMutexToDelete) {
    const uint32_t objects = kzh_LiveObjects();
    const uint32_t blocks = kzh_LiveBlocks();
    kzh_CallCountsReset();
    kzh_FailNth(KZ_OP_MUTEX_INIT, 1, KZ_ERR_NOMEMORY);
    DrvRecord *driver = nullptr;
    EXPECT_EQ(ProxyDrvNew(nullptr, &driver, 0, 5, "Y", 0), KZ_ERR_NOMEMORY);
    EXPECT_EQ(driver, nullptr);
    // A single attempt shows that the fault hit the first mutex, so none had been set up that
    // would need deleting.
    EXPECT_EQ(kzh_CallCount(KZ_OP_MUTEX_INIT), 1u);
    EXPECT_EQ(kzh_CallCount(KZ_OP_MUTEX_DELETE), 0u);
    EXPECT_EQ(kzh_LiveObjects(), objects);
    EXPECT_EQ(kzh_LiveBlocks(), blocks);
}

}  // namespace
}  // namespace vorn::testing
