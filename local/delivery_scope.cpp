#include "local/delivery_scope.h"

namespace vorn::local {

namespace {
thread_local DeliveryScope *t_innermost = nullptr;
}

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
