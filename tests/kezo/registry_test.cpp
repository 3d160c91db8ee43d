// Classes and drivers of a station: registration, opening, and drv_Find of
// local names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/kezo_fixture.h"
#include "test_network.h"

namespace {

using kezo_test::NewClass;
using kezo_test::NewDriver;
using kezo_test::Release;
using vorn::testing::KezoTest;

// Runs class and driver records through registration, opening, lookup and destruction, and checks
// the status codes, the station's view and the records' own fields after the steps. Recording
// callbacks append to a shared call log and return a status that a test sets beforehand, so a test
// can make an open or a close fail and then read which callbacks ran and in what order. Records
// come from NewClass and NewDriver and are given back with Release; a registered or open record is
// taken off its station first, unless destruction is what the test checks.
std::vector<std::string> g_calls;
int32_t g_open_status = 0;
int32_t g_close_status = 0;

// Answers whatever g_open_status holds, so one callback serves both the accepting and the refusing
// case. The zeros expected here match the zeros the tests hand to cls_Register.
int32_t RecordOpen(void *self, uint32_t a, uint32_t b) {
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
    g_calls.push_back("open " + std::string(static_cast<ClassRecord *>(self)->ClassName));
    return g_open_status;
}
int32_t RecordClose(void *self, uint32_t a) {
    EXPECT_EQ(a, 0u);
    g_calls.push_back("close " + std::string(static_cast<ClassRecord *>(self)->ClassName));
    return g_close_status;
}
// Casts self to DrvRecord, so it fits a driver's Open only; hung on a class record it would read
// the name from the wrong type.
int32_t RecordDrvOpen(void *self, uint32_t, uint32_t) {
    g_calls.push_back("open " + std::string(static_cast<DrvRecord *>(self)->FullName));
    return g_open_status;
}
int32_t RecordDrvClose(void *self, uint32_t) {
    g_calls.push_back("close " + std::string(static_cast<DrvRecord *>(self)->FullName));
    return g_close_status;
}

class RegistryTest : public KezoTest {
protected:
    void SetUp() override {
        KezoTest::SetUp();
        g_calls.clear();
        g_open_status = 0;
        g_close_status = 0;
    }
    // A class, and a driver of that full name, whose Open and Close calls go
    // to g_calls and return g_open_status and g_close_status.
    static ClassRecord *RecordingClass() {
        ClassRecord *cls = NewClass("");
        cls->Open = RecordOpen;
        cls->Close = RecordClose;
        return cls;
    }
    static DrvRecord *RecordingDriver(const char *full_name) {
        DrvRecord *driver = NewDriver(full_name);
        driver->Open = RecordDrvOpen;
        driver->Close = RecordDrvClose;
        return driver;
    }
};

TEST_F(RegistryTest, TwoClassesShareANameAndAreToldApartByTransport) {
    ClassRecord *local = NewClass("");
    ClassRecord *proxy = NewClass("netobj");
    ASSERT_EQ(cls_Register(local, 0, 0), 0);
    ASSERT_EQ(cls_Register(proxy, 0, 0), 0);
    // Both records are named TEST and differ only in their transport, "" against "netobj", so
    // neither replaces the other.
    EXPECT_EQ(kzh_ClassCount("TEST"), 2u);
    EXPECT_EQ(cls_Register(local, 0, 0), KZ_ERR_EXISTS) << "the same record twice";
    EXPECT_EQ(cls_Unregister(proxy, 0), 0);
    EXPECT_EQ(kzh_ClassCount("TEST"), 1u);
    EXPECT_EQ(cls_Unregister(proxy, 0), KZ_ERR_NOTFOUND);
    EXPECT_EQ(cls_Unregister(local, 0), 0);
    EXPECT_EQ(kzh_ClassCount("TEST"), 0u);
    // Null is simply unknown here, whereas cls_Register answers KZ_ERR_PARAM for it.
    EXPECT_EQ(cls_Unregister(nullptr, 0), KZ_ERR_NOTFOUND);
    Release(local);
    Release(proxy);
}

TEST_F(RegistryTest, RegisteringOpensTheClassAndUnregisteringClosesItFirst) {
    ClassRecord *cls = RecordingClass();
    ASSERT_EQ(cls_Register(cls, 0, 0), 0);
    EXPECT_EQ(g_calls, std::vector<std::string>{"open TEST"});
    // Close's failure is reported, but the class is forgotten all the same.
    g_close_status = 4321;
    EXPECT_EQ(cls_Unregister(cls, 0), 4321);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"open TEST", "close TEST"}));
    EXPECT_EQ(kzh_ClassCount("TEST"), 0u);
    Release(cls);
}

