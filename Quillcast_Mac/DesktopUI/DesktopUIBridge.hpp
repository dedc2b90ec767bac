// The settings page's bridge to the app. The page posts messages to the "quillCast" handler; the
// bridge takes only those of the page itself (main frame, "quillcast://ui/index.html") whose envelope
// reads strictly, and answers through one page function, "window.__quillCastReceive(event, data)",
// called with the event and its data as arguments (never spliced into script text). Once the page
// reported ready, every change of the coordinator, its login item or its updates schedules one state
// snapshot 80 ms later (a burst of changes gives one push), a change of the input transport pushes at
// once, and a snapshot whose sorted-key text equals the last one sent is not sent. Snapshots, script
// arguments and pairing codes are never logged.
//
// The bridge also builds the snapshot: it gives each display and each wireless device row a random id
// that stays while the display (or the row's key) is unchanged, names a cable row by its attachment's
// token, and keeps the id tables of the last snapshot so the page's later actions can name displays
// and rows; each pairing attempt gets a page id that stays while the attempt does.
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

#include "Quillcast_Mac/App/DesktopCoordinator.hpp"
#include "Quillcast_Mac/App/LocalizedStrings.hpp"
#include "Quillcast_Mac/DesktopUI/DesktopSnapshot.hpp"
#include "Quillcast_Mac/Input/PencilShortcutRecorder.hpp"
#include "platform/AppKit/NSEventMonitors.hpp"
#include "platform/AppKit/NSOpenPanel.hpp"
#include "platform/AppKit/NSPasteboard.hpp"
#include "platform/AppKit/NSSavePanel.hpp"
#include "platform/AppKit/NSScreen.hpp"
#include "platform/AppKit/NSWorkspace.hpp"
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
class DispatchQueue;
class SecRandom;
}  // namespace platform

// The screen whose "NSScreenNumber" is `display`; nothing without one (or without a screen list).
std::optional<platform::NSScreen> screenForDisplay(const platform::NSScreenList* screens,
                                                   platform::CGDirectDisplayID display);

