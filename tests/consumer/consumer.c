/*
 * consumer.c - a program outside the project's tree that uses an installed
 * vorn: it loads the library as a plug-in by its file name, starts the
 * emulator application from the installed application folder, opens the
 * link, sets and reads back an ATR, reads the emulator's information and
 * closes everything again.
 *
 * Usage: vorn_consumer APPLICATION_FOLDER [PLUG-IN]   (plug-in: "libvorn.so")
 */
#include <stdio.h>
#include <string.h>

#include "kezo/harness.h"
#include "vorn/vorn.h"
#include "vornapf/vornapf.h"

#define EMULATOR_STATION 7u

static int Check(const char *what, int32_t status) {
    printf("%-16s %s (%d)\n", what, status == 0 ? "ok" : "FAILED", (int)status);
    return status == 0;
}

int main(int argc, char **argv) {
    static const uint8_t kAtr[] = {0x3B, 0x02, 0x14, 0x50};
    uint8_t atr[VORNAPF_ATR_MAX];
    uint32_t atr_length = sizeof atr;
    uint8_t info[VORN_INFO_SIZE];
    DrvRecord *handle = NULL;
    void *plugin = NULL;
    KzStation *station;
    int ok;

    if (argc < 2) {
        fprintf(stderr, "usage: %s APPLICATION_FOLDER [PLUG-IN]\n", argv[0]);
        return 2;
    }
    station = kzh_StationCreate(EMULATOR_STATION);
    kzh_ProfileSet("Station:AppFolder", argv[1]);
    if (station == NULL || !Check("plug-in loaded", kzh_PluginLoad(argc > 2 ? argv[2] : "libvorn.so", &plugin))) {
        return 1;
    }
    ok = Check("vorn_AppStart", vorn_AppStart(NULL, EMULATOR_STATION)) &&
         Check("vorn_New", vorn_New(&handle, NULL, NULL, EMULATOR_STATION)) &&
         Check("vorn_ATRSet", vorn_ATRSet(handle, VORNAPF_RESET_COLD, sizeof kAtr, kAtr)) &&
         Check("vorn_ATRGet", vorn_ATRGet(handle, VORNAPF_RESET_COLD, &atr_length, atr)) &&
         Check("vorn_SysInfoGet", vorn_SysInfoGet(handle, info));
    ok = ok && atr_length == sizeof kAtr && memcmp(atr, kAtr, sizeof kAtr) == 0 &&
         strcmp((const char *)info + VORNAPF_INFO_PRODUCT, "VORNAPF 1.0.0") == 0;
    if (handle != NULL && !Check("vorn_Del", vorn_Del(handle))) ok = 0;
    if (!Check("vorn_AppEnd", vorn_AppEnd(NULL, EMULATOR_STATION))) ok = 0;
    usercfg_End(0);
    kzh_PluginUnload(plugin);
    kzh_ProfileClear();
    kzh_StationDestroy(station);
    printf("consumer: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
