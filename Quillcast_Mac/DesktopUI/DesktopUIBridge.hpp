// The settings page's bridge to the app. The page posts messages to the "quillCast" handler; the
// bridge takes only those of the page itself (main frame, "quillcast://ui/index.html") whose envelope
// reads strictly, and answers through one page function, "window.__quillCastReceive(event, data)",
// called with the event and its data as arguments (never spliced into script text). Once the page
// reported ready, every change of the coordinator, its login item or its updates schedules one state
// snapshot 80 ms later (a burst of changes gives one push), a change of the input transport pushes at
// once, and a snapshot whose sorted-key text equals the last one sent is not sent. Snapshots, script
// arguments and pairing codes are never logged.
//
// The bridge also builds the snapshot: it gives each display a random id that stays while the display
// is unchanged and keeps the id table of the last snapshot so the page's later actions can name
// displays, and it gives each pairing attempt a page id that stays while the attempt does.
//
// Lifetime: made shared; every subscription and deferred block holds it weakly, so releasing it at any
// moment leaves nothing that runs. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Quillcast_Mac/DesktopUI/DesktopCoordinator.hpp"
#include "Quillcast_Mac/DesktopUI/DesktopSnapshot.hpp"
#include "Quillcast_Mac/DesktopUI/LocalizedStrings.hpp"
#include "Quillcast_Mac/Input/PencilShortcutRecorder.hpp"
#include "platform/AppKit/NSEventMonitors.hpp"
#include "platform/AppKit/NSPasteboard.hpp"
#include "platform/AppKit/NSSavePanel.hpp"
#include "platform/AppKit/NSScreen.hpp"
#include "platform/CoreGraphics/CGDisplayModes.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Foundation/NotificationCenter.hpp"
#include "platform/Foundation/Subscription.hpp"
#include "platform/WebKit/WKScriptMessage.hpp"
#include "platform/WebKit/WKWebView.hpp"

