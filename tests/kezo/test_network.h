// test_network.h - a tiny proxy class and a remote driver for the tests of
// the stand-in's network, independent of the library's own classes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "framework/records.h"
#include "framework/release.h"
#include "kezo/harness.h"

namespace kezo_test {

inline constexpr char kClass[] = "TEST";
inline constexpr char kNetTransport[] = "netobj";

// A driver record created through obj_Create, named CLASS:NAME.
inline DrvRecord *NewDriver(const char *full_name) {
    void *object = nullptr;
    if (obj_Create(&object, sizeof(DrvRecord), drv_DefaultHandler, kObjCreateOption) != 0)
        return nullptr;
    auto *driver = static_cast<DrvRecord *>(object);
    std::snprintf(driver->FullName, sizeof driver->FullName, "%s", full_name);
    return driver;
}

// The proxy class's DrvNew: a driver that only has a name and an address.
inline int32_t TestDrvNew(ClassRecord *cls, DrvRecord **out, uint32_t, uint32_t address,
                          const char *name, uint32_t) {
    if (out != nullptr) *out = nullptr;
    const std::string full_name =
        std::string(cls->ClassName) + ":" + (name != nullptr ? name : "");
    DrvRecord *driver = NewDriver(full_name.c_str());
    if (driver == nullptr) return KZ_ERR_NOMEMORY;
    driver->Address = address;
    driver->Kind = kDrvKindProxy;
    driver->Class = cls;
    *out = driver;
    return 0;
}

// A class record; with transport "netobj" it is a proxy class.
inline ClassRecord *NewClass(const char *transport, DrvNewFn drv_new = TestDrvNew) {
    void *object = nullptr;
    if (obj_Create(&object, sizeof(ClassRecord), cls_DefaultHandler, kObjCreateOption) != 0)
        return nullptr;
    auto *cls = static_cast<ClassRecord *>(object);
    std::snprintf(cls->ClassName, sizeof cls->ClassName, "%s", kClass);
    cls->TransportName = transport;
    cls->DrvNew = drv_new;
    return cls;
}

// The one release rule (framework/release.h): an atomic decrement, and the
// delete on the last reference.
inline void Release(void *object) { vorn::Release(object); }

// What the remote driver's RequestHandler does: it gets the buffer, the
// received length and the room, and returns the handler's status.
using Handler = std::function<int32_t(uint8_t *msg, uint32_t len, uint32_t *room)>;

// A driver "TEST:<name>" open on a station, with a RequestHandler that runs
// the test's function.
struct RemoteDriver {
    // The record starts with the DrvRecord so that the RequestHandler can
    // find the test's function from the driver it is given.
    struct Record {
        DrvRecord base;
        Handler *handler;
    };

    RemoteDriver(KzStation *station, const char *name, Handler handler)
        : station_(station), handler_(std::move(handler)) {
        KzStation *previous = kzh_Enter(station_);
        void *object = nullptr;
        EXPECT_EQ(obj_Create(&object, sizeof(Record), drv_DefaultHandler, kObjCreateOption), 0);
        record_ = static_cast<Record *>(object);
        std::snprintf(record_->base.FullName, kFullNameSize, "%s:%s", kClass, name);
        record_->base.RequestHandler = &RemoteDriver::Dispatch;
        record_->handler = &handler_;
        EXPECT_EQ(drv_Open(&record_->base, 0, 0), 0);
        kzh_Enter(previous);
    }
    ~RemoteDriver() { Close(); }
    RemoteDriver(const RemoteDriver &) = delete;
    RemoteDriver &operator=(const RemoteDriver &) = delete;

    void Close() {
        if (record_ == nullptr) return;
        KzStation *previous = kzh_Enter(station_);
        drv_Close(&record_->base, 0);
        Release(record_);
        record_ = nullptr;
        kzh_Enter(previous);
    }
    DrvRecord *driver() { return &record_->base; }

private:
    static int32_t Dispatch(uint8_t *msg, uint32_t len, uint32_t *room, DrvRecord *target) {
        return (*reinterpret_cast<Record *>(target)->handler)(msg, len, room);
    }
    KzStation *station_;
    Handler handler_;
    Record *record_ = nullptr;
};

// A second station, and the proxy class on the home station.
class TwoStations {
public:
    explicit TwoStations(uint32_t node) {
        remote_ = kzh_StationCreate(node);
        EXPECT_NE(remote_, nullptr);
        proxy_class_ = NewClass(kNetTransport);
        EXPECT_EQ(cls_Register(proxy_class_, 0, 0), 0);
    }
    ~TwoStations() {
        cls_Unregister(proxy_class_, 0);
        Release(proxy_class_);
        kzh_StationDestroy(remote_);
    }
    TwoStations(const TwoStations &) = delete;
    TwoStations &operator=(const TwoStations &) = delete;

    KzStation *remote() const { return remote_; }
    ClassRecord *proxy_class() const { return proxy_class_; }

private:
    KzStation *remote_ = nullptr;
    ClassRecord *proxy_class_ = nullptr;
};

}  // namespace kezo_test
