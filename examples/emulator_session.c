/*
 * emulator_session.c - a small C application of the card emulator library.
 *
 * It does what `vorn demo` does, in C99 and through the public header
 * vorn/vorn.h: start the emulator application on station 5, open the link,
 * set the ATR, and answer the commands of a terminal from the event
 * callback with vorn_DataGet, vorn_DataPut and vorn_SW12Put; then read the
 * emulator's information and configuration, and close everything again.
 *
 * On a real station framework the stations, the plug-in start and the
 * terminal exist already: the framework hosts this library as a plug-in and
 * the card faces a real terminal. Here, in one process, the stand-in's
 * harness (kezo/harness.h) creates the emulator's station and loads the
 * library, and the emulator's virtual terminal (vornapf/vornapf.h) plays the
 * terminal. Only those two lines of setup need those headers; the rest is
 * what any application writes.
 *
 * Usage: vorn_example_session [path of libvorn.so]
 */
#include <stdio.h>
#include <string.h>

#include "kezo/harness.h"    /* stand-in only: stations and plug-in loading */
#include "vornapf/vornapf.h" /* the emulator's event tags, Cfg words and test terminal */
#include "vorn/vorn.h"

#define EMULATOR_STATION 5u

/* What the callback needs: the link's handle, and a count of what it did. */
struct Application {
    DrvRecord *handle;
    int answered;
    int failures;
};

static uint32_t BigEndian(const uint8_t *value, uint32_t length) {
    uint32_t number = 0;
    uint32_t i;
    for (i = 0; i < length; ++i) number = (number << 8) | value[i];
    return number;
}

/* Called on a worker of the PC's station for each event of the emulator. */
static int32_t OnEvent(DrvRecord *driver, const uint8_t *data, uint32_t length, void *param) {
    struct Application *app = (struct Application *)param;
    const uint8_t *value = NULL;
    uint32_t value_length = 0;
    uint8_t type;
    static const uint8_t kAtc[] = {0x9F, 0x36, 0x02, 0x00, 0x2A};
    (void)driver;
    if (vornapf_EventFind(data, length, VORNAPF_TAG_EVENT, &value, &value_length) != 0) return 1;
    type = value[0];
    if (type == VORNAPF_EVENT_HEADER &&
        vornapf_EventFind(data, length, VORNAPF_TAG_HEADER, &value, &value_length) == 0) {
        const uint8_t ins = value[1];
        printf("  header %02X %02X %02X %02X %02X\n", value[0], value[1], value[2], value[3], value[4]);
        if (ins == 0x20) {
            /* VERIFY carries data: ask for all of it (procedure byte INS). */
            if (vorn_DataGet(app->handle, ins, value[4]) != 0) ++app->failures;
        } else if (ins == 0xCA) {
            /* GET DATA: the data, then the status word. */
            if (vorn_DataPut(app->handle, ins, sizeof kAtc, kAtc) != 0) ++app->failures;
            if (vorn_SW12Put(app->handle, 0x9000) != 0) ++app->failures;
            ++app->answered;
        } else if (vorn_SW12Put(app->handle, 0x6D00) != 0) {
            ++app->failures;
        }
    } else if (type == VORNAPF_EVENT_DATA &&
               vornapf_EventFind(data, length, VORNAPF_TAG_DATA, &value, &value_length) == 0) {
        printf("  %u bytes of command data\n", (unsigned)value_length);
        if (vorn_SW12Put(app->handle, 0x9000) != 0) ++app->failures;
        ++app->answered;
    }
    return 0;
}

static int Check(const char *what, int32_t status) {
    printf("%-28s %s (%d)\n", what, status == 0 ? "ok" : "FAILED", (int)status);
    return status == 0;
}

static int Exchange(VornTerminal *terminal, const uint8_t *tpdu, uint32_t length, const uint8_t *expected,
                    uint32_t expected_length) {
    uint8_t response[258];
    uint32_t response_length = sizeof response;
    if (!Check("terminal command", vterm_Transmit(terminal, tpdu, length, response, &response_length))) return 0;
    return response_length == expected_length && memcmp(response, expected, expected_length) == 0;
}

