/*
 * vornapf.h - the reference card emulator application "VORNAPF.SRE": its
 * status codes, event tags, configuration words and system information
 * layout, the virtual terminal that drives the emulated card, and the
 * registration of the application with the stand-in framework.
 *
 * An application that drives the card only needs include/vorn/vorn.h; the
 * values below give the bytes it exchanges with the emulator their meaning
 * (docs/emulator.md tells the whole story). The virtual terminal and the
 * registration are for hosts that embed the emulator's station in their own
 * process, such as the `vorn demo` tool, the example and the tests.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef VORNAPF_VORNAPF_H
#define VORNAPF_VORNAPF_H

#include <stdint.h>

#include "vorn/export.h"

#if defined(VORNAPF_BUILDING)
#define VORNAPF_API VORN_SYMBOL_EXPORT
#else
#define VORNAPF_API VORN_SYMBOL_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status codes (error base 26000, texts registered with ErrBaseAdd) --- */
enum {
    VORNAPF_ERR_BASE = 26000,
    VORNAPF_ERR_ATR_LENGTH = 26001,  /* ATR longer than 33 bytes */
    VORNAPF_ERR_PARAM = 26002,       /* a Param value the method does not know */
    VORNAPF_ERR_CFG_RANGE = 26003,   /* a configuration word out of its range */
    VORNAPF_ERR_NO_COMMAND = 26004,  /* no command is waiting for the application */
    VORNAPF_ERR_STATE = 26005,       /* not allowed in the card's present phase */
    VORNAPF_ERR_NOT_POWERED = 26006, /* the terminal has not powered the card */
    VORNAPF_ERR_EVENT_PATH = 26007,  /* event path malformed or not reachable */
    VORNAPF_ERR_SYSCFG_KIND = 26008, /* SysCfg kind the emulator does not know */
    VORNAPF_ERR_LENGTH = 26009,      /* more bytes than one transfer carries */
    VORNAPF_ERR_TIMED_OUT = 26010,   /* the command was already answered by the time-out */
    VORNAPF_ERR_NOT_RUNNING = 26011, /* the emulator application is not running */
    VORNAPF_ERR_RUNNING = 26012,     /* the emulator already runs in this process */
    /* returned by the virtual terminal */
    VTERM_ERR_TIMEOUT = 26020,     /* the card did not answer within the waiting time */
    VTERM_ERR_NOT_POWERED = 26021, /* the card is not powered: power it on first */
    VTERM_ERR_PROTOCOL = 26022,    /* the card sent a byte that T=0 does not allow here */
    VTERM_ERR_PARAM = 26023,       /* bad argument of a terminal call */
    VTERM_ERR_NO_CARD = 26024,     /* no emulator runs on that station, or it has ended */
    VTERM_ERR_BUSY = 26025,        /* a terminal is already attached to the card */
    VORNAPF_ERR_CAPTURE = 26026,   /* the capture file cannot be written */
    VTERM_ERR_ADDRESS = 26027,     /* PC/SC port: the reader driver's host or port is not usable */
    VORNAPF_ERR_LAST = 26027
};

/* ---- method parameters ----------------------------------------------------- */
#define VORNAPF_ATR_MAX 33u
#define VORNAPF_RESET_COLD 0u            /* ATRSet/ATRGet Param */
#define VORNAPF_RESET_WARM 1u
#define VORNAPF_NO_PROCEDURE 0x100u      /* DataPut Param, DataGet Param1: send no procedure byte */
#define VORNAPF_TRANSFER_MAX 256u        /* DataPut data, DataGet count */
#define VORNAPF_BLOCK_MAX 1024u          /* BlockPut data */
#define VORNAPF_BLOCK_ENDS_COMMAND 1u    /* BlockPut Param bit 0 */
#define VORNAPF_MUTE_DISCARD 0u          /* Mute Param2: what the card would send is lost */
#define VORNAPF_MUTE_HOLD 1u             /* Mute Param2: it is sent when the silence ends */
#define VORNAPF_MUTE_MAX_MS 600000u
#define VORNAPF_SYSCFG_EVENT_PATH 2u     /* SysCfg kind: where events go */

/* ---- events: SysCB data sent to the event path, a TLV list ---------------- */
/* Each element: tag byte, 16-bit big-endian length, value. Every event starts
 * with VORNAPF_TAG_EVENT, VORNAPF_TAG_SEQUENCE and VORNAPF_TAG_TIME. */
