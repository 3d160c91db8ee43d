/*
 * vorn.h - the C interface of the card emulator library.
 *
 * An application includes only this header. It starts and ends the emulator
 * application on a station (vorn_AppStart, vorn_AppEnd), opens one link to the
 * emulator (vorn_New, vorn_Del), drives the emulated card through the eleven
 * methods on the link's handle, and receives the emulator's events through
 * its callback. Every function returns a 32-bit status, 0 for success.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef VORN_VORN_H
#define VORN_VORN_H

#include <stdint.h>

#include "vorn/export.h"

#if defined(VORN_BUILDING_LIBRARY)
#define VORN_API VORN_SYMBOL_EXPORT
#else
#define VORN_API VORN_SYMBOL_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status codes ------------------------------------------------------ */
/* The library produces these values and passes every other status through
 * unchanged from the framework or from the method that was called. */
enum {
    VORN_OK = 0,
    ST_BAD_TYPE = 2,     /* request dispatcher: message type not in 1..11 */
    ST_BAD_LENGTH = 3,   /* request dispatcher: message shorter than its type, or its data area outside it */
    ST_TOO_SMALL = 5,    /* reply shorter than its fixed part, room too small, own-node answer not one byte */
    SYS_ERR_BASE = 10000,         /* the framework's generic error base; never returned by itself */
    SYS_ERR_NOTSUPPORTED = 10002, /* null handle, empty method slot, unsupported object message */
    SYS_ERR_INUSE = 10009,        /* destroy of an object that still has references */
    VORN_ERR_BASE = 25900,        /* the library's own error base */
    VORN_ERR_PARAM = 25912,       /* bad argument */
    VORN_ERR_NOLINK = 25922       /* vorn_Del without an open link */
};

/* ---- handles and callback ---------------------------------------------- */
/* A driver record of the framework. For the application it is an opaque
 * handle: the one that vorn_New gave, valid until vorn_Del. */
typedef struct DrvRecord DrvRecord;

/* The application's event callback: the local driver that received the event,
 * the event bytes (valid only until the callback returns), their number and the
 * parameter given to vorn_New. Return 0 when the event was handled; any other
 * value is traced and goes no further. Callbacks of one link never overlap. */
typedef int32_t (VORN_CALL *VornCallBack)(DrvRecord *Driver, const uint8_t *Data, uint32_t Length,
                                         void *CallBackParam);

/* ---- the eleven methods (export ordinals 25901 .. 25911) ---------------- */
/* Each calls slot k of Handle's method table with the other arguments
 * unchanged; a null Handle or an empty slot answers SYS_ERR_NOTSUPPORTED. */
VORN_API int32_t VORN_CALL vorn_SysCfg(DrvRecord *Handle, uint32_t Len, const uint8_t *Data,
                                       uint32_t *ReplyLen, uint8_t *Reply);
VORN_API int32_t VORN_CALL vorn_SysCB(DrvRecord *Handle, uint32_t Len, const uint8_t *Data);
VORN_API int32_t VORN_CALL vorn_ATRSet(DrvRecord *Handle, uint32_t Param, uint32_t Len,
                                       const uint8_t *Data);
VORN_API int32_t VORN_CALL vorn_ATRGet(DrvRecord *Handle, uint32_t Param, uint32_t *BufLen,
                                       uint8_t *Buf);
VORN_API int32_t VORN_CALL vorn_DataPut(DrvRecord *Handle, uint32_t Param, uint32_t Len,
                                        const uint8_t *Data);
VORN_API int32_t VORN_CALL vorn_DataGet(DrvRecord *Handle, uint32_t Param1, uint32_t Param2);
VORN_API int32_t VORN_CALL vorn_BlockPut(DrvRecord *Handle, uint32_t Param, uint32_t Len,
                                         const uint8_t *Data);
VORN_API int32_t VORN_CALL vorn_SW12Put(DrvRecord *Handle, uint32_t SW12);
VORN_API int32_t VORN_CALL vorn_SysInfoGet(DrvRecord *Handle, uint8_t *Info /* 128 bytes */);
VORN_API int32_t VORN_CALL vorn_Mute(DrvRecord *Handle, uint32_t Param1, uint32_t Param2);
VORN_API int32_t VORN_CALL vorn_Cfg(DrvRecord *Handle,
                                    uint32_t *CfgBlock /* 15 words, host order */);

#define VORN_INFO_SIZE 128u
#define VORN_CFG_WORDS 15u

/* ---- the emulator link (ordinals 5, 6) ---------------------------------- */
/* Opens the link to the emulator driver "VORN:Y" on Station and installs the
 * callback. On success *HandlePtr receives the handle; on failure null. A null
 * HandlePtr answers VORN_ERR_PARAM. A vorn_New on an open link replaces it:
 * the earlier handle must not be used for method calls afterwards (it may
 * still be given to vorn_Del, which only compares it). */
VORN_API int32_t VORN_CALL vorn_New(DrvRecord **HandlePtr, VornCallBack CallBackFct,
                                    void *CallBackParam, uint32_t Station);
/* Tells the emulator to stop sending events, removes the callback and closes
 * the link. Once it has returned 0 the callback is not running and is not
 * called again. The link is closed whatever the result, which reports the
 * removal of the callback: a callback still running on another thread after
 * the time-out of 2000 ms gives the framework's MutexTake status, and then the
 * callback stays installed on VORN:X until the plug-in stops (that it could
 * not reach the emulator shows in the trace only). Answers VORN_ERR_NOLINK
 * without a link, VORN_ERR_PARAM for null. */
VORN_API int32_t VORN_CALL vorn_Del(DrvRecord *Handle);

/* ---- the emulator application (ordinals 3, 4) --------------------------- */
#define VORN_APP_FILE_SPEC_SIZE 276u
#define VORN_DEFAULT_APP_FILE "VORNAPF.SRE"

/* Optional argument of vorn_AppStart and vorn_AppEnd. Size must be 276; an
 * empty FileName selects "VORNAPF.SRE". FileName must end with its zero byte
 * inside the record. */
typedef struct AppFileSpec {
    uint32_t Size;
    char FileName[VORN_APP_FILE_SPEC_SIZE - 4];
} AppFileSpec;

/* Has the framework start (mode 0) or end (mode 1) the application file on
 * Station (1 to 255). Spec may be null for the default file. */
VORN_API int32_t VORN_CALL vorn_AppStart(const AppFileSpec *Spec, uint32_t Station);
VORN_API int32_t VORN_CALL vorn_AppEnd(const AppFileSpec *Spec, uint32_t Station);

/* ---- plug-in start and stop (ordinals 1, 2), called by the framework ---- */
/* Starts nest; only the stop that matches the first start unregisters the
 * classes. That stop waits up to 2000 ms for event deliveries running on
 * other threads (the callback included) to return; if one still runs it
 * answers SYS_ERR_INUSE and changes nothing, and the plug-in stays started
 * (a later usercfg_End tries again). A stop the framework refuses part of
 * (closing VORN:X, unregistering a class, destroying VORN:X) answers the
 * framework's status, keeps what is still in use and likewise stays started.
 * Unloading the library waits, without a time limit, until every delivery on
 * another thread has returned into it, then stops it once. A callback must
 * therefore return; it must not unload the library itself. */
VORN_API int32_t VORN_CALL usercfg_Start(uint32_t Argument);
VORN_API int32_t VORN_CALL usercfg_End(uint32_t Argument);

#ifdef __cplusplus
}
#endif

#endif /* VORN_VORN_H */