int main(int argc, char **argv) {
    static const uint8_t kAtr[] = {0x3B, 0x02, 0x14, 0x50};
    static const uint8_t kGetData[] = {0x80, 0xCA, 0x9F, 0x36, 0x05};
    static const uint8_t kGetDataAnswer[] = {0x9F, 0x36, 0x02, 0x00, 0x2A, 0x90, 0x00};
    static const uint8_t kVerify[] = {0x00, 0x20, 0x00, 0x80, 0x04, 0x12, 0x34, 0xFF, 0xFF};
    static const uint8_t kVerifyAnswer[] = {0x90, 0x00};
    struct Application app = {NULL, 0, 0};
    const char *library = argc > 1 ? argv[1] : "libvorn.so";
    KzStation *station;
    void *plugin = NULL;
    VornTerminal *terminal = NULL;
    uint8_t atr[33];
    uint32_t atr_length = sizeof atr;
    uint8_t info[VORN_INFO_SIZE];
    uint32_t cfg[VORN_CFG_WORDS];
    uint32_t i;
    int ok = 1;

    /* Stand-in only: the emulator's station, and the library as a plug-in. */
    station = kzh_StationCreate(EMULATOR_STATION);
    if (station == NULL || !Check("emulator registered", vornapf_Register()) ||
        !Check("plug-in loaded", kzh_PluginLoad(library, &plugin))) {
        return 1;
    }

    ok = Check("vorn_AppStart", vorn_AppStart(NULL, EMULATOR_STATION)) &&
         Check("vorn_New", vorn_New(&app.handle, OnEvent, &app, EMULATOR_STATION)) &&
         Check("vorn_ATRSet", vorn_ATRSet(app.handle, VORNAPF_RESET_COLD, sizeof kAtr, kAtr));

    if (ok && Check("terminal attached", vterm_Open(EMULATOR_STATION, &terminal))) {
        ok = Check("terminal reset", vterm_Reset(terminal, VORNAPF_RESET_COLD, atr, &atr_length)) &&
             atr_length == sizeof kAtr && memcmp(atr, kAtr, sizeof kAtr) == 0;
        ok = ok && Exchange(terminal, kGetData, sizeof kGetData, kGetDataAnswer, sizeof kGetDataAnswer);
        ok = ok && Exchange(terminal, kVerify, sizeof kVerify, kVerifyAnswer, sizeof kVerifyAnswer);
        vterm_PowerOff(terminal);
        vterm_Close(terminal);
    }
    if (ok) {
        ok = Check("vorn_SysInfoGet", vorn_SysInfoGet(app.handle, info));
        printf("  %s, %u commands\n", (const char *)info + VORNAPF_INFO_PRODUCT,
               (unsigned)BigEndian(info + VORNAPF_INFO_COMMANDS, 4));
        for (i = 0; i < VORN_CFG_WORDS; ++i) cfg[i] = VORNAPF_CFG_KEEP;
        ok = ok && Check("vorn_Cfg", vorn_Cfg(app.handle, cfg));
        printf("  clock %u kHz, WI %u\n", (unsigned)cfg[VORNAPF_CFG_CLOCK_KHZ], (unsigned)cfg[VORNAPF_CFG_WI]);
    }
    if (app.handle != NULL && !Check("vorn_Del", vorn_Del(app.handle))) ok = 0;
    if (!Check("vorn_AppEnd", vorn_AppEnd(NULL, EMULATOR_STATION))) ok = 0;

    /* Stand-in only: stop the plug-in and the emulator's station. */
    usercfg_End(0);
    kzh_PluginUnload(plugin);
    vornapf_Unregister();
    kzh_StationDestroy(station);

    ok = ok && app.answered == 2 && app.failures == 0;
    printf("example: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
