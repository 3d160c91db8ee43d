// The method entry points hand every argument to slot k of the handle's
// method table, unchanged and in order, and refuse a null handle or an empty
// slot with "not supported" without calling anything.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "framework/records.h"

namespace {

// What the last slot call received: its slot number and its arguments as
// raw words, in the order they arrived.
struct Recorded {
    // Real slots are numbered from 1, so 0 after a reset means that no recorder ran.
    int slot = 0;
    std::vector<uintptr_t> args;
};
Recorded g_last;
// Each recorder adds its slot number to this base, so slot 3 answers 780 and the status alone
// tells which slot replied.
constexpr int32_t kSlotStatus = 777;

// Takes whatever arguments a slot has, so one recorder serves all the signatures in the table.
template <typename... A>
int32_t Record(int slot, DrvRecord *h, A... a) {
    g_last.slot = slot;
    // The C-style cast accepts pointers and integers alike, which lets slots with different
    // signatures be compared as plain lists of words. The handle is stored first, so a list always
    // has at least one entry.
    g_last.args = {reinterpret_cast<uintptr_t>(h), (uintptr_t)(a)...};
    return kSlotStatus + slot;
}

// Builds a table with all eleven slots filled. The lambdas capture nothing and so convert to plain
// function pointers; what they record has to go through g_last, since they have no state of their
// own.
MethodTable RecordingTable() {
    MethodTable t{};
    t.SysCfg = [](DrvRecord *h, uint32_t l, const uint8_t *d, uint32_t *rl, uint8_t *r) {
        return Record(1, h, l, d, rl, r);
    };
    t.SysCB = [](DrvRecord *h, uint32_t l, const uint8_t *d) { return Record(2, h, l, d); };
    t.ATRSet = [](DrvRecord *h, uint32_t p, uint32_t l, const uint8_t *d) { return Record(3, h, p, l, d); };
    t.ATRGet = [](DrvRecord *h, uint32_t p, uint32_t *bl, uint8_t *b) { return Record(4, h, p, bl, b); };
    t.DataPut = [](DrvRecord *h, uint32_t p, uint32_t l, const uint8_t *d) { return Record(5, h, p, l, d); };
    t.DataGet = [](DrvRecord *h, uint32_t p1, uint32_t p2) { return Record(6, h, p1, p2); };
    t.BlockPut = [](DrvRecord *h, uint32_t p, uint32_t l, const uint8_t *d) { return Record(7, h, p, l, d); };
    t.SW12Put = [](DrvRecord *h, uint32_t sw) { return Record(8, h, sw); };
    t.SysInfoGet = [](DrvRecord *h, uint8_t *i) { return Record(9, h, i); };
    t.Mute = [](DrvRecord *h, uint32_t p1, uint32_t p2) { return Record(10, h, p1, p2); };
    t.Cfg = [](DrvRecord *h, uint32_t *c) { return Record(11, h, c); };
    return t;
}

// Distinct values for every argument position, so a swap shows.
uint8_t g_data[4];
uint8_t g_out[4];
// Only the address matters here: the recorders store pointers and never read or write through
// them.
uint32_t g_count = 0;
uint32_t g_block[15];
// The buffer addresses in the same form Record stores them, so the expected lists below can mix
// them with plain numbers.
const auto D = reinterpret_cast<uintptr_t>(g_data);
const auto O = reinterpret_cast<uintptr_t>(g_out);
const auto C = reinterpret_cast<uintptr_t>(&g_count);
const auto B = reinterpret_cast<uintptr_t>(g_block);

struct Case {
    int slot;
    // Calls one entry point with fixed arguments and leaves only the handle open, so the same case
    // runs against a full, an empty or a missing table.
    int32_t (*call)(DrvRecord *);
    std::vector<uintptr_t> expected_after_handle;
};

// The list is built on the first call and then shared by the tests. Its expected words leave out
// the handle, because each test makes its own record and the address is known only there.
const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        {1, [](DrvRecord *h) { return vorn_SysCfg(h, 11, g_data, &g_count, g_out); }, {11, D, C, O}},
        {2, [](DrvRecord *h) { return vorn_SysCB(h, 12, g_data); }, {12, D}},
        {3, [](DrvRecord *h) { return vorn_ATRSet(h, 31, 13, g_data); }, {31, 13, D}},
        {4, [](DrvRecord *h) { return vorn_ATRGet(h, 41, &g_count, g_out); }, {41, C, O}},
        {5, [](DrvRecord *h) { return vorn_DataPut(h, 51, 15, g_data); }, {51, 15, D}},
        {6, [](DrvRecord *h) { return vorn_DataGet(h, 61, 62); }, {61, 62}},
        {7, [](DrvRecord *h) { return vorn_BlockPut(h, 71, 17, g_data); }, {71, 17, D}},
        {8, [](DrvRecord *h) { return vorn_SW12Put(h, 0x9000); }, {0x9000}},
        {9, [](DrvRecord *h) { return vorn_SysInfoGet(h, g_out); }, {O}},
        {10, [](DrvRecord *h) { return vorn_Mute(h, 101, 102); }, {101, 102}},
        {11, [](DrvRecord *h) { return vorn_Cfg(h, g_block); }, {B}},
    };
    return cases;
}

