// records.h - the framework records that both driver classes fill in, the
// object header, release, and the process-wide words every part consults.
//
// Records are byte-packed: no field is aligned and there is no padding. Each
// is the framework's part followed by the part that a class appends. The
// layout is frozen by the static_asserts below; the stand-in framework and the
// library share this one definition.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kezo/kezo.h"
#include "vorn/vorn.h"

extern "C" {

// ---- method slots ---------------------------------------------------------
using SysCfgFn = int32_t (*)(DrvRecord *Handle, uint32_t Len, const uint8_t *Data,
                             uint32_t *ReplyLen, uint8_t *Reply);
using SysCBFn = int32_t (*)(DrvRecord *Handle, uint32_t Len, const uint8_t *Data);
using ParamDataFn = int32_t (*)(DrvRecord *Handle, uint32_t Param, uint32_t Len,
                                const uint8_t *Data);  // ATRSet, DataPut, BlockPut
using ATRGetFn = int32_t (*)(DrvRecord *Handle, uint32_t Param, uint32_t *BufLen, uint8_t *Buf);
using TwoParamFn = int32_t (*)(DrvRecord *Handle, uint32_t Param1, uint32_t Param2);  // DataGet, Mute
using SW12PutFn = int32_t (*)(DrvRecord *Handle, uint32_t SW12);
using SysInfoGetFn = int32_t (*)(DrvRecord *Handle, uint8_t *Info);
using CfgFn = int32_t (*)(DrvRecord *Handle, uint32_t *CfgBlock);

// Driver and class callbacks called by the framework.
using OpenFn = int32_t (*)(void *Self, uint32_t A, uint32_t B);
using CloseFn = int32_t (*)(void *Self, uint32_t A);
using DrvNewFn = int32_t (*)(ClassRecord *Class, DrvRecord **Out, uint32_t Reserved,
                             uint32_t Address, const char *Name, uint32_t Reserved2);
using RequestHandlerFn = int32_t (*)(uint8_t *Msg, uint32_t MsgLen, uint32_t *ReplySize,
                                     DrvRecord *Target);

#pragma pack(push, 1)

// Slot k (1..11) is message type k and export ordinal 25900 + k.
struct MethodTable {
    SysCfgFn SysCfg;          // 1
    SysCBFn SysCB;            // 2
    ParamDataFn ATRSet;       // 3
    ATRGetFn ATRGet;          // 4
    ParamDataFn DataPut;      // 5
    TwoParamFn DataGet;       // 6
    ParamDataFn BlockPut;     // 7
    SW12PutFn SW12Put;        // 8
    SysInfoGetFn SysInfoGet;  // 9
    TwoParamFn Mute;          // 10
    CfgFn Cfg;                // 11
};

// Common to every framework object.
struct ObjHeader {
    uint8_t Flags;     // bit 7: the destroy handler gives the memory back with obj_Free
    uint8_t RefCount;  // references held; a new object holds its creator's one
};

inline constexpr uint32_t kFullNameSize = 65;  // 64 characters and the NUL
inline constexpr uint32_t kVersionSize = 17;

struct DrvRecord {
    // framework part
    ObjHeader Header;
    uint8_t State;  // bit 2 set while open; maintained by the framework
    uint32_t InitMark;
    char FullName[kFullNameSize];
    const char *TransportName;
    char *ShortName;  // MemAlloc'd, owned by the driver
    uint32_t Address;
    uint32_t Kind;  // 1 local, 256 proxy
    ClassRecord *Class;
    KzMutex DrvMutex;
    OpenFn Open;
    CloseFn Close;
    uint32_t FrameworkWord1;
    uint32_t FrameworkWord2;
    RequestHandlerFn RequestHandler;
    MethodTable Methods;
};

// Appended by the local class to its drivers.
struct LocalDrvRecord {
    DrvRecord Base;
    KzMutex DeliveryLock;
    VornCallBack CallBackFct;
    void *CallBackParam;
    uint8_t *EventBuffer;
    uint32_t EventBufferSize;  // 0 exactly when there is no buffer, else a multiple of 1024
};

struct ClassRecord {
    // framework part
    ObjHeader Header;
    uint8_t FrameworkPrivate[110];  // fields of the framework the library never touches
    OpenFn Open;                    // the same field as a driver record's Open
    CloseFn Close;                  // the same field as a driver record's Close
    uint32_t ClassFlags;
    char ClassName[kFullNameSize];
    char Version[kVersionSize];
    uint32_t FrameworkWord;
    const char *TransportName;
    DrvNewFn DrvNew;
};

// Appended by the local class to its class record.
struct LocalClassRecord {
    ClassRecord Base;
    DrvRecord *Driver;  // VORN:X, holding its creation reference
};

#pragma pack(pop)

}  // extern "C"

