// The snapshot of the framework's system constants taken at every start.
#include <cstring>

#include "framework/release.h"
#include "plugin/plugin.h"

namespace vorn {

namespace {

struct WordRange {
    uint32_t offset;  // byte offset in SysConfigRecord
    uint32_t words;
};
constexpr WordRange kFirstGroup[] = {{SYS_CONFIG_GROUP1_OFFSET, SYS_CONFIG_GROUP1_WORDS}};
constexpr WordRange kSecondGroup[] = {{88, 9}, {168, 8}, {208, 14}, {328, 1}};
// ConfigLevel 1 to 20 carries the first group, above it both.
constexpr uint32_t kFirstGroupOnlyLevel = 20;

constexpr uint32_t kRecordWords = SYS_CONFIG_RECORD_SIZE / 4;
// Indexed by byte offset / 4; only the words of the groups are ever written.
uint32_t g_copies[kRecordWords];

uint32_t WordAt(const SysConfigRecord &record, uint32_t offset) {
    uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const unsigned char *>(&record) + offset, sizeof word);
    return word;
}

template <size_t N>
void CopyGroup(const SysConfigRecord &record, const WordRange (&group)[N]) {
    for (const WordRange &range : group) {
        for (uint32_t i = 0; i < range.words; ++i) {
            const uint32_t offset = range.offset + 4 * i;
            __atomic_store_n(&g_copies[offset / 4], WordAt(record, offset), __ATOMIC_RELAXED);
        }
    }
}

}  // namespace

void SysConfigSnapshot() {
    SysConfigRecord record;
    std::memset(&record, 0, sizeof record);
    record.RecordSize = SYS_CONFIG_RECORD_SIZE;
    // A failing call leaves ConfigLevel 0, which changes no copy.
    sys_ConfigGet(&record);
    if (record.ConfigLevel == 0) return;
    CopyGroup(record, kFirstGroup);
    if (record.ConfigLevel > kFirstGroupOnlyLevel) CopyGroup(record, kSecondGroup);
    // The proxy's object handlers read it without a lock.
    __atomic_store_n(&SYS_MSG_DESTROY, SysConfigCopy(SYS_CONFIG_DESTROY_OFFSET), __ATOMIC_RELAXED);
}

uint32_t SysConfigCopy(uint32_t ByteOffset) {
    if (ByteOffset % 4 != 0 || ByteOffset >= SYS_CONFIG_RECORD_SIZE) return 0;
    return __atomic_load_n(&g_copies[ByteOffset / 4], __ATOMIC_RELAXED);
}

void SysConfigForget() {
    for (uint32_t &copy : g_copies) __atomic_store_n(&copy, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&SYS_MSG_DESTROY, 0u, __ATOMIC_RELAXED);
}

}  // namespace vorn
