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

bool CursorAccessMonitor::isGranted() const {
    if (clock_ && grantExpiry > clock_()) return true;
    return !refreshPending && check_ && check_();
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
