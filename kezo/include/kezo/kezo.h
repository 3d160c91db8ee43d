/*
 * kezo.h - the station framework services that the library imports.
 *
 * These are the only operations through which the library reaches the
 * framework; any implementation that exports them with C linkage (the
 * stand-in under kezo/ is one) can host the library without rebuilding it.
 * Every operation returns a 32-bit status, 0 for success, which a failing
 * caller passes on.
 */
#ifndef VORN_FRAMEWORK_KEZO_H
#define VORN_FRAMEWORK_KEZO_H

#include <stdint.h>

#include "vorn/export.h"

#if defined(KEZO_BUILDING_FRAMEWORK)
#define KEZO_API VORN_SYMBOL_EXPORT
#else
#define KEZO_API VORN_SYMBOL_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct DrvRecord;
struct ClassRecord;

/* A framework mutex: an 8-byte record in its owner's memory, 4-byte aligned. */
typedef struct KzMutex {
    unsigned char Bytes[8];
} KzMutex;

/* An object message handler: handler(object, message code, &out, argument). */
typedef int32_t (VORN_CALL *KzObjHandler)(void *Object, uint32_t Code, uint32_t *Out,
                                         uintptr_t Argument);

/* The error-text function of an error base: 0 and the text for a code the
 * provider knows, non-zero (text untouched) for any other code. */
typedef int32_t (VORN_CALL *KzErrText)(int32_t Code, const char **Text);

#define KZ_ERR_PROVIDER_NAME_SIZE 36
/* The record handed to ErrBaseAdd; the framework keeps the pointer. */
typedef struct KzErrProvider {
    uint32_t Reserved;
    KzErrText Text;
    char Name[KZ_ERR_PROVIDER_NAME_SIZE];
} KzErrProvider;

/* Filled by sys_ConfigGet: 808 bytes of 32-bit words in host order. */
#define SYS_CONFIG_RECORD_SIZE 808u
typedef struct SysConfigRecord {
    uint32_t RecordSize;  /* 808, set by the caller */
    uint32_t ConfigLevel; /* 0: no constants; 1..20: first group; above 20: both groups */
    uint32_t Words[(SYS_CONFIG_RECORD_SIZE - 8) / 4];
} SysConfigRecord;
/* Byte offsets of the constant groups inside the record. */
#define SYS_CONFIG_DESTROY_OFFSET 16u
#define SYS_CONFIG_GROUP1_OFFSET 12u
#define SYS_CONFIG_GROUP1_WORDS 7u

/* Interface numbers of the operations; the stand-in's fault injection and
 * call log name operations by these numbers. */
enum KzOperation {
    KZ_OP_MUTEX_TAKE = 6, KZ_OP_MUTEX_GIVE = 7,
    KZ_OP_MEM_ALLOC = 12, KZ_OP_MEM_FREE = 13,
    KZ_OP_TRACE_PRINT = 20,
    KZ_OP_MUTEX_INIT = 111, KZ_OP_MUTEX_DELETE = 112,
    KZ_OP_PROFILE_READ = 154,
    KZ_OP_ERRBASE_ADD = 167, KZ_OP_ERRBASE_REMOVE = 168,
    KZ_OP_OBJ_REQUEST = 200,
    KZ_OP_FILE_LOAD = 224,
    KZ_OP_DRV_OPEN = 400, KZ_OP_DRV_CLOSE = 401,
    KZ_OP_DRV_FIND = 407, KZ_OP_CLS_REGISTER = 408, KZ_OP_CLS_UNREGISTER = 409,
    KZ_OP_OBJ_DELETE = 411, KZ_OP_DRV_DEFAULT_HANDLER = 414, KZ_OP_CLS_DEFAULT_HANDLER = 415,
    KZ_OP_SYS_CONFIG_GET = 440,
    KZ_OP_NET_MSG_OPEN = 445, KZ_OP_NET_MSG_PUT = 446, KZ_OP_NET_MSG_SEND = 447,
    KZ_OP_NET_MSG_GET = 448, KZ_OP_NET_TRANSACT = 449,
    KZ_OP_OBJ_CREATE = 1000, KZ_OP_OBJ_FREE = 1001, KZ_OP_OBJ_DEFAULT_HANDLER = 1002
};

/* The framework's own status codes, on its base 10000. */
enum KzStatus {
    KZ_OK = 0,
    KZ_ERR_BASE = 10000,
    KZ_ERR_FAILED = 10001,        /* generic failure */
    KZ_ERR_NOTSUPPORTED = 10002,  /* operation or message not supported */
    KZ_ERR_NOMEMORY = 10003,      /* out of memory */
    KZ_ERR_PARAM = 10004,         /* bad argument */
    KZ_ERR_NOTFOUND = 10005,      /* no such object, class, driver, key or file */
    KZ_ERR_TIMEOUT = 10006,       /* a wait ran out */
    KZ_ERR_NOSTATION = 10007,     /* no station with that number */
    KZ_ERR_UNREACHABLE = 10008,   /* station known but not reachable */
    KZ_ERR_INUSE = 10009,         /* object still referenced */
    KZ_ERR_TOOLARGE = 10010,      /* size beyond the documented limit */
    KZ_ERR_EXISTS = 10011,        /* already registered, started or open */
    KZ_ERR_NOTRUNNING = 10012,    /* application not running */
    KZ_ERR_BADNAME = 10013,       /* a name that is not a plain name */
    KZ_ERR_OVERFLOW = 10014,      /* data beyond a message's opened size */
    KZ_ERR_NOTOPEN = 10015,       /* driver not open */
    KZ_ERR_DEADLOCK = 10016,      /* mutex taken again by its owner */
    KZ_ERR_NOTOWNER = 10017,      /* mutex given by a thread that does not hold it */
    KZ_ERR_LAST = 10017
};

