// The permission operations: asking for event posting (Accessibility) and listening (Input
// Monitoring), the System Settings links and the names the running macOS gives the Accessibility pane,
// the probe that asks a child of our own executable whether a new grant is in force, and the relaunch.
// Stateless; what they reach of the system comes in an Environment. Main thread, except where noted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Quillcast_Mac/App/RelaunchCommand.hpp"
#include "platform/AppKit/NSAlert.hpp"
#include "platform/AppKit/WorkspaceOpener.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/OperatingSystemVersion.hpp"
#include "platform/Foundation/ProcessLauncher.hpp"
#include "platform/Foundation/UserDefaults.hpp"

namespace quillcast::Permissions {

inline constexpr std::string_view accessibilitySettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr std::string_view inputMonitoringSettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";
inline constexpr std::string_view bluetoothSettingsURL =
    "x-apple.systempreferences:com.apple.BluetoothSettings";
// The one argument of the probe child; it exits at once with 0 when it may post events, else 1.
inline constexpr std::string_view probeArgument = "--quillcast-accessibility-probe";
inline constexpr double probeTimeout = 3.0;
inline constexpr std::string_view relaunchAlertMessage = "Cursor control access granted";
inline constexpr std::string_view relaunchAlertText =
    "Quillcast needs to relaunch before it can control the cursor.";
inline constexpr std::string_view relaunchButton = "Quit & Reopen";
inline constexpr std::string_view laterButton = "Later";
inline constexpr std::string_view relaunchFailedMessage = "Quillcast couldn't restart";
inline constexpr std::string_view relaunchFailedText = "Please quit Quillcast and open it again manually.";

enum class ProbeAnswer : std::uint8_t { granted, denied, noAnswer };

// What the operations reach of the system. Members left empty are filled by withDefaults().
struct Environment {
    std::function<bool()> requestPostEventAccess;          // default: CGRequestPostEventAccess
    std::function<bool()> requestListenEventAccess;        // default: CGRequestListenEventAccess
    std::shared_ptr<platform::WorkspaceOpener> workspace;  // default: the shared one
    std::shared_ptr<platform::ProcessLauncher> launcher;   // default: the live launcher
    std::shared_ptr<platform::AlertPresenter> alerts;      // default: the shared presenter
    std::shared_ptr<platform::UserDefaults> defaults;      // default: the standard defaults
    std::function<void()> terminate;                       // default: NSApplication terminate
    // This process's executable by its resolved path (/proc/self/exe); nothing when unreadable.
    std::function<std::optional<std::string>()> executablePath;
    std::function<std::int32_t()> processIdentifier;  // default: getpid
    // Where the probe is started and timed: default a utility queue made here; answers go to the main
    // queue of the executor current when the operation is called.
    std::shared_ptr<platform::DispatchQueue> probeQueue;

    Environment withDefaults() &&;
};

void requestAccessibility(const Environment& environment);
void requestInputMonitoring(const Environment& environment);
void openAccessibilitySettings(const Environment& environment);
void openInputMonitoringSettings(const Environment& environment);
void openBluetoothSettings(const Environment& environment);

// The Accessibility pane's name and the button that opens it: below 27, 27.0 to 27.2, 27.3 and later.
// The English texts are the localization keys.
std::string accessibilityPaneName(int majorVersion, int minorVersion);
std::string accessibilitySettingsButtonTitle(int majorVersion, int minorVersion);
std::string accessibilitySettingsButtonTitle(const platform::OperatingSystemVersion& version);

// Starts `executablePath` with probeArgument alone (no shell) on the probe queue; a child still
// running after 3 s is killed. The completion runs once, on the main queue: granted for exit status 0,
// denied for 1, no answer when the child cannot start, is killed or ends any other way.
void probeAccessibility(const std::string& executablePath, std::function<void(ProbeAnswer)> completion,
                        const Environment& environment);
// The answer a probe child's end gives.
ProbeAnswer probeFinished(const platform::ProcessTermination& termination);

// Marks the initial setup to show again while the pencil test is not done, starts the relaunch
// script and terminates the application from the main queue. When the script cannot start, logs
// "[Quillcast] relaunch failed: " with the reason, shows the failure alert and keeps running.
void relaunch(const Environment& environment);

}  // namespace quillcast::Permissions
