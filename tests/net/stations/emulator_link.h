// emulator_link.h - an emulator in a `vorn station` process of its own as
// the application on this process's station (node 1, the PC's) works it,
// for the test and the benchmark that link to many at once. The library
// holds one link per process (vorn_New, to the first); the others are
// reached the way that link reaches its emulator: their VORN:Y through the
// library's proxy class, with their event path set to the same VORN:X. The
// card is worked through the station host's terminal driver.
//
// Header only: the benchmark builds it with the terminal's source alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "framework/records.h"
#include "framework/release.h"
#include "tools/net/remote_terminal.h"
#include "vorn/vorn.h"
#include "vornapf/vornapf.h"

namespace vorn::testing {

// The command the applications answer with data: GET DATA.
constexpr uint8_t kGetDataIns = 0xCA;

// The value of one of an event's elements; empty when the event lacks it.
inline std::vector<uint8_t> EventValue(const uint8_t *data, uint32_t length, uint8_t tag) {
    const uint8_t *value = nullptr;
    uint32_t value_length = 0;
    if (vornapf_EventFind(data, length, tag, &value, &value_length) != 0) return {};
    return {value, value + value_length};
}

// Sets or clears (empty path) the event path of an emulator.
inline int32_t SetEventPath(DrvRecord *handle, const std::string &path) {
    std::vector<uint8_t> form = {2};
    if (!path.empty()) {
        form.insert(form.end(), path.begin(), path.end());
        form.push_back(0);
    }
    uint32_t reply_length = 0;
    return vorn_SysCfg(handle, static_cast<uint32_t>(form.size()), form.data(), &reply_length, nullptr);
}

// The application's answer to a GET DATA, from its callback: the data,
// then 90 00.
inline int32_t AnswerGetData(DrvRecord *handle, const uint8_t *data, uint32_t length) {
    if (const int32_t status = vorn_DataPut(handle, kGetDataIns, length, data)) return status;
    return vorn_SW12Put(handle, 0x9000);
}

struct EmulatorLink {
    uint32_t node = 0;
    DrvRecord *handle = nullptr;  // its VORN:Y
    bool own_reference = false;   // found here, not the library's link
    vorn::tool::RemoteTerminal terminal;
};

// Opens the link to link.node: the application started there; the
// library's link, with callback and param, when first, else the emulator's
// VORN:Y with its event path set to the PC's VORN:X; the application's
// time-out and the terminal's wait time patience_ms; the card reset cold.
// Empty when all went well, else the step that failed and its status.
inline std::string OpenEmulatorLink(EmulatorLink &link, bool first, VornCallBack callback, void *param,
                                    uint32_t patience_ms) {
    const auto failed = [](const char *step, int32_t status) {
        return std::string(step) + ": " + std::to_string(status);
    };
    if (const int32_t status = vorn_AppStart(nullptr, link.node)) return failed("vorn_AppStart", status);
    if (first) {
        if (const int32_t status = vorn_New(&link.handle, callback, param, link.node))
            return failed("vorn_New", status);
    } else {
        char path[64];
        std::snprintf(path, sizeof path, ":Network:Station%02X:VORN:Y", link.node);
        if (const int32_t status = drv_Find(path, 0, &link.handle, 0)) return failed("drv_Find", status);
        link.own_reference = true;
        if (const int32_t status = SetEventPath(link.handle, ":Network:Station01:VORN:X"))
            return failed("SetEventPath", status);
    }
    uint32_t block[VORN_CFG_WORDS];
    std::fill(std::begin(block), std::end(block), VORNAPF_CFG_KEEP);
    block[VORNAPF_CFG_APP_TIMEOUT_MS] = patience_ms;
    if (const int32_t status = vorn_Cfg(link.handle, block)) return failed("vorn_Cfg", status);
    if (const int32_t status = link.terminal.Open(link.node)) return failed("terminal Open", status);
    if (const int32_t status = link.terminal.SetWaitTime(patience_ms)) return failed("terminal SetWaitTime", status);
    uint8_t atr[VORNAPF_ATR_MAX];
    uint32_t atr_length = sizeof atr;
    if (const int32_t status = link.terminal.Reset(VORNAPF_RESET_COLD, atr, &atr_length))
        return failed("terminal Reset", status);
    return {};
}

// Closes what OpenEmulatorLink opened, also when it stopped part-way: every
// step is taken. Empty when all went well, else the steps that failed and
// their statuses.
inline std::string CloseEmulatorLink(EmulatorLink &link) {
    std::string problems;
    const auto note = [&problems](const char *step, int32_t status) {
        if (status != 0) problems += (problems.empty() ? "" : "; ") + std::string(step) + ": " + std::to_string(status);
    };
    link.terminal.Close();
    if (link.own_reference) {
        note("SetEventPath", SetEventPath(link.handle, ""));
        ReleaseAndClear(link.handle);
    } else if (link.handle != nullptr) {
        note("vorn_Del", vorn_Del(link.handle));
        link.handle = nullptr;
    }
    note("vorn_AppEnd", vorn_AppEnd(nullptr, link.node));
    return problems;
}

}  // namespace vorn::testing