// The name a device row shows: the model's short name for a model identifier or a name the model
// table knows; a name it does not know as typed (trimmed), "iPad" for an empty one.
std::string deviceDisplayName(std::string_view name);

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
        // The running applications and the screens' desktop pictures; none: SimulatedWorkspace::system().
        std::shared_ptr<platform::NSWorkspace> workspace;
        // Where "pickApp" asks for an application; none: NSOpenPanel::live().
        std::shared_ptr<platform::NSOpenPanel> openPanel;
        // The folders desktop pictures may be read from; none: DesktopWallpaper::standardFolders(),
        // asked afresh for every picture.
        std::optional<std::vector<std::string>> desktopPictureFolders;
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

    // The identity behind a device row: the iPad's peripheral, its trust key when the Mac trusts it,
    // the cable's token for a cable row, and the Wi-Fi session number when a wireless row was built
    // (so every wireless row gets a new id when that session changes).
    struct DeviceKey {
        BluetoothDiscoveryKey discovery;
        std::optional<BluetoothTrustKey> trust;
        std::optional<platform::UUID> cable;
        std::optional<std::uint64_t> wifiSession;

        friend bool operator==(const DeviceKey&, const DeviceKey&) = default;
    };
    // Row key to the id the page was given, in the order of the last snapshot's rows.
    using DeviceIDs = std::vector<std::pair<DeviceKey, std::string>>;

    // Makes the bridge and subscribes it to the coordinator's changes.
    static std::shared_ptr<DesktopUIBridge> make(Dependencies dependencies);
    ~DesktopUIBridge() override;
    DesktopUIBridge(const DesktopUIBridge&) = delete;
    DesktopUIBridge& operator=(const DesktopUIBridge&) = delete;

    // --- The page: messages in, events out.
    // Held weakly; sends go nowhere without it.
    void setWebView(const std::shared_ptr<platform::WKWebView>& webView) { webView_ = webView; }
    std::shared_ptr<platform::WKWebView> webView() const { return webView_.lock(); }
    // The settings window, held weakly. `window()` gives it while it holds the web view; nothing
    // without a web view or once either is gone.
    void setWindow(const std::shared_ptr<platform::NSWindow>& window) { window_ = window; }
    std::shared_ptr<platform::NSWindow> window() const;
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

    // The shortcut recorder's result for the page's request `id`: {"id"}, with "chord" {"code", "mods"}
    // (the modifiers' labels in the chord's order) when one was recorded.
    void sendShortcutRecorded(const std::optional<PencilChord>& chord, const std::string& id) override;

    // --- Pencil shortcuts and applications.
    // Saves the page's whole configuration when its "revision" (a number, never a Boolean) equals the
    // coordinator's revision as a number and its "config" object decodes and is accepted.
    bool handleSavePencilShortcuts(const platform::JSON& payload);
    // "pencilSaved" {"saved", "id"}.
    void sendPencilSaved(bool saved, const std::string& id);
    // Records a chord in the settings window for the request `id`; an empty id is ignored.
    void handleRecordShortcut(const std::string& id);
    // Sends "runningApps": the regular applications with a bundle identifier and a name, not this one.
    void handleRunningApps(const std::string& id);
    // {"name", "macBundle"} for an application the page may list; nothing otherwise.
    std::optional<platform::JSON> runningAppEntry(const platform::NSRunningApplication& application) const;
    // Asks for an application bundle on the settings window; the answer comes when the sheet ends.
    void handlePickApp(const std::string& id);
    // The sheet's end: nothing when cancelled or without a URL; {"id", "name", "macBundle"} for a bundle
    // with an identifier, else {"id"} alone; nothing once the bridge is gone.
    static void sendPickedApp(platform::NSOpenPanel::ModalResponse response,
                              const std::optional<platform::URL>& url,
                              const std::weak_ptr<DesktopUIBridge>& bridge, const std::string& id);

    // --- The desktop picture.
    // The picture file to read (links resolved) when the URL lies in the desktop-picture folders both
    // as written and as resolved; nothing otherwise.
    std::optional<platform::URL> allowedDesktopPictureURL(const platform::URL& url) const;
    // A running load: cancelled when the mapped display changes again.
    struct WallpaperTask {
        bool cancelled = false;
    };
    // The load's body, on the main thread: the picture is read, scaled and encoded on a utility queue,
    // and sent back here unless `task` was cancelled, the bridge is gone, or the mapping no longer
    // targets `display`.
    static void loadWallpaper(const platform::URL& url, const std::weak_ptr<DesktopUIBridge>& bridge,
                              const ActiveDisplay& display, const std::shared_ptr<WallpaperTask>& task);
    const std::shared_ptr<WallpaperTask>& wallpaperTask() const { return wallpaperTask_; }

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
    // The connection status with its device rows and pairing code; replaces the device-id table and
    // follows the pairing attempt.
    DesktopConnection makeConnection(const DesktopCoordinator::Reading& reading);
    // The device rows: cable rows, discovered rows, the manual attempt's own row when no other row
    // names its iPad, then the paired rows. The new id table replaces `deviceIDs` once all are built.
    std::vector<DesktopDevice> makeDevices(const DesktopCoordinator::Reading& reading);
    // A cable's row, or the wireless row of its trusted iPad when the cable waits for the app while
    // that iPad is available and nothing carries input. `shown` collects the trust keys listed.
    DesktopDevice makeCableDevice(const USBPhysicalAttachment& attachment,
                                  const std::vector<BluetoothTrustedDeviceSummary>& paired,
                                  std::vector<BluetoothTrustKey>& shown,
                                  const std::vector<BluetoothDeviceSummary>& available, DeviceIDs& table,
                                  const DesktopCoordinator::Reading& reading);
    // A wireless row; it keeps the id its key had in the last table, else gets a new random one.
    DesktopDevice makeWirelessDevice(const BluetoothDiscoveryKey& discovery, const std::string& name,
                                     std::optional<int> rssi, const std::optional<BluetoothTrustKey>& trust,
                                     bool requiresPairing, DeviceIDs& table,
                                     const DesktopCoordinator::Reading& reading);
    static bool isActiveTrustKey(const BluetoothTrustKey& key, const DesktopCoordinator::Reading& reading);
    // The pending pairing code's row, with the page id of its attempt; nothing (and no attempt) without.
    std::optional<DesktopPairing> makePairing(const DesktopCoordinator::Reading& reading);

    // --- Device and pairing actions. The id is the page's opaque text from the last snapshot; each
    // request is re-checked against the coordinator now and dropped silently when it no longer fits.
    // "pair", "reconnect", "forget", "cancelPending" on a device row.
    void handleDeviceAction(std::string_view action, std::string_view id);
    // "confirm", "cancel" on the pairing code the page was shown.
    void handlePairingAnswer(std::string_view action, std::string_view id);
    // "disconnect", "forgetConnected" on the connected iPad, named by its session generation's text.
    void handleConnectedDeviceAction(std::string_view action, std::string_view id);

    const DisplayIDs& displayIDs() const { return displayIDs_; }
    const DeviceIDs& deviceIDs() const { return deviceIDs_; }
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
    std::weak_ptr<platform::NSWindow> window_;
    std::shared_ptr<const platform::NSScreenList> screens_;
    std::shared_ptr<const platform::CGDisplayModes> displayModes_;
    std::shared_ptr<const platform::Accessibility> accessibility_;
    std::shared_ptr<platform::SecRandom> random_;
    platform::BundleInfo info_;
    const LocalizedStrings* strings_;
    std::shared_ptr<platform::NSPasteboard> pasteboard_;
    std::shared_ptr<platform::NSSavePanel> savePanel_;
    std::shared_ptr<platform::NSWorkspace> workspace_;
    std::shared_ptr<platform::NSOpenPanel> openPanel_;
    std::optional<std::vector<std::string>> desktopPictureFolders_;
    std::shared_ptr<platform::DispatchQueue> wallpaperQueue_;
    std::shared_ptr<WallpaperTask> wallpaperTask_;
    platform::SubscriptionSet subscriptions_;
    bool ready_ = false;
    std::optional<std::string> lastState_;
    bool scheduled_ = false;
    std::optional<ActiveDisplay> wallpaperDisplay_;
    DisplayIDs displayIDs_;
    DeviceIDs deviceIDs_;
    std::optional<Attempt> attempt_;
};

}  // namespace quillcast