namespace quillcast {

namespace platform {
class Accessibility;
class SecRandom;
}  // namespace platform

// The screen whose "NSScreenNumber" is `display`; nothing without one (or without a screen list).
std::optional<platform::NSScreen> screenForDisplay(const platform::NSScreenList* screens,
                                                   platform::CGDirectDisplayID display);

class DesktopUIBridge final : public platform::WKScriptMessageHandler,
                              public PencilShortcutRecorder::PageSink,
                              public std::enable_shared_from_this<DesktopUIBridge> {
  public:
    static constexpr std::string_view pageURL = "quillcast://ui/index.html";
    static constexpr std::string_view receiveFunction = "window.__quillCastReceive(event, data)";
    // The coalescing delay of a state push, seconds.
    static constexpr double statePushDelay = 0.08;

    struct Dependencies {
        std::shared_ptr<DesktopCoordinator> coordinator;               // required
        std::vector<std::string> languages;                            // the user's preferred languages
        std::shared_ptr<const platform::NSScreenList> screens;         // none: no display has a screen
        std::shared_ptr<const platform::CGDisplayModes> displayModes;  // none: no mode can be read
        std::shared_ptr<const platform::Accessibility> accessibility;  // none: the process is not trusted
        std::shared_ptr<platform::SecRandom> random;  // display and pairing ids; none: SecRandom::live()
        platform::BundleInfo info = platform::BundleInfo::main();
        // Where did-become-active is posted; none: the default centre.
        std::shared_ptr<platform::NotificationCenter> center;
        // The key events the shortcut recorder watches; none: a simulated source that sends none.
        std::shared_ptr<platform::NSEventMonitors> events;
        std::weak_ptr<PencilShortcutRecorder::Shell> shell;  // told while a shortcut is recorded
        const LocalizedStrings* strings = nullptr;           // none: LocalizedStrings::main()
        // Where "copy" puts the diagnostics text and where "export" asks for a file; none: a recording
        // pasteboard and a panel that is always cancelled.
        std::shared_ptr<platform::NSPasteboard> pasteboard;
        std::shared_ptr<platform::NSSavePanel> savePanel;
    };

    // The page message envelope: version 1, an action name and its arguments.
    struct Envelope {
        std::string action;
        platform::JSON payload;  // an object

        // Nothing unless `body` is an object whose "version" reads as the integer 1, "action" is a
        // string and "payload" an object (so true, 1.5 and "1" are refused as the version).
        static std::optional<Envelope> read(const platform::JSON& body);
    };

    // The pairing attempt shown to the page and the page id given to it.
    struct Attempt {
        Bytes data;
        std::string id;
    };

    // Display id text to the display it stands for, in the order of the last snapshot's displays.
    using DisplayIDs = std::vector<std::pair<std::string, ActiveDisplay>>;

    // Makes the bridge and subscribes it to the coordinator's changes.
    static std::shared_ptr<DesktopUIBridge> make(Dependencies dependencies);
    ~DesktopUIBridge() override;
    DesktopUIBridge(const DesktopUIBridge&) = delete;
    DesktopUIBridge& operator=(const DesktopUIBridge&) = delete;

    // --- The page: messages in, events out.
    // Held weakly; sends go nowhere without it.
    void setWebView(const std::shared_ptr<platform::WKWebView>& webView) { webView_ = webView; }
    std::shared_ptr<platform::WKWebView> webView() const { return webView_.lock(); }
    // Called when the page reports ready, and with the page's sidebar width and interactive rectangles.
    std::function<void()> onReady;
    std::function<void(double width, std::vector<platform::CGRect> rectangles)> onDragRegions;

    void didReceiveScriptMessage(platform::WKUserContentController& controller,
                                 const platform::WKScriptMessage& message) override;
    // Drops messages from another frame or page and bodies that are not objects.
    void acceptScriptMessage(const platform::WKScriptMessage& message);
    // Reads the envelope and performs the action; an ill-formed envelope is ignored without an answer.
    void handleScriptMessage(const platform::JSON& body);
    // "set": one setting, by its key; a value outside its rule (type, name or closed range) changes
    // nothing. "crop": a region of a display's active area moved or resized from the drag's start.
    void handleSetSetting(const platform::JSON& payload);
    void handleCrop(const platform::JSON& payload);
    // Switches the settings tab from the native side and tells the page ({"pane", "target": "updates"}).
    void navigateToPane(SettingsTab tab);
    // Asks where to save `text` ("Quillcast-Diagnostics.txt", plain text) and writes it there
    // atomically in UTF-8; a cancelled panel writes nothing. Throws the write's FileError.
    void exportDiagnostics(const std::string& text);
    static constexpr std::string_view diagnosticsFileName = "Quillcast-Diagnostics.txt";
    static constexpr std::string_view exportPanelTitle = "Export Quillcast Diagnostics";

    // Calls the page function with `event` and `data` as its arguments; nothing without a web view.
    void send(std::string_view event, platform::JSON data);

    // --- State pushes.
    // One push 80 ms from now, unless one is on its way or the page is not ready.
    void scheduleStatePush();
    // Builds the snapshot and sends it when its text differs from the last one sent.
    void pushState();
    // Re-reads the login item and input monitoring, starts the services when cursor control was granted
    // while the state asked for it, and schedules a push.
    void refreshPermissionStatus();
    // Tells a ready page its pane: "connection" while a pairing code waits, else the current tab.
    void sendNavigatePane();
    // Clears the page's wallpaper when the mapped display changed since the last one it was given.
    void pushWallpaper(const std::optional<ActiveDisplay>& target);

    // The shortcut recorder's result for the page's request `id`.
    void sendShortcutRecorded(const std::optional<PencilChord>& chord, const std::string& id) override;

    // --- The snapshot.
    // The page's whole state now. Replaces the display-id table and follows the pairing attempt.
    DesktopSnapshot makeSnapshot();
    DesktopSnapshot makeSnapshot(const DesktopCoordinator::Reading& reading);
    // The snapshot's sorted-key text; nothing (after a log line) when a value cannot be written, so only
    // this push is lost.
    std::optional<std::string> makeSnapshotText();

    // One display row: the display keeps the id it had in the last table when all its fields are
    // unchanged, else gets a new random one; it is added to `table` under that id.
    DesktopDisplay makeDisplay(const ActiveDisplay& display, DisplayIDs& table,
                               const DesktopCoordinator::Reading& reading);
    // The connection status. Device rows are not built in this form.
    DesktopConnection makeConnection(const DesktopCoordinator::Reading& reading) const;
    // The pending pairing code's row, with the page id of its attempt; nothing (and no attempt) without.
    std::optional<DesktopPairing> makePairing(const DesktopCoordinator::Reading& reading);

    const DisplayIDs& displayIDs() const { return displayIDs_; }
    // The display the page's id names in the last snapshot.
    std::optional<ActiveDisplay> display(std::string_view id) const;
    const std::vector<std::string>& languages() const { return languages_; }
    const std::optional<Attempt>& attempt() const { return attempt_; }
    PencilShortcutRecorder& shortcutRecorder() const { return *shortcutRecorder_; }
    bool isReady() const { return ready_; }
    bool isPushScheduled() const { return scheduled_; }
    const std::optional<std::string>& lastState() const { return lastState_; }
    const std::optional<ActiveDisplay>& wallpaperDisplay() const { return wallpaperDisplay_; }

  private:
    struct Private {};

  public:
    DesktopUIBridge(Private, Dependencies dependencies);

  private:
    void subscribe(const std::shared_ptr<platform::NotificationCenter>& center);
    void transportKindChanged();
    // The page's ready action: everything is sent again.
    void pageReady();
    // The action table, after the update gate.
    void performAction(const std::string& action, const platform::JSON& payload, const std::string& id);
    void syncDragExclusions(const platform::JSON& payload);
    void pencilDialog(const platform::JSON& payload);
    void selectPane(const std::string& name);
    void rescan();
    void refreshDiscovery();
    void requestInputMonitoring();
    void remindOfUpdate();
    void copyDiagnostics();
    void exportDiagnosticsAnswering();
    void setEditingPencil(bool editing);
    // The orientation, in absolute mode only for the display the mapping targets now.
    void setOrientation(IPadOrientation orientation, const std::optional<ActiveDisplay>& display);
    std::optional<std::string> encodeSnapshot(const DesktopSnapshot& snapshot) const;

    std::shared_ptr<DesktopCoordinator> coordinator_;
    std::shared_ptr<PencilShortcutRecorder> shortcutRecorder_;
    std::vector<std::string> languages_;
    std::weak_ptr<platform::WKWebView> webView_;
    std::shared_ptr<const platform::NSScreenList> screens_;
    std::shared_ptr<const platform::CGDisplayModes> displayModes_;
    std::shared_ptr<const platform::Accessibility> accessibility_;
    std::shared_ptr<platform::SecRandom> random_;
    platform::BundleInfo info_;
    const LocalizedStrings* strings_;
    std::shared_ptr<platform::NSPasteboard> pasteboard_;
    std::shared_ptr<platform::NSSavePanel> savePanel_;
    platform::SubscriptionSet subscriptions_;
    bool ready_ = false;
    std::optional<std::string> lastState_;
    bool scheduled_ = false;
    std::optional<ActiveDisplay> wallpaperDisplay_;
    DisplayIDs displayIDs_;
    std::optional<Attempt> attempt_;
};

}  // namespace quillcast