/* The largest message the network carries (net_MsgOpen size, reply size). */
#define KZ_NET_MAX_MESSAGE (1u << 20)
/* The room of a net_Transact exchange buffer. */
#define KZ_NET_EXCHANGE_SIZE 1400u

/* System objects reached through ObjRequest. */
#define KZ_OBJ_SYSTEM 3u  /* request byte 4: this station's node number, one byte */
#define KZ_OBJ_NETOBJ 63u /* request 5, station: connect to that station */
#define KZ_SYS_REQ_NODE 4u
#define KZ_NET_REQ_MACCONNECT 5u

/* ---- objects -------------------------------------------------------------- */
KEZO_API int32_t VORN_CALL obj_Create(void **Object, uint32_t Size, KzObjHandler Handler,
                                      uint32_t Option);
KEZO_API int32_t VORN_CALL obj_Delete(void *Object);
KEZO_API int32_t VORN_CALL obj_Free(void *Object);
KEZO_API int32_t VORN_CALL obj_DefaultHandler(void *Object, uint32_t Code, uint32_t *Out,
                                              uintptr_t Argument);
KEZO_API int32_t VORN_CALL drv_DefaultHandler(void *Object, uint32_t Code, uint32_t *Out,
                                              uintptr_t Argument);
KEZO_API int32_t VORN_CALL cls_DefaultHandler(void *Object, uint32_t Code, uint32_t *Out,
                                              uintptr_t Argument);

/* ---- classes and drivers -------------------------------------------------- */
KEZO_API int32_t VORN_CALL cls_Register(struct ClassRecord *Class, uint32_t A, uint32_t B);
KEZO_API int32_t VORN_CALL cls_Unregister(struct ClassRecord *Class, uint32_t A);
KEZO_API int32_t VORN_CALL drv_Open(struct DrvRecord *Driver, uint32_t A, uint32_t B);
KEZO_API int32_t VORN_CALL drv_Close(struct DrvRecord *Driver, uint32_t A);
KEZO_API int32_t VORN_CALL drv_Find(const char *Path, uint32_t A, struct DrvRecord **Driver,
                                    uint32_t B);

/* ---- memory, mutexes, trace, profile ------------------------------------- */
KEZO_API int32_t VORN_CALL MemAlloc(void **Pointer, uint32_t Size);
KEZO_API int32_t VORN_CALL MemFree(void *Pointer, uint32_t Size);
KEZO_API int32_t VORN_CALL MutexInit(KzMutex *Mutex, uint32_t A);
KEZO_API int32_t VORN_CALL MutexDelete(KzMutex *Mutex);
KEZO_API int32_t VORN_CALL MutexTake(KzMutex *Mutex, uint32_t A, uint32_t TimeoutMs);
KEZO_API int32_t VORN_CALL MutexGive(KzMutex *Mutex);
KEZO_API int32_t VORN_CALL TracePrint(uint32_t Flag, const char *Format, ...)
    __attribute__((format(printf, 2, 3)));
KEZO_API int32_t VORN_CALL ProfileRead(const char *File, const char *Key, char *Buffer,
                                       uint32_t Size, uint32_t A, uint32_t B, uint32_t C);

/* ---- error bases ----------------------------------------------------------- */
KEZO_API int32_t VORN_CALL ErrBaseAdd(const KzErrProvider *Provider, int32_t Base);
KEZO_API int32_t VORN_CALL ErrBaseRemove(const char *ProviderName, uint32_t A);

/* ---- system objects, application files, configuration -------------------- */
KEZO_API int32_t VORN_CALL ObjRequest(uint8_t *Buffer, uint32_t RequestLength,
                                      uint32_t *ReplyLength, uint32_t ObjectNumber,
                                      uint32_t TimeoutMs);
KEZO_API int32_t VORN_CALL FileLoad(const char *FileName, uint32_t Mode, uint32_t Station,
                                    uint32_t A, uint32_t B, const char *ClassName);
KEZO_API int32_t VORN_CALL sys_ConfigGet(SysConfigRecord *Record);

/* ---- network messages ----------------------------------------------------- */
/* A message object has an object header and is released like any object. */
KEZO_API int32_t VORN_CALL net_MsgOpen(void **Message, struct DrvRecord *Proxy, uint32_t Size);
KEZO_API int32_t VORN_CALL net_MsgPut(void *Message, uint32_t A, uint32_t Length,
                                      const void *Bytes);
KEZO_API int32_t VORN_CALL net_MsgSend(void *Message, uint32_t A);
KEZO_API int32_t VORN_CALL net_MsgGet(void *Message, uint32_t A, uint32_t *Length, void *Buffer);
KEZO_API int32_t VORN_CALL net_Transact(struct DrvRecord *Proxy, void *Buffer,
                                        uint32_t RequestLength, uint32_t *ReplyLength, uint32_t A);

#ifdef __cplusplus
}
#endif

#endif /* VORN_FRAMEWORK_KEZO_H */
