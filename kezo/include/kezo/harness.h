/*
 * harness.h - the stand-in framework's own interface, for tests, tools and
 * anyone embedding the stand-in. The library never includes this header: it
 * reaches the framework only through kezo/kezo.h.
 *
 * Stations. The stand-in hosts several stations in one process, each with its
 * own node number (1..255), class and driver registries and worker threads.
 * Framework operations act on the *current station*: the station whose worker
 * thread runs the code, or the one a thread has entered with kzh_Enter; any
 * other thread works on the home station, created on first use with node 1.
 */
#ifndef KEZO_HARNESS_H
#define KEZO_HARNESS_H

#include <stdint.h>

#include "kezo/kezo.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KzStation KzStation;

/* ---- stations ------------------------------------------------------------ */
/* Creates a station with its worker threads; null if the node is taken or not
 * in 1..255. The home station (node 1) always exists. */
KEZO_API KzStation *kzh_StationCreate(uint32_t Node);
/* Stops its workers (requests in flight are answered with KZ_ERR_UNREACHABLE),
 * ends its applications, and forgets it. Its registered classes must have
 * been unregistered by their owners. Not for the home station. */
KEZO_API void kzh_StationDestroy(KzStation *Station);
KEZO_API KzStation *kzh_HomeStation(void);
KEZO_API KzStation *kzh_StationByNode(uint32_t Node);
KEZO_API uint32_t kzh_StationNode(const KzStation *Station);
KEZO_API KzStation *kzh_CurrentStation(void);
/* Makes Station current for the calling thread; returns the previous one,
 * which kzh_Enter(previous) restores. */
KEZO_API KzStation *kzh_Enter(KzStation *Station);
/* While not reachable, requests to the station get no answer (the sender
 * times out) and connects to it fail with KZ_ERR_UNREACHABLE. */
KEZO_API void kzh_StationSetReachable(KzStation *Station, int Reachable);
/* Time-out of a network request in milliseconds (default 2000). */
KEZO_API void kzh_SetNetTimeout(uint32_t Milliseconds);
/* The processors that the stand-in's waits count on when they decide how
 * long to poll before they sleep (with 1, they do not poll): those of the
 * process's threads together, read once, at the first call or wait. */
KEZO_API uint32_t kzh_PollingProcessors(void);
/* While Hold is nonzero, a worker that watches a caller's slot leaves a
 * request posted there where it is, as a worker that the system does not
 * run for a while would; it takes it once Hold is 0 again. */
KEZO_API void kzh_HoldPostedRequests(int Hold);
/* Whether the current station has connected (ObjRequest NETOBJ MacConnect)
 * to the station with node Node. */
KEZO_API int kzh_IsConnected(uint32_t Node);

/* ---- transports ---------------------------------------------------------- */
/* The stations' frames travel through a named transport: "inprocess+
 * reachability" (the default: frames handed over in this process, behind the
 * filter that kzh_StationSetReachable drives) or "inprocess" (the same
 * without the filter: kzh_StationSetReachable has no effect). The
 * environment variable KEZO_TRANSPORT names the one to start with; a name it
 * does not know ends the process. */
typedef struct KzTransportInfo {
    const char *Name;
    int Reachability; /* whether kzh_StationSetReachable takes effect */
} KzTransportInfo;
/* The Index-th known transport (from 0); KZ_ERR_NOTFOUND beyond the last. */
KEZO_API int32_t kzh_TransportInfo(uint32_t Index, KzTransportInfo *Info);
/* Carries every later frame through the named transport; KZ_ERR_NOTFOUND
 * for a name it does not know. */
KEZO_API int32_t kzh_UseTransport(const char *Name);
KEZO_API void kzh_TransportInUse(KzTransportInfo *Info);

/* ---- fault injection ----------------------------------------------------- */
/* The N-th next call (1 = the very next) of the operation numbered Operation
 * (enum KzOperation) fails with Status without doing its work. Several
 * faults may be pending, on the same or other operations. */
