// The settings page's bridge to the app. In this form it builds the state snapshot the page receives:
// it reads the coordinator, gives each display a random id that stays while the display is unchanged,
// and keeps the id table of the last snapshot so the page's later actions can name displays.
// Building a snapshot therefore replaces that table. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Quillcast_Mac/DesktopUI/DesktopCoordinator.hpp"
#include "Quillcast_Mac/DesktopUI/DesktopSnapshot.hpp"
#include "platform/AppKit/NSScreen.hpp"
#include "platform/CoreGraphics/CGDisplayModes.hpp"
#include "platform/Foundation/Files.hpp"

namespace quillcast {

namespace platform {
class Accessibility;
class SecRandom;
}  // namespace platform

// The screen whose "NSScreenNumber" is `display`; nothing without one (or without a screen list).
std::optional<platform::NSScreen> screenForDisplay(const platform::NSScreenList* screens,
                                                   platform::CGDirectDisplayID display);

class DesktopUIBridge {
  public:
    struct Dependencies {
        std::shared_ptr<DesktopCoordinator> coordinator;               // required
        std::vector<std::string> languages;                            // the user's preferred languages
        std::shared_ptr<const platform::NSScreenList> screens;         // none: no display has a screen
        std::shared_ptr<const platform::CGDisplayModes> displayModes;  // none: no mode can be read
        std::shared_ptr<const platform::Accessibility> accessibility;  // none: the process is not trusted
        std::shared_ptr<platform::SecRandom> random;  // the display ids; none: SecRandom::live()
        platform::BundleInfo info = platform::BundleInfo::main();
    };

    // Display id text to the display it stands for, in the order of the last snapshot's displays.
    using DisplayIDs = std::vector<std::pair<std::string, ActiveDisplay>>;

    explicit DesktopUIBridge(Dependencies dependencies);

    // The page's whole state now. Replaces the display-id table.
    DesktopSnapshot makeSnapshot();
    // The snapshot's sorted-key text; nothing (after a log line) when a value cannot be written, so only
    // this push is lost.
    std::optional<std::string> makeSnapshotText();

    // One display row: the display keeps the id it had in the last table when all its fields are
    // unchanged, else gets a new random one; it is added to `table` under that id.
    DesktopDisplay makeDisplay(const ActiveDisplay& display, DisplayIDs& table,
                               const DesktopCoordinator::Reading& reading);
    // The connection status. Device rows and the pairing prompt are not built in this form.
    DesktopConnection makeConnection(const DesktopCoordinator::Reading& reading) const;

    const DisplayIDs& displayIDs() const { return displayIDs_; }
    // The display the page's id names in the last snapshot.
    std::optional<ActiveDisplay> display(std::string_view id) const;
    const std::vector<std::string>& languages() const { return languages_; }

  private:
    std::shared_ptr<DesktopCoordinator> coordinator_;
    std::vector<std::string> languages_;
    std::shared_ptr<const platform::NSScreenList> screens_;
    std::shared_ptr<const platform::CGDisplayModes> displayModes_;
    std::shared_ptr<const platform::Accessibility> accessibility_;
    std::shared_ptr<platform::SecRandom> random_;
    platform::BundleInfo info_;
    DisplayIDs displayIDs_;
};

}  // namespace quillcast