TEST_F(RegistryTest, AClassWhoseOpenFailsIsNotRegisteredAndNeverClosed) {
    ClassRecord *cls = RecordingClass();
    g_open_status = 777;
    EXPECT_EQ(cls_Register(cls, 0, 0), 777);
    EXPECT_EQ(kzh_ClassCount("TEST"), 0u);
    EXPECT_EQ(cls_Unregister(cls, 0), KZ_ERR_NOTFOUND);
    EXPECT_EQ(g_calls, std::vector<std::string>{"open TEST"});
    g_open_status = 0;
    EXPECT_EQ(cls_Register(cls, 0, 0), 0) << "a later try starts afresh";
    EXPECT_EQ(cls_Unregister(cls, 0), 0);
    Release(cls);
}

TEST_F(RegistryTest, BadClassRecordsAreRefused) {
    EXPECT_EQ(cls_Register(nullptr, 0, 0), KZ_ERR_PARAM);
    ClassRecord *cls = NewClass("");
    cls->ClassName[0] = '\0';
    EXPECT_EQ(cls_Register(cls, 0, 0), KZ_ERR_PARAM);
    // With the whole field filled, reading the name as a C string would run past its end, so the
    // check has to stop at the field's size.
    std::memset(cls->ClassName, 'A', sizeof cls->ClassName);  // no NUL
    EXPECT_EQ(cls_Register(cls, 0, 0), KZ_ERR_PARAM);
    Release(cls);
}

TEST_F(RegistryTest, OpeningSetsTheStateBitAndCallsTheDriver) {
    DrvRecord *driver = RecordingDriver("TEST:X");
    ASSERT_EQ(drv_Open(driver, 0, 0), 0);
    EXPECT_NE(driver->State & kDrvStateOpen, 0);
    EXPECT_TRUE(kzh_DriverOpen("TEST:X"));
    EXPECT_EQ(drv_Open(driver, 0, 0), KZ_ERR_EXISTS);
    DrvRecord *twin = NewDriver("TEST:X");
    EXPECT_EQ(drv_Open(twin, 0, 0), KZ_ERR_EXISTS) << "one open driver per full name";
    EXPECT_EQ(drv_Close(twin, 0), KZ_ERR_NOTOPEN);
    ASSERT_EQ(drv_Close(driver, 0), 0);
    EXPECT_EQ(driver->State & kDrvStateOpen, 0);
    EXPECT_FALSE(kzh_DriverOpen("TEST:X"));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"open TEST:X", "close TEST:X"}));
    EXPECT_EQ(drv_Close(nullptr, 0), KZ_ERR_PARAM);
    Release(driver);
    Release(twin);
}

TEST_F(RegistryTest, ADriverThatRefusesStaysAsItWas) {
    DrvRecord *driver = RecordingDriver("TEST:X");
    g_open_status = 55;
    EXPECT_EQ(drv_Open(driver, 0, 0), 55);
    EXPECT_FALSE(kzh_DriverOpen("TEST:X"));
    EXPECT_EQ(driver->State & kDrvStateOpen, 0);
    g_open_status = 0;
    ASSERT_EQ(drv_Open(driver, 0, 0), 0);
    g_close_status = 66;
    EXPECT_EQ(drv_Close(driver, 0), 66);
    EXPECT_TRUE(kzh_DriverOpen("TEST:X")) << "a driver that refused to close stays open";
    g_close_status = 0;
    EXPECT_EQ(drv_Close(driver, 0), 0);
    Release(driver);
}

TEST_F(RegistryTest, FindOfALocalNameHandsOutANewReference) {
    DrvRecord *driver = NewDriver("TEST:X");
    ASSERT_EQ(drv_Open(driver, 0, 0), 0);
    DrvRecord *found = nullptr;
    ASSERT_EQ(drv_Find("TEST:X", 0, &found, 0), 0);
    EXPECT_EQ(found, driver);
    // One reference from the creation plus one from drv_Find makes 2. The caller owns the second
    // and must release it, or the count would not be back at 1 further down.
    EXPECT_EQ(driver->Header.RefCount, 2);
    Release(found);

    struct Case {
        const char *path;
        int32_t status;
    };
    const std::string long_name(100, 'N');
    // Names are compared with their case, so test:x misses the open TEST:X. Empty and overlong
    // names are merely unknown; only the null path is a bad parameter.
    for (const Case c : {Case{"TEST:Y", KZ_ERR_NOTFOUND}, Case{"test:x", KZ_ERR_NOTFOUND},
                         Case{"", KZ_ERR_NOTFOUND}, Case{long_name.c_str(), KZ_ERR_NOTFOUND},
                         Case{nullptr, KZ_ERR_PARAM}}) {
        SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
        // A non-null marker that is never dereferenced: it shows that drv_Find writes null on each
        // of these failures instead of leaving the pointer as it was.
        found = reinterpret_cast<DrvRecord *>(0x1);
        EXPECT_EQ(drv_Find(c.path, 0, &found, 0), c.status);
        EXPECT_EQ(found, nullptr);
    }
    EXPECT_EQ(drv_Find("TEST:X", 0, nullptr, 0), KZ_ERR_PARAM);

    ASSERT_EQ(drv_Close(driver, 0), 0);
    found = reinterpret_cast<DrvRecord *>(0x1);
    EXPECT_EQ(drv_Find("TEST:X", 0, &found, 0), KZ_ERR_NOTFOUND) << "a closed driver";
    EXPECT_EQ(found, nullptr);
    // Closing gave up no reference and the failed lookups took none; the one left is the test's
    // own.
    EXPECT_EQ(driver->Header.RefCount, 1);
    Release(driver);
}