KEZO_API void kzh_FailNth(uint32_t Operation, uint32_t N, int32_t Status);
/* The same, counting only the calls inside Scope: those made from the code of
 * the module (shared library or program) that contains the address Module,
 * those made on the station with node Node, and with KZ_SCOPE_THIS_THREAD in
 * Flags those made on the thread that injects the fault; a null Module or a
 * Node 0 leaves that side open. So a fault meant for the library's call does
 * not land in an emulator of the same process or in an event in flight on a
 * worker. A Module address that lies in no module injects nothing. */
#define KZ_SCOPE_THIS_THREAD 1u
typedef struct KzFaultScope {
    const void *Module;
    uint32_t Node;
    uint32_t Flags;
} KzFaultScope;
KEZO_API void kzh_FailNthScoped(uint32_t Operation, uint32_t N, int32_t Status,
                                const KzFaultScope *Scope);
KEZO_API void kzh_FaultsClear(void);
/* Number of faults that have not fired yet. */
KEZO_API uint32_t kzh_FaultsPending(void);
/* Number of calls of Operation since the last kzh_CallCountsReset. */
KEZO_API uint64_t kzh_CallCount(uint32_t Operation);
KEZO_API void kzh_CallCountsReset(void);

/* ---- call log ------------------------------------------------------------ */
/* Records every framework call in the order the calls begin: the operation,
 * the node of the calling station, and for the class and driver operations
 * (cls_Register, cls_Unregister, drv_Open, drv_Close, obj_Delete) the record
 * it is about. Start clears the log and keeps up to Capacity calls (0 stops);
 * Read copies up to Room of them and returns how many calls were made since
 * the start, kept or not. */
typedef struct KzCall {
    uint32_t Operation;
    uint32_t Node;
    const void *Subject;
} KzCall;
KEZO_API void kzh_CallLogStart(uint32_t Capacity);
KEZO_API void kzh_CallLogStop(void);
KEZO_API uint32_t kzh_CallLogRead(KzCall *Calls, uint32_t Room);

/* ---- trace ------------------------------------------------------------- */
/* Every written trace text, exactly as formatted, goes to Sink (in addition
 * to stderr or the trace file unless Quiet). Null removes the sink. */
typedef void (*KzTraceSink)(void *Context, const char *Text, uint32_t Length);
KEZO_API void kzh_TraceCapture(KzTraceSink Sink, void *Context, int Quiet);
/* Sends the trace to a file (appended); null goes back to stderr. The
 * environment variable KEZO_TRACE_FILE names one at start. */
KEZO_API int32_t kzh_TraceToFile(const char *Path);
/* Prefix each write with the time and station node (off by default). */
KEZO_API void kzh_TraceDecorate(int On);

/* ---- accounting ------------------------------------------------------------ */
KEZO_API uint32_t kzh_LiveObjects(void);   /* obj_Create'd and not yet freed */
KEZO_API uint32_t kzh_LiveBlocks(void);    /* MemAlloc'd and not yet MemFree'd */
KEZO_API uint32_t kzh_LiveMutexes(void);   /* MutexInit'd and not yet MutexDelete'd */
KEZO_API uint64_t kzh_MemAllocCalls(void); /* MemAlloc calls since start */

/* ---- system configuration ------------------------------------------------ */
KEZO_API void kzh_SetConfigLevel(uint32_t Level); /* default 21 */
KEZO_API uint32_t kzh_DestroyCode(void);          /* the destroy message code */

/* ---- profile ("KEZO.INI") ---------------------------------------------- */
/* ProfileRead looks for the file in the folder that KEZO_PROFILE_DIR names,
 * then in the current folder. kzh_ProfileUseFolder overrides the folder (null
 * goes back to the default search); kzh_ProfileSet adds in-memory entries
 * ("Section:Name" = Value) that take precedence over any file, and
 * kzh_ProfileClear removes them. */
