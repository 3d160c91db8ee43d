/*
 * vornapf_pcsc.h - the emulated card in a reader of the PC's smart-card
 * stack, the reader's APDU level for the virtual terminal, and the capture
 * of what the terminals exchange with the card.
 *
 * The PC/SC port connects to the vpcd reader driver that pcscd loads (from
 * Debian's vsmartcard-vpcd). vpcd listens on TCP port 35963 for its first
 * reader and 35964 for its second, on ALL interfaces of the machine running
 * pcscd: anyone who reaches that port can insert a card, so keep it behind
 * the machine's firewall when the machine is on a shared network.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef VORNAPF_VORNAPF_PCSC_H
#define VORNAPF_VORNAPF_PCSC_H

#include <stdint.h>

#include "vornapf/vornapf.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORNAPF_VPCD_PORT 35963u /* vpcd's first reader; the second is one up */

/* ---- the reader's APDU level ------------------------------------------------ */
/* One command APDU (cases 1 to 4, short lengths) through the virtual terminal,
 * as a T=0 reader sends it: GET RESPONSE after 61xx (the caller never sees
 * 61xx), the command again with the right length after 6Cxx. An extended or
 * inconsistent length is answered 6700 without reaching the card.
 * *ResponseLen: room in (at least 2), length of data + SW1 SW2 out. */
VORNAPF_API int32_t vterm_TransmitApdu(VornTerminal *Terminal, const uint8_t *Apdu, uint32_t Length,
                                       uint8_t *Response, uint32_t *ResponseLen);

/* ---- the PC/SC port ---------------------------------------------------------- */
typedef struct VornPcscPort VornPcscPort;

typedef struct VornPcscState {
    uint32_t Connected;   /* 1 while the reader driver is reached */
    uint32_t Connections; /* how often it was reached since the port opened */
    uint32_t Commands;    /* command APDUs from clients */
    uint32_t Failures;    /* of those, left unanswered by the card (time-out) */
} VornPcscState;

/* Puts the card of the emulator on station Station into the vpcd reader at
 * Host (NULL: "127.0.0.1") and Port (0: VORNAPF_VPCD_PORT), and keeps it
 * there: the port connects again whenever pcscd restarts. It holds the card
 * as its terminal (a virtual terminal cannot open it meanwhile).
 * 0 and *Port, or VTERM_ERR_NO_CARD, VTERM_ERR_BUSY, VTERM_ERR_ADDRESS. */
VORNAPF_API int32_t vterm_PcscOpen(uint32_t Station, const char *Host, uint32_t Port,
                                   VornPcscPort **PortOut);
/* Takes the card out of the reader and closes the port. Null is ignored. */
VORNAPF_API void vterm_PcscClose(VornPcscPort *Port);
VORNAPF_API int32_t vterm_PcscState(VornPcscPort *Port, VornPcscState *State);

/* ---- the capture ------------------------------------------------------------- */
/* Starts writing a pcapng capture that Wireshark reads (link type 252,
 * dissector "iso7816"): the ATR, each command and response as the terminals
 * of this process exchange them with the card, PPS, and as packet comments
 * the T=0 procedure bytes, GET RESPONSE and re-issued commands, time-outs.
 * A capture already open is closed first. 0 or VORNAPF_ERR_CAPTURE.
 * The emulator also starts one by itself when the environment variable
 * VORNAPF_CAPTURE names a file as the application starts. */
VORNAPF_API int32_t vornapf_CaptureStart(const char *Path);
/* Ends the capture. 0, or VORNAPF_ERR_CAPTURE when the file lacks packets
 * recorded since the start: a write failed (which ended the capture there,
 * the file keeping what came before) or closing the file did. */
VORNAPF_API int32_t vornapf_CaptureStop(void);

#ifdef __cplusplus
}
#endif

#endif /* VORNAPF_VORNAPF_PCSC_H */
