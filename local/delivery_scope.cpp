#include "local/delivery_scope.h"

namespace vorn::local {

namespace {
// Initial-exec: the library is a plug-in that is loaded and unloaded at run
// time; a dynamic TLS block would be left behind, dangling, in every thread
// that delivered an event once the library is gone (and LeakSanitizer, which
// scans those blocks at exit, then stops the process with a fatal error).
thread_local DeliveryScope *t_innermost __attribute__((tls_model("initial-exec"))) = nullptr;
}  // namespace

DeliveryScope::DeliveryScope(LocalDrvRecord *driver) : driver_(driver), outer_(t_innermost) {
    t_innermost = this;
}

DeliveryScope::~DeliveryScope() { t_innermost = outer_; }

DeliveryScope *DeliveryScope::Find(const LocalDrvRecord *driver) {
    for (DeliveryScope *scope = t_innermost; scope != nullptr; scope = scope->outer_) {
        if (scope->driver_ == driver) return scope;
    }
    return nullptr;
}

}  // namespace vorn::local