KEZO_API void kzh_ProfileUseFolder(const char *Folder);
KEZO_API void kzh_ProfileSet(const char *Key, const char *Value);
KEZO_API void kzh_ProfileClear(void);

/* ---- error texts ------------------------------------------------------- */
/* The registered text of a status: the framework's own codes, and those of
 * error bases added with ErrBaseAdd. Null for an unknown code. */
KEZO_API const char *kzh_ErrorText(int32_t Code);

/* ---- system object answers --------------------------------------------- */
/* Makes the node request of ObjRequest (object 3, request 4) answer Length
 * bytes (0, 1 or 2; default 1). */
KEZO_API void kzh_SetNodeAnswerLength(uint32_t Length);
/* Observers of ObjRequest and FileLoad calls, for tests (null removes). */
typedef void (*KzObjRequestObserver)(void *Context, uint32_t ObjectNumber, const uint8_t *Request,
                                     uint32_t RequestLength, uint32_t Room);
typedef void (*KzFileLoadObserver)(void *Context, const char *FileName, uint32_t Mode,
                                   uint32_t Station, uint32_t A, uint32_t B, const char *ClassName);
KEZO_API void kzh_ObserveObjRequest(KzObjRequestObserver Observer, void *Context);
/* The arguments of the latest ObjRequest call (the first request bytes), and
 * the number of calls since start. */
typedef struct KzObjRequestCall {
    uint32_t ObjectNumber;
    uint32_t RequestLength;
    uint32_t Room;
    uint32_t TimeoutMs;
    uint8_t Request[8];
} KzObjRequestCall;
KEZO_API uint32_t kzh_LastObjRequest(KzObjRequestCall *Call);
/* The reply room (*ReplyLength on entry) of the latest net_Transact call. */
KEZO_API uint32_t kzh_LastTransactRoom(void);
KEZO_API void kzh_ObserveFileLoad(KzFileLoadObserver Observer, void *Context);

/* ---- application files ------------------------------------------------- */
/* A built-in application, known by its file name (such as "VORNAPF.SRE").
 * FileLoad mode 0 calls Start with the target station entered on the calling
 * thread; mode 1 calls End likewise. */
typedef struct KzAppEntry {
    int32_t (*Start)(void *Context, KzStation *Station);
    int32_t (*End)(void *Context, KzStation *Station);
    void *Context;
} KzAppEntry;
KEZO_API int32_t kzh_AppRegister(const char *FileName, const KzAppEntry *Entry);
KEZO_API int32_t kzh_AppUnregister(const char *FileName);
/* Whether the application file runs on the station. */
KEZO_API int kzh_AppRunning(KzStation *Station, const char *FileName);

/* ---- plug-ins ------------------------------------------------------------ */
/* Loads a plug-in shared library (dlopen) and calls its usercfg_Start(0) on
 * the current station; unloading calls nothing: the library's own unload
 * notification stops it. */
KEZO_API int32_t kzh_PluginLoad(const char *Path, void **Plugin);
/* Why the calling thread's latest kzh_PluginLoad failed: the loader's message
 * (file missing, not a shared object, unresolved symbol) or that the library
 * has no usercfg_Start; "" after a load that got as far as usercfg_Start. An
 * empty or null path is refused with KZ_ERR_PARAM. */
KEZO_API const char *kzh_PluginError(void);
KEZO_API int32_t kzh_PluginUnload(void *Plugin);

/* ---- inspection ---------------------------------------------------------- */
/* Number of classes registered on the current station under Name. */
KEZO_API uint32_t kzh_ClassCount(const char *Name);
/* Whether an error base with that provider name is registered. */
KEZO_API int kzh_ErrBaseRegistered(const char *ProviderName);
/* Whether a driver of that full name is open on the current station. */
KEZO_API int kzh_DriverOpen(const char *FullName);

#ifdef __cplusplus
}
#endif

#endif /* KEZO_HARNESS_H */