TEST(EntryPoints, EverySlotReceivesHandleAndArgumentsInOrder) {
    DrvRecord driver{};
    driver.Methods = RecordingTable();
    for (const Case &c : Cases()) {
        SCOPED_TRACE("slot " + std::to_string(c.slot));
        // Without this reset, an entry point that calls nothing could be judged by what the
        // previous case left behind.
        g_last = {};
        EXPECT_EQ(c.call(&driver), kSlotStatus + c.slot) << "the slot's status comes back unchanged";
        EXPECT_EQ(g_last.slot, c.slot);
        // The handle has to arrive as the first word, followed by the case's own arguments; the
        // entry for slot 6 becomes the driver's address, 61, 62.
        std::vector<uintptr_t> expected{reinterpret_cast<uintptr_t>(&driver)};
        expected.insert(expected.end(), c.expected_after_handle.begin(), c.expected_after_handle.end());
        EXPECT_EQ(g_last.args, expected);
    }
}

TEST(EntryPoints, NullHandleAndEmptySlotAnswerNotSupportedAndCallNothing) {
    // Value initialisation leaves all method pointers null, which makes every slot empty.
    DrvRecord empty{};
    for (const Case &c : Cases()) {
        SCOPED_TRACE("slot " + std::to_string(c.slot));
        g_last = {};
        EXPECT_EQ(c.call(nullptr), SYS_ERR_NOTSUPPORTED);
        // Both refusals run before the slot check below, so a single check covers the null handle
        // and the empty slot.
        EXPECT_EQ(c.call(&empty), SYS_ERR_NOTSUPPORTED);
        EXPECT_EQ(g_last.slot, 0) << "nothing may be called";
    }
}

TEST(EntryPoints, OnlyTheNamedSlotIsConsulted) {
    // A table with a single filled slot answers that slot and refuses the rest.
    const MethodTable full = RecordingTable();
    for (const Case &filled : Cases()) {
        SCOPED_TRACE("only slot " + std::to_string(filled.slot) + " filled");
        DrvRecord driver{};
        // The table is treated as raw bytes so that a slot can be picked by number. This relies on
        // the slots being pointer-sized and lying in slot order from the start of the table.
        auto *slots = reinterpret_cast<unsigned char *>(&driver.Methods);
        // Slot numbers start at 1 and offsets at 0: with 8-byte pointers slot 3 is copied from and
        // to byte 16. The other slots stay null.
        std::memcpy(slots + (filled.slot - 1) * sizeof(void *),
                    reinterpret_cast<const unsigned char *>(&full) + (filled.slot - 1) * sizeof(void *),
                    sizeof(void *));
        // Every entry point is tried against every single-slot table, 121 calls in all, so an
        // entry point that looks at a neighbouring slot is caught in both directions.
        for (const Case &c : Cases()) {
            const int32_t expected = c.slot == filled.slot ? kSlotStatus + c.slot : SYS_ERR_NOTSUPPORTED;
            EXPECT_EQ(c.call(&driver), expected) << "calling slot " << c.slot;
        }
    }
}

}  // namespace
