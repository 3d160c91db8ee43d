// sys_ConfigGet: the stand-in's system constants in the SysConfigRecord.
//
// The destroy code sits at byte offset 16. Every other constant of the two
// groups has the value 0x4B5A0000 plus its byte offset ("KZ" and where it
// lies), so each is distinct and a copy taken from the wrong place shows.
#include <atomic>
#include <cstring>

#include "entry.h"
#include "kezo/harness.h"
#include "objects.h"

namespace kezo {
namespace {

std::atomic<uint32_t> g_config_level{21};

struct Range {
    uint32_t first;  // byte offsets, both included
    uint32_t last;
};
constexpr Range kFirstGroup = {12, 39};
constexpr Range kSecondGroup[] = {{88, 123}, {168, 199}, {208, 263}, {328, 331}};
constexpr uint32_t kConstantTag = 0x4B5A0000u;
constexpr uint32_t kFirstGroupLevels = 20;  // levels 1..20 carry the first group only

void Fill(SysConfigRecord *record, Range range) {
    for (uint32_t offset = range.first; offset < range.last; offset += 4) {
        const uint32_t value = offset == SYS_CONFIG_DESTROY_OFFSET ? kDestroyCode
                                                                   : kConstantTag + offset;
        std::memcpy(reinterpret_cast<unsigned char *>(record) + offset, &value, 4);
    }
}

}  // namespace
}  // namespace kezo

using namespace kezo;

extern "C" {

int32_t sys_ConfigGet(SysConfigRecord *Record) {
    KEZO_ENTER(KZ_OP_SYS_CONFIG_GET);
    if (Record == nullptr || Record->RecordSize != SYS_CONFIG_RECORD_SIZE) return KZ_ERR_PARAM;
    const uint32_t level = g_config_level.load(std::memory_order_relaxed);
    std::memset(Record->Words, 0, sizeof Record->Words);
    Record->ConfigLevel = level;
    if (level == 0) return 0;
    Fill(Record, kFirstGroup);
    if (level > kFirstGroupLevels)
        for (const Range &range : kSecondGroup) Fill(Record, range);
    return 0;
}

void kzh_SetConfigLevel(uint32_t Level) { g_config_level.store(Level, std::memory_order_relaxed); }

}  // extern "C"