enum {
    VORNAPF_TAG_EVENT = 0x01,     /* 1 byte: VORNAPF_EVENT_* */
    VORNAPF_TAG_SEQUENCE = 0x02,  /* 4 bytes: event number since the start, from 1 */
    VORNAPF_TAG_TIME = 0x03,      /* 8 bytes: microseconds since the start */
    VORNAPF_TAG_RESET_KIND = 0x10, /* 1 byte: 0 cold, 1 warm */
    VORNAPF_TAG_ATR = 0x11,       /* the ATR sent (empty when the card stayed mute) */
    VORNAPF_TAG_HEADER = 0x20,    /* 5 bytes: CLA INS P1 P2 P3 */
    VORNAPF_TAG_COMMAND = 0x21,   /* 4 bytes: command number since the start, from 1 */
    VORNAPF_TAG_DATA = 0x22,      /* the command data bytes received */
    VORNAPF_TAG_REQUESTED = 0x23, /* 2 bytes: the count DataGet asked for */
    VORNAPF_TAG_PPS = 0x30,       /* the PPS request bytes, PPSS to PCK */
    VORNAPF_TAG_PPS_ANSWER = 0x31, /* 1 byte: VORNAPF_PPS_* */
    VORNAPF_TAG_SW = 0x40,        /* 2 bytes: the status word sent by the time-out */
    VORNAPF_TAG_ECHO = 0x7E       /* the bytes of a SysCB sent to the emulator */
};
enum {
    VORNAPF_EVENT_RESET = 1,
    VORNAPF_EVENT_HEADER = 2,
    VORNAPF_EVENT_DATA = 3,
    VORNAPF_EVENT_PPS = 4,
    VORNAPF_EVENT_POWER_OFF = 5,
    VORNAPF_EVENT_TIMEOUT = 6,
    VORNAPF_EVENT_ECHO = 15
};
enum {
    VORNAPF_PPS_ECHOED = 0,      /* accepted: the request was echoed */
    VORNAPF_PPS_IGNORED = 1,     /* the card stays silent */
    VORNAPF_PPS_APPLICATION = 2, /* left to the application (BlockPut) */
    VORNAPF_PPS_MALFORMED = 3    /* bad PCK or protocol: the card stays silent */
};

/* Finds the first element with Tag in an event; 0 and its value, or
 * VORNAPF_ERR_LENGTH when it is absent or runs past the end. */
VORNAPF_API int32_t VORN_CALL vornapf_EventFind(const uint8_t *Event, uint32_t Length, uint8_t Tag,
                                                const uint8_t **Value, uint32_t *ValueLength);

/* ---- Cfg: the 15-word configuration ---------------------------------------- */
/* A word holding VORNAPF_CFG_KEEP leaves its setting as it is, so a block of
 * fifteen VORNAPF_CFG_KEEP words reads the configuration. */
#define VORNAPF_CFG_KEEP 0xFFFFFFFFu
enum {
    VORNAPF_CFG_PROTOCOL = 0,      /* 0: T=0 (the only one) */
    VORNAPF_CFG_CLOCK_KHZ = 1,     /* 1000..20000, default 3571 */
    VORNAPF_CFG_VOLTAGE_MV = 2,    /* 5000, 3000 or 1800, default 5000 */
    VORNAPF_CFG_WI = 3,            /* waiting integer 1..255, default 10 */
    VORNAPF_CFG_FI = 4,            /* clock rate conversion integer, default 372 */
    VORNAPF_CFG_DI = 5,            /* baud rate adjustment integer, default 1 */
    VORNAPF_CFG_PPS_POLICY = 6,    /* VORNAPF_PPS_ECHOED, _IGNORED or _APPLICATION, default 0 */
    VORNAPF_CFG_APP_TIMEOUT_MS = 7, /* 1..60000, default 800 */
    VORNAPF_CFG_TIMEOUT_SW = 8,    /* status word sent at the time-out, default 0x6F00 */
    VORNAPF_CFG_NULL_MS = 9,       /* 0..60000: NULL byte interval while waiting, 0 none */
    VORNAPF_CFG_EVENT_MASK = 10,   /* bit (event - 1) enables an event, default 0x3F */
    VORNAPF_CFG_SERIAL = 11,       /* serial number shown in SysInfoGet */
    VORNAPF_CFG_TRACE = 12,        /* 0..7: bit 0 errors, bit 1 methods, bit 2 terminal bytes */
    VORNAPF_CFG_QUEUE_LIMIT = 13,  /* 1..4096 events waiting to be sent, default 256 */
    VORNAPF_CFG_RESERVED = 14      /* 0 */
};

