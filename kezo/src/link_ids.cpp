#include "link_ids.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace kezo {

uint32_t LinkIdOf(uint32_t node, const char *full_name) {
    // Looked up when a proxy is made, never on a call. Leaked on purpose, so
    // that it outlives every proxy.
    static std::mutex *mutex = new std::mutex;
    static auto *ids = new std::unordered_map<std::string, uint32_t>;
    std::string key = std::to_string(node) + '/' + full_name;
    std::lock_guard<std::mutex> lock(*mutex);
    auto it = ids->find(key);
    if (it != ids->end()) return it->second;
    if (ids->size() >= UINT32_MAX - 1) return 0;
    const uint32_t id = static_cast<uint32_t>(ids->size()) + 1;
    ids->emplace(std::move(key), id);
    return id;
}

}  // namespace kezo
