// The menu the menu-bar item opens, built from the coordinator's state each time that state changes:
// the status line, the primary action (finish the Accessibility permission, disconnect, reconnect the
// last iPad, or open the settings to pair), the pencil mode picker, and Settings, Check for Updates,
// About and Quit. It holds no state of its own; actions hold the coordinator and the update checker
// weakly and do nothing once they are gone. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillcast_Mac/App/MenuBarCoordinator.hpp"
#include "Quillcast_Mac/App/UpdateChecker.hpp"
#include "Quillcast_Mac/MenuBar/MenuBarMenu.hpp"

namespace quillcast {

// What the menu asks of the application delegate and the application object.
struct MenuBarCommands {
    std::function<void()> showSettings;
    std::function<void()> showAbout;
    std::function<void()> quit;  // the application's normal termination
};

enum class ColorScheme { light, dark };

class MenuBarRootView {
  public:
    using Reading = MenuBarCoordinator::Reading;

    static constexpr std::string_view accessibilityPaneURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    static constexpr std::string_view connectedDot = "\u25CF";
    static constexpr std::string_view disconnectedDot = "\u25CB";
    static constexpr std::string_view separator = " \u00B7 ";
    static constexpr double darkGrey = 0.63;
    static constexpr double lightGrey = 0.48;

    MenuBarRootView(std::weak_ptr<MenuBarCoordinator> coordinator, std::weak_ptr<UpdateChecker> updates,
                    MenuBarCommands delegate, ColorScheme colorScheme);

    // The whole menu from one reading of the coordinator; empty once the coordinator is gone.
    MenuBarMenu body() const;

    // The parts, from one reading.
    std::vector<MenuBarRun> statusLine(const Reading& reading) const;
    std::vector<MenuBarRun> statusText(const Reading& reading) const;
    std::string primaryActionTitle(const Reading& reading) const;
    std::function<void()> primaryAction(const Reading& reading) const;
    static std::optional<BluetoothTrustedDeviceSummary> reconnectCandidate(const Reading& reading);

    // The actions (what the buttons run).
    // Relaunch when a restart is needed; else request access the first time; else open the pane. Reads
    // the coordinator when it runs.
    void openAccessibility() const;
    void disconnect(std::uint64_t generation) const;
    void connect(const BluetoothTrustedDeviceSummary& device) const;
    void showStatusPane() const;
    void checkForUpdates() const;

  private:
    enum class Primary { openAccessibility, disconnect, connect, showStatusPane };
    struct Choice {
        Primary primary;
        std::optional<BluetoothTrustedDeviceSummary> candidate;
        std::uint64_t generation = 0;
    };
    static Choice choose(const Reading& reading);

    std::weak_ptr<MenuBarCoordinator> coordinator_;
    std::weak_ptr<UpdateChecker> updates_;
    MenuBarCommands delegate_;
    ColorScheme colorScheme_;
};

}  // namespace quillcast