// ---- frozen layout ----------------------------------------------------------
static_assert(sizeof(void *) == 8, "the layouts below assume 64-bit pointers");
static_assert(sizeof(MethodTable) == 11 * sizeof(void *));
static_assert(sizeof(ObjHeader) == 2);
static_assert(offsetof(DrvRecord, Header) == 0);
static_assert(offsetof(DrvRecord, State) == 2);
static_assert(offsetof(DrvRecord, InitMark) == 3);
static_assert(offsetof(DrvRecord, FullName) == 7);
static_assert(offsetof(DrvRecord, TransportName) == 72);
static_assert(offsetof(DrvRecord, ShortName) == 80);
static_assert(offsetof(DrvRecord, Address) == 88);
static_assert(offsetof(DrvRecord, Kind) == 92);
static_assert(offsetof(DrvRecord, Class) == 96);
static_assert(offsetof(DrvRecord, DrvMutex) == 104);
static_assert(offsetof(DrvRecord, Open) == 112);
static_assert(offsetof(DrvRecord, Close) == 120);
static_assert(offsetof(DrvRecord, RequestHandler) == 136);
static_assert(offsetof(DrvRecord, Methods) == 144);
static_assert(sizeof(DrvRecord) == 232);
static_assert(offsetof(LocalDrvRecord, DeliveryLock) == 232);
static_assert(offsetof(LocalDrvRecord, CallBackFct) == 240);
static_assert(offsetof(LocalDrvRecord, EventBufferSize) == 264);
static_assert(sizeof(LocalDrvRecord) == 268);
static_assert(offsetof(ClassRecord, Open) == offsetof(DrvRecord, Open));
static_assert(offsetof(ClassRecord, Close) == offsetof(DrvRecord, Close));
static_assert(offsetof(ClassRecord, ClassFlags) == 128);
static_assert(offsetof(ClassRecord, ClassName) == 132);
static_assert(offsetof(ClassRecord, Version) == 197);
static_assert(offsetof(ClassRecord, TransportName) == 218);
static_assert(offsetof(ClassRecord, DrvNew) == 226);
static_assert(sizeof(ClassRecord) == 234);
static_assert(offsetof(LocalClassRecord, Driver) == 234);
// The framework's futex mutexes need 4-byte alignment; objects are 16-aligned.
static_assert(offsetof(DrvRecord, DrvMutex) % 8 == 0);
static_assert(offsetof(LocalDrvRecord, DeliveryLock) % 8 == 0);
static_assert(sizeof(KzMutex) == 8);
static_assert(sizeof(SysConfigRecord) == SYS_CONFIG_RECORD_SIZE);
static_assert(offsetof(SysConfigRecord, ConfigLevel) == 4);
static_assert(offsetof(KzErrProvider, Name) == 16);

// The framework's own codes that the library names as its status table does.
static_assert(int{KZ_ERR_NOTSUPPORTED} == int{SYS_ERR_NOTSUPPORTED});
static_assert(int{KZ_ERR_INUSE} == int{SYS_ERR_INUSE});

// ---- object flags, driver state, creation option ------------------------------
inline constexpr uint8_t kObjFlagFreeOnDestroy = 0x80;  // Flags bit 7
inline constexpr uint8_t kDrvStateOpen = 0x04;          // State bit 2
inline constexpr uint32_t kObjCreateOption = 0x10000;
inline constexpr uint32_t kDrvKindLocal = 1;
inline constexpr uint32_t kDrvKindProxy = 256;