/* ---- SysInfoGet: 128 bytes, words big-endian ------------------------------ */
enum {
    VORNAPF_INFO_LAYOUT = 0,          /* 4: layout version, 1 */
    VORNAPF_INFO_PRODUCT = 4,         /* 16: "VORNAPF 1.0.0", NUL-padded */
    VORNAPF_INFO_SERIAL = 20,         /* 4 */
    VORNAPF_INFO_STATION = 24,        /* 4: node of the emulator's station */
    VORNAPF_INFO_PHASE = 28,          /* 4: VORNAPF_PHASE_* */
    VORNAPF_INFO_MUTE_MS = 32,        /* 4: silence left, ms */
    VORNAPF_INFO_COLD_RESETS = 36,
    VORNAPF_INFO_WARM_RESETS = 40,
    VORNAPF_INFO_POWER_OFFS = 44,
    VORNAPF_INFO_PPS_REQUESTS = 48,
    VORNAPF_INFO_COMMANDS = 52,       /* command headers received */
    VORNAPF_INFO_COMPLETED = 56,      /* completed by the application */
    VORNAPF_INFO_TIMED_OUT = 60,      /* answered by the time-out */
    VORNAPF_INFO_EVENTS_QUEUED = 64,
    VORNAPF_INFO_EVENTS_SENT = 68,
    VORNAPF_INFO_EVENTS_DROPPED = 72, /* no path, queue full, or the send failed */
    VORNAPF_INFO_BYTES_TO_TERMINAL = 76,
    VORNAPF_INFO_BYTES_FROM_TERMINAL = 80,
    VORNAPF_INFO_BYTES_MUTED = 84,    /* discarded by Mute */
    VORNAPF_INFO_EVENT_PATH_SET = 88, /* 4: 1 when events have somewhere to go */
    VORNAPF_INFO_UPTIME_MS = 92
    /* 96..127: zero */
};
enum {
    VORNAPF_PHASE_OFF = 0,         /* not powered */
    VORNAPF_PHASE_IDLE = 1,        /* powered, waiting for a command */
    VORNAPF_PHASE_APPLICATION = 2, /* a command waits for the application */
    VORNAPF_PHASE_RECEIVING = 3,   /* receiving command data for DataGet */
    VORNAPF_PHASE_PPS = 4          /* a PPS request waits for the application */
};

/* ---- the virtual terminal ---------------------------------------------------- */
/* A terminal built into the emulator's station: it powers the card, resets it,
 * and exchanges commands with it at the T=0 level. Each call blocks its
 * caller until the card has answered or the waiting time has run out; it never
 * waits on the network. One terminal at a time holds a card. */
typedef struct VornTerminal VornTerminal;

/* Attaches a terminal to the card of the emulator running on the station with
 * node Station. 0 and *Terminal, or VTERM_ERR_NO_CARD / VTERM_ERR_BUSY. */
VORNAPF_API int32_t VORN_CALL vterm_Open(uint32_t Station, VornTerminal **Terminal);
/* Powers the card off if needed and detaches. Null is ignored. */
VORNAPF_API void VORN_CALL vterm_Close(VornTerminal *Terminal);
/* Activation and cold reset (Kind VORNAPF_RESET_COLD; powers the card on),
 * or warm reset of a powered card. *AtrLen: room in, ATR length out. */
VORNAPF_API int32_t VORN_CALL vterm_Reset(VornTerminal *Terminal, uint32_t Kind, uint8_t *Atr,
                                          uint32_t *AtrLen);
/* Sends a PPS request (PPSS .. PCK) right after the ATR; the answer bytes
 * come back in Response (*ResponseLen: room in, length out). */
VORNAPF_API int32_t VORN_CALL vterm_Pps(VornTerminal *Terminal, const uint8_t *Request,
                                        uint32_t Length, uint8_t *Response, uint32_t *ResponseLen);
/* One command: Tpdu holds the 5 header bytes and, for a command with data,
 * exactly P3 data bytes. Response receives the response data followed by SW1
 * SW2 (*ResponseLen: room in, at least the expected data + 2; length out). */
VORNAPF_API int32_t VORN_CALL vterm_Transmit(VornTerminal *Terminal, const uint8_t *Tpdu,
                                             uint32_t Length, uint8_t *Response,
                                             uint32_t *ResponseLen);
/* Deactivation. */
VORNAPF_API int32_t VORN_CALL vterm_PowerOff(VornTerminal *Terminal);
/* How long the terminal waits for each byte, in ms; 0 (the default) computes
 * the work waiting time from the card's configuration: 960 * WI * Fi / f. */
VORNAPF_API int32_t VORN_CALL vterm_SetWaitTime(VornTerminal *Terminal, uint32_t Milliseconds);

/* ---- the application file ------------------------------------------------- */
#define VORNAPF_FILE_NAME "VORNAPF.SRE"
/* Registers "VORNAPF.SRE" in the stand-in's registry of built-in applications
 * and the emulator's error texts; vornapf_Unregister undoes both. */
VORNAPF_API int32_t VORN_CALL vornapf_Register(void);
VORNAPF_API int32_t VORN_CALL vornapf_Unregister(void);

/* The entry points of the application file when it is loaded from an
 * application folder: FileLoad mode 0 calls kzapp_Start, mode 1 kzapp_End,
 * each with the target station entered. */
struct KzStation;
VORNAPF_API int32_t VORN_CALL kzapp_Start(struct KzStation *Station);
VORNAPF_API int32_t VORN_CALL kzapp_End(struct KzStation *Station);

#ifdef __cplusplus
}
#endif

#endif /* VORNAPF_VORNAPF_H */