TEST_F(RegistryTest, FindNeverResurrectsNorOverflowsACount) {
    DrvRecord *driver = NewDriver("TEST:X");
    ASSERT_EQ(drv_Open(driver, 0, 0), 0);
    DrvRecord *found = nullptr;
    // A count of 0 means that the last reference is gone. Raising it to 1 again would hand out a
    // pointer to a record about to be freed.
    driver->Header.RefCount = 0;  // on its way out
    EXPECT_EQ(drv_Find("TEST:X", 0, &found, 0), KZ_ERR_NOTFOUND);
    // At 255 the lookup refuses instead of adding one more, and the count stays where it is.
    driver->Header.RefCount = 255;
    EXPECT_EQ(drv_Find("TEST:X", 0, &found, 0), KZ_ERR_INUSE);
    EXPECT_EQ(driver->Header.RefCount, 255);
    EXPECT_EQ(found, nullptr);
    // Puts back the true count after the values forced by hand, so that the Release below is again
    // the one that drops the last reference.
    driver->Header.RefCount = 1;
    ASSERT_EQ(drv_Close(driver, 0), 0);
    Release(driver);
}

TEST_F(RegistryTest, ClassesAndDriversBelongToTheStationThatRegisteredThem) {
    KzStation *other = kzh_StationCreate(9);
    ASSERT_NE(other, nullptr);
    ClassRecord *cls = NewClass("");
    DrvRecord *driver = NewDriver("TEST:X");
    // Registration and opening go to the station that is current, so both calls must run between
    // this switch and the one back.
    KzStation *previous = kzh_Enter(other);
    ASSERT_EQ(cls_Register(cls, 0, 0), 0);
    ASSERT_EQ(drv_Open(driver, 0, 0), 0);
    kzh_Enter(previous);
    EXPECT_EQ(kzh_ClassCount("TEST"), 0u);
    DrvRecord *found = nullptr;
    EXPECT_EQ(drv_Find("TEST:X", 0, &found, 0), KZ_ERR_NOTFOUND);
    // Both leave the station that knows them, whichever station is current.
    EXPECT_EQ(cls_Unregister(cls, 0), 0);
    EXPECT_EQ(drv_Close(driver, 0), 0);
    previous = kzh_Enter(other);
    EXPECT_EQ(kzh_ClassCount("TEST"), 0u);
    EXPECT_FALSE(kzh_DriverOpen("TEST:X"));
    kzh_Enter(previous);
    Release(cls);
    Release(driver);
    kzh_StationDestroy(other);
}

TEST_F(RegistryTest, DestroyingAnOpenDriverTakesItOffTheRegistry) {
    DrvRecord *driver = NewDriver("TEST:X");
    ASSERT_EQ(drv_Open(driver, 0, 0), 0);
    uint32_t out = 9;
    // The test still holds its reference. The Release below reaches the same handler with none
    // left and succeeds although the driver is still open, so it is the reference and not the open
    // state that refuses here.
    EXPECT_EQ(drv_DefaultHandler(driver, kzh_DestroyCode(), &out, 0), KZ_ERR_INUSE);
    EXPECT_EQ(out, 0u);
    EXPECT_TRUE(kzh_DriverOpen("TEST:X")) << "a refused destroy changes nothing";
    EXPECT_EQ(drv_DefaultHandler(driver, 1, &out, 0), KZ_ERR_NOTSUPPORTED);
    Release(driver);  // last reference: destroyed through drv_DefaultHandler
    EXPECT_FALSE(kzh_DriverOpen("TEST:X"));
    DrvRecord *found = nullptr;
    EXPECT_EQ(drv_Find("TEST:X", 0, &found, 0), KZ_ERR_NOTFOUND);
}

TEST_F(RegistryTest, DestroyingARegisteredClassForgetsIt) {
    ClassRecord *cls = NewClass("");
    ASSERT_EQ(cls_Register(cls, 0, 0), 0);
    EXPECT_EQ(cls_DefaultHandler(cls, kzh_DestroyCode(), nullptr, 0), KZ_ERR_INUSE);
    EXPECT_EQ(cls_DefaultHandler(cls, 2, nullptr, 0), KZ_ERR_NOTSUPPORTED);
    // No cls_Unregister comes before this: destruction itself has to drop the entry, or the
    // registry would keep a pointer to a freed record.
    Release(cls);
    EXPECT_EQ(kzh_ClassCount("TEST"), 0u);
}

}  // namespace
