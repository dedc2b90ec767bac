/*
 * Hands out two separate process-wide notification centres, each created on first use, so
 * observers of one do not receive what is posted to the other.
 */
#include "platform/AppKit/SystemNotificationCenters.hpp"

namespace quillcast::platform {

const std::shared_ptr<NotificationCenter>& workspaceNotificationCenter() {
    static const auto center = std::make_shared<NotificationCenter>();
    return center;
}

const std::shared_ptr<NotificationCenter>& distributedNotificationCenter() {
    static const auto center = std::make_shared<NotificationCenter>();
    return center;
}

}  // namespace quillcast::platform
