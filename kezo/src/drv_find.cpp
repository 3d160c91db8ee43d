// drv_Find: a local name ("CLASS:NAME") is an open driver of the current
// station; a network path asks the station it names and builds a proxy
// through the current station's netobj class of that name.
#include <cstring>

#include "entry.h"
#include "kezo/harness.h"
#include "link_ids.h"
#include "exchange.h"
#include "guard.h"
#include "network_path.h"
#include "objects.h"
#include "registry.h"
#include "station.h"

namespace kezo {
namespace {

constexpr char kProxyTransport[] = "netobj";

// Asks station node whether full_name is open there: 0, KZ_ERR_NOTFOUND,
// KZ_ERR_NOSTATION, or KZ_ERR_UNREACHABLE when no answer comes in time.
int32_t QueryDriver(KzStation *from, uint32_t node, const std::string &full_name) {
    const int32_t status =
        Exchange(from, Outgoing{FrameKind::DriverQuery, node, full_name.c_str()}).status;
    return status == KZ_ERR_TIMEOUT ? KZ_ERR_UNREACHABLE : status;
}

int32_t FindRemote(const char *path, DrvRecord **driver) {
    NetworkPath target;
    if (!ParseNetworkPath(path, &target)) return KZ_ERR_PARAM;
    KzStation *station = CurrentStation();
    ClassRecord *proxy_class = FindClass(station, target.class_name.c_str(), kProxyTransport);
    if (proxy_class == nullptr) return KZ_ERR_NOTFOUND;
    int32_t status = QueryDriver(station, target.node, target.full_name);
    if (status == 0 && proxy_class->DrvNew == nullptr) status = KZ_ERR_NOTSUPPORTED;
    DrvRecord *proxy = nullptr;
    if (status == 0)
        status = proxy_class->DrvNew(proxy_class, &proxy, 0, target.node, target.name.c_str(), 0);
    ReleaseClass(proxy_class);
    if (status != 0) {
        if (proxy != nullptr && LivePrefix(proxy) != nullptr) ReleaseObject(proxy);
        return status;
    }
    ObjectPrefix *prefix = LivePrefix(proxy);
    if (prefix == nullptr) return KZ_ERR_FAILED;  // DrvNew handed out no framework object
    prefix->net.node = target.node;
    std::memcpy(prefix->net.driver_name, target.full_name.c_str(), target.full_name.size() + 1);
    prefix->net.link = LinkIdOf(target.node, target.full_name.c_str());
    *driver = proxy;
    return 0;
}

}  // namespace
}  // namespace kezo

using namespace kezo;

extern "C" int32_t drv_Find(const char *Path, uint32_t A, DrvRecord **Driver, uint32_t B) {
    KEZO_ENTER(KZ_OP_DRV_FIND);
    return Guarded([&]() -> int32_t {
        (void)A, (void)B;
        if (Driver == nullptr) return KZ_ERR_PARAM;
        *Driver = nullptr;
        if (Path == nullptr) return KZ_ERR_PARAM;
        if (IsNetworkPath(Path)) return FindRemote(Path, Driver);
        if (strnlen(Path, kFullNameSize) >= kFullNameSize) return KZ_ERR_NOTFOUND;
        return FindOpenDriver(CurrentStation(), Path, Driver);
    });
}
