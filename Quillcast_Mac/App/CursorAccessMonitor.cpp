#include "Quillcast_Mac/App/CursorAccessMonitor.hpp"

#include <utility>

namespace quillcast {

CursorAccessMonitor::CursorAccessMonitor(std::function<bool()> check, std::function<double()> clock,
                                         Refresh refresh)
    : check_(std::move(check)), clock_(std::move(clock)), refresh_(std::move(refresh)) {
    if (!refresh_) {
        refresh_ = [check = check_](std::function<void(bool)> completion) { completion(check && check()); };
    }
}

bool CursorAccessMonitor::isGranted() {
    if (now() >= grantExpiry) {
        if (refreshPending) return false;
        if (!check()) {
            if (onDenied) {
                auto handler = onDenied;
                handler();
            }
            return false;
        }
        grantExpiry = now() + grantDuration;
        if (onGrantChanged) {
            auto handler = onGrantChanged;
            handler(grantExpiry);
        }
    }
    return grantExpiry > now();
}

void CursorAccessMonitor::invalidate() {
    refreshPending = false;
    ++generation;
    grantExpiry = 0;
    if (onGrantChanged) {
        auto handler = onGrantChanged;
        handler(0);
    }
}

}  // namespace quillcast
