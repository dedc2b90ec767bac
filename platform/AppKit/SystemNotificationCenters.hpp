// The two notification centres besides the default one: the workspace's (application activated,
// screens asleep and awake) and the distributed one that other processes post to (the accessibility
// setting changed). On Linux nothing outside posts to them; tests and the simulated system do. The
// notification names are the system's. Thread-safe, as NotificationCenter is.
#pragma once

#include <memory>
#include <string_view>

#include "platform/Foundation/NotificationCenter.hpp"

namespace quillcast::platform {

inline constexpr std::string_view workspaceDidActivateApplicationNotification =
    "NSWorkspaceDidActivateApplicationNotification";
inline constexpr std::string_view workspaceScreensDidSleepNotification =
    "NSWorkspaceScreensDidSleepNotification";
inline constexpr std::string_view workspaceScreensDidWakeNotification =
    "NSWorkspaceScreensDidWakeNotification";
inline constexpr std::string_view applicationDidChangeScreenParametersNotification =
    "NSApplicationDidChangeScreenParametersNotification";
// Posted by the system when an application's accessibility access changes.
inline constexpr std::string_view accessibilityAPINotification = "com.apple.accessibility.api";

// NSWorkspace.shared.notificationCenter.
const std::shared_ptr<NotificationCenter>& workspaceNotificationCenter();
// DistributedNotificationCenter.default().
const std::shared_ptr<NotificationCenter>& distributedNotificationCenter();

}  // namespace quillcast::platform
