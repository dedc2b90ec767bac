// The one central object of the application: it owns the three transports, the input pipeline and its
// real-time queue, the cursor-access monitor and the settings, and publishes the state the menu bar
// and the settings page show. make() is the designated initializer (collaborators given), makeDefault()
// the convenience one (live collaborators). start-up wires every callback, subscribes to the setting
// and system notifications and starts the system services; stopInput ends input and stops the
// transports. Main thread only; every closure it installs elsewhere holds it weakly.
//
// Its parts live in AppCoordinator*.cpp, one file per concern (settings, display mapping, permissions,
// interruptions, input wiring, device lists, manual connections, the USB wait, the menu bar and the
// settings page adapters).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "Quillcast_Mac/App/ConnectionIssue.hpp"
#include "Quillcast_Mac/App/CoordinatorBluetooth.hpp"
#include "Quillcast_Mac/App/CursorAccessMonitor.hpp"
#include "Quillcast_Mac/App/DiagnosticsReport.hpp"
#include "Quillcast_Mac/App/LaunchAtLoginManager.hpp"
#include "Quillcast_Mac/App/MappingTablet.hpp"
#include "Quillcast_Mac/App/MenuBarCoordinator.hpp"
#include "Quillcast_Mac/App/Permissions.hpp"
#include "Quillcast_Mac/App/USBConnectionDeferral.hpp"
#include "Quillcast_Mac/App/UpdateChecker.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTransportPort.hpp"
#include "Quillcast_Mac/Input/ActiveArea.hpp"
#include "Quillcast_Mac/Input/ActiveDisplaySnapshot.hpp"
#include "Quillcast_Mac/Input/DisplayMappingRegions.hpp"
#include "Quillcast_Mac/Input/DrawClutchKey.hpp"
#include "Quillcast_Mac/Input/EventInjector.hpp"
#include "Quillcast_Mac/Input/IPadOrientation.hpp"
#include "Quillcast_Mac/Input/InputPipeline.hpp"
#include "Quillcast_Mac/Input/KeyboardClutchMonitoring.hpp"
#include "Quillcast_Mac/Input/PencilMappingMode.hpp"
#include "Quillcast_Mac/Input/PencilShortcutResolver.hpp"
#include "Quillcast_Mac/Input/PencilShortcutStore.hpp"
#include "Quillcast_Mac/Input/PencilShortcuts.hpp"
#include "Quillcast_Mac/Input/RelativePointerMapper.hpp"
#include "Quillcast_Mac/Model/BluetoothPairingPrompt.hpp"
#include "Quillcast_Mac/Model/ConnectedDevice.hpp"
#include "Quillcast_Mac/Model/ConnectionState.hpp"
#include "Quillcast_Mac/Model/ManualAttempt.hpp"
#include "Quillcast_Mac/Model/TransportKind.hpp"
#include "Quillcast_Mac/Model/USBWiredAttachment.hpp"
#include "Quillcast_Mac/Transports/USB/USBPhysicalAttachment.hpp"
#include "Quillcast_Mac/Transports/WiFi/WiFiTransport.hpp"
#include "platform/CoreGraphics/CGDisplays.hpp"
#include "platform/CoreGraphics/CGEventPosting.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/DispatchSourceTimer.hpp"
#include "platform/Dispatch/DispatchWorkItem.hpp"
#include "platform/Foundation/NotificationCenter.hpp"
#include "platform/Foundation/ObservableObject.hpp"
#include "platform/Foundation/Published.hpp"
#include "platform/Foundation/Subscription.hpp"
#include "platform/Foundation/UserDefaults.hpp"
#include "shared/AppleKeychainStore.hpp"
#include "shared/USBTrust.hpp"

namespace quillcast::platform {
class NSWorkspace;
class ProcessTable;
}  // namespace quillcast::platform

namespace quillcast {

class DesktopCoordinator;

class AppCoordinator final : public platform::ObservableObject,
                             public MenuBarCoordinator,
                             public std::enable_shared_from_this<AppCoordinator> {
  public:
    using ClutchKeyState = std::function<bool(DrawClutchKey)>;
    // Makes the keyboard clutch monitor with its capture test and its pressed-state callback.
    using KeyboardClutchMonitorFactory = std::function<std::shared_ptr<KeyboardClutchMonitoring>(
        std::function<bool()> shouldCapture, std::function<void(bool)> onPressedChanged)>;

    static constexpr std::string_view inputQueueLabel = "com.quillcast.mac.input-realtime";
    static constexpr std::string_view permissionRequiredMessage = "Cursor control permission required";
    static constexpr std::array<std::string_view, 4> legacyPauseKeys{
        "paused", "sessionPaused", "Quillcast.paused", "Quillcast.sessionPaused"};
    static constexpr std::string_view mappingTabletKey = "Quillcast.mappingTablet";
    static constexpr std::string_view gammaKey = "Quillcast.gamma";
    static constexpr std::string_view drawClutchEnabledKey = "Quillcast.drawClutchEnabled";
    static constexpr std::string_view drawClutchKeyKey = "Quillcast.drawClutchKey";
    static constexpr std::string_view pencilTestDoneKey = "Quillcast.pencilTestDone";
    static constexpr std::string_view pencilActivationKey = "Quillcast.pencilActivationCompatibilityEnabled";
    static constexpr int pencilActivationMinimumMajorVersion = 27;

    // The designated initializer's collaborators, in its order. Members left empty get the default of
    // makeDefault() where one is noted; usb and bluetooth are required.
    struct Dependencies {
        // default: a CGEventInjector with the application's device id on the live pencil activation
        std::shared_ptr<EventInjector> injector;
        std::shared_ptr<platform::UserDefaults> defaults;   // default: the standard defaults
        std::shared_ptr<Transport> usb;                     // REQUIRED; a USBTransport in the app
        std::shared_ptr<BluetoothTransportPort> bluetooth;  // REQUIRED
        std::function<bool()> postAccessCheck;              // default: CGPreflightPostEventAccess
        CursorAccessMonitor::Refresh refresh;               // default: CursorAccessMonitor::liveRefresh
        std::function<double()> clock;                      // default: the executor's uptime
        ClutchKeyState clutchKeyState;                      // default: no key is down
        std::shared_ptr<platform::NotificationCenter> notificationCenter;  // default: the default centre
        bool startsSystemServices = true;
        std::optional<PencilShortcutStore> pencilStore;  // none: shortcuts come from the legacy keys
        // The finger pointer's and the relative pencil's mappers. default: new ones on the live cursor
        std::shared_ptr<RelativePointerMapper> pointerMapper;
        std::shared_ptr<RelativePointerMapper> pencilMapper;
        bool forceRealtime = false;
        int osMajorVersion = 26;
        // The platform's other sources, given here so tests can drive them.
        std::shared_ptr<platform::NotificationCenter> workspaceCenter;    // default: the workspace's
        std::shared_ptr<platform::NotificationCenter> distributedCenter;  // default: the distributed one
        std::function<bool()> inputMonitoringCheck;                // default: CGPreflightListenEventAccess
        UpdateChecker::ServiceFactory makeUpdateService;           // default: UpdaterService::makeDefault
        std::shared_ptr<platform::SMAppService> loginItemService;  // default: SMAppService::mainApp()
        std::shared_ptr<platform::CGDisplays> displays;  // default: the system's (simulated on Linux)
        // What the Wi-Fi transport is built with, its Bluetooth side included. default: none, and the
        // Wi-Fi transport has no Bluetooth side (it trusts no iPad); the application gives the live
        // factories over the Bluetooth transport.
        std::optional<WiFiTransport::Environment> wifi;
        // Permissions: what the requests, links, probe, alerts and relaunch reach; empty members get
        // the live ones.
        Permissions::Environment permissions;
        // Session interruptions and input wiring: the frontmost application, the identity of its
        // process, and the keyboard clutch monitor.
        std::shared_ptr<platform::NSWorkspace> workspace;   // default: the process's workspace
        std::shared_ptr<platform::ProcessTable> processes;  // default: the live process table
        // default: a KeyboardClutchMonitor on the system's event taps and the main run loop
        KeyboardClutchMonitorFactory makeKeyboardClutchMonitor;
        // The keychain and random source of the Mac's Wi-Fi identity and of the secrets the cable
        // trust hands out. default: AppleKeychainStore::live()
        std::optional<AppleKeychainStore> keychain;
    };

    static std::shared_ptr<AppCoordinator> make(Dependencies dependencies);
    // The application's coordinator: the given injector (or the default one), a USB transport on the
    // shared hub, the Bluetooth transport, the standard defaults and the pencil store at its default
    // place. Main thread.
    static std::shared_ptr<AppCoordinator> makeDefault() { return makeDefaultWith(nullptr); }
    static std::shared_ptr<AppCoordinator> makeDefaultWith(std::shared_ptr<EventInjector> injector);
    // The application's injector: device id 48879 on the live pencil activation, posting through
    // `poster` (default: the window server's SystemCGEventPoster). Main thread.
    static std::shared_ptr<EventInjector> makeDefaultInjector(
        std::shared_ptr<platform::CGEventPosting> poster = nullptr);
    ~AppCoordinator() override;

    // --- Lifecycle
    void wireTransportCallbacks(Transport& transport, TransportKind kind);
    void startSystemServices();
    void stopInput();

    // --- Published state
    platform::Published<ConnectionState> state{*this};
    platform::Published<std::optional<ConnectedDevice>> connectedDevice{*this};
    platform::Published<std::optional<TransportKind>> activeTransportKind{*this};
    platform::Published<std::optional<ConnectionIssue>> connectionIssue{*this};
    platform::Published<std::vector<USBPhysicalAttachment>> usbAttachments{*this};
    // Settings: each write runs its on-change rule (AppCoordinatorSettings.cpp) with the old value.
    platform::Published<float> gamma{*this, 1.0f, [this](const float&) { pushPipelineSnapshot(); }};
    platform::Published<PencilMappingMode> pencilMappingMode{
        *this, PencilMappingMode::absolute,
        [this](const PencilMappingMode& old) { didSetPencilMappingMode(old); }};
    platform::Published<double> pencilRelativePointerSpeed{
        *this, 1.0, [this](const double& old) { didSetPencilRelativePointerSpeed(old); }};
    platform::Published<double> fingerRelativePointerSpeed{
        *this, 1.0, [this](const double& old) { didSetFingerRelativePointerSpeed(old); }};
    platform::Published<bool> fingerTapEnabled{*this, false,
                                               [this](const bool& old) { didSetFingerTapEnabled(old); }};
    platform::Published<bool> fingerScrollEnabled{
        *this, false, [this](const bool& old) { didSetFingerScrollEnabled(old); }};
    platform::Published<bool> naturalScrolling{*this, true,
                                               [this](const bool& old) { didSetNaturalScrolling(old); }};
    platform::Published<IPadOrientation> currentIPadOrientation{*this, IPadOrientation::landscape};
    platform::Published<bool> drawClutchEnabled{*this, true, [this](const bool&) { pushPipelineSnapshot(); }};
    platform::Published<DrawClutchKey> drawClutchKey{
        *this, DrawClutchKey::leftShift, [this](const DrawClutchKey&) { pushPipelineSnapshot(); }};
    platform::Published<bool> pencilActivationCompatibilityEnabled{
        *this, false, [this](const bool&) { pushPipelineSnapshot(); }};
    platform::Published<bool> hasInputMonitoring{*this, false};
    platform::Published<bool> isDrawClutchPressed{*this, false};
    // Permissions (AppCoordinatorPermissions.cpp): asked for from this application, and granted but
    // waiting for a relaunch.
    platform::Published<bool> didRequestAccessibility{*this, false};
    platform::Published<bool> accessibilityNeedsRestart{*this, false};
    platform::Published<bool> didRequestInputMonitoring{*this, false};
    platform::Published<bool> didCompletePencilTest{*this, false};
    platform::Published<bool> isPreparingForUpdate{*this, false};
    // The settings window's pane.
    platform::Published<SettingsTab> settingsTab{*this, SettingsTab::status};
    platform::Published<PencilShortcuts> pencilShortcuts{*this};

    // --- Plain state
    std::optional<MappingTablet> lastMappingTablet;
    PencilShortcutResolver pencilResolver;  // its caches are forgotten at every route change and stop
    std::map<TransportKind, ConnectionState> transportStates;   // usbState, wifiState, bluetoothState
    std::map<TransportKind, ConnectedDevice> transportDevices;  // usbDevice, wifiDevice, bluetoothDevice
    bool pencilLoadFailed = false;
    bool isPencilActivationCompatibilitySupported = false;
    const bool realtime;
    const bool startsSystemServices;
    bool stoppingInput = false;
    std::uint64_t observerGeneration = 0;
    std::uint64_t drawClutchStatusGeneration = 0;
    std::int64_t accessibilityProbeGeneration = 0;
    int stopInputCount = 0;

    const std::shared_ptr<platform::UserDefaults>& defaults() const { return defaults_; }
    const std::shared_ptr<Transport>& usb() const { return usb_; }
    const std::shared_ptr<BluetoothTransportPort>& bluetooth() const { return bluetooth_; }
    const std::shared_ptr<WiFiTransport>& wifi() const { return wifi_; }
    const std::shared_ptr<InputPipeline>& input() const { return input_; }
    const std::shared_ptr<EventInjector>& injector() const { return injector_; }
    const std::shared_ptr<platform::DispatchQueue>& inputQueue() const { return inputQueue_; }
    CursorAccessMonitor& cursorAccess() { return *cursorAccess_; }
    bool observesAccessibility() const { return accessibilityObserver_.isActive(); }
    std::size_t subscriptionCount() const { return cancellables_.size(); }
    std::size_t sessionObserverCount() const { return sessionObservers_.size(); }
    // Made on first use from the coordinator's defaults, with its two hooks; the same one afterwards.
    const std::shared_ptr<UpdateChecker>& updateChecker();
    // Made on first use, on the main queue; the same one afterwards.
    const std::shared_ptr<LaunchAtLoginManager>& launchAtLogin();

    // --- Handlers the wiring calls (main thread)
    void handleTransportState(TransportKind kind, const ConnectionState& state);
    void handleTransportEvent(TransportKind kind, const PencilEvent& event);
    void handleDeviceConnected(TransportKind kind, const ConnectedDevice& device);
    void handleDeviceInfo(TransportKind kind, const DeviceInfo& info);
    // A new display list recomputes the mapping; an unchanged one does nothing.
    void refreshDisplays();
    // The pipeline gets a whole snapshot of the settings (synchronously on its queue when realtime);
    // nothing while it does not exist yet. pushPipelineSnapshot is the same, as an on-change rule.
    void applyPipelineSnapshot();
    void pushPipelineSnapshot() { applyPipelineSnapshot(); }
    InputPipelineSnapshot makePipelineSnapshot() const;
    // The wireless transports' round-trip report: recorded only for the routed kind.
    void handleRoundTrip(TransportKind kind, double milliseconds);

    // --- The input route (main thread). A state report routes; the rest follow the route.
    // Recomputes which transport carries input and applies it to the published state, the pipeline
    // and the transports. Only handleTransportState calls it.
    void routeInput();
    // What the UI shows while nothing is routed: handshaking, else discovering, else the first error
    // with a text, else disconnected.
    ConnectionState idleConnectionState() const;
    // Publishes the routed kind's device and remembers its tablet under "Quillcast.mappingTablet".
    void publishActiveDevice();
    // Tells the pipeline whether tablet proximity may be published; the injector hears only changes.
    void updateTabletProximity();
    void markPencilTestIfInputReceived();
    // Pipeline work: adds a round trip (milliseconds) while the pencil moved within the last 0.1 s.
    void recordRoundTrip(double milliseconds);
    static constexpr double roundTripActivityWindow = 0.1;

    // --- The wireless input summary: a 0.5 s repeating timer on the main queue while a kind is routed;
    // every tenth tick logs the metrics of a wireless route, and leaving the route logs a final line.
    static constexpr double wirelessSummaryInterval = 0.5;
    static constexpr std::uint64_t wirelessSummaryTicksPerLine = 10;
    void startWirelessSummary();
    void stopWirelessSummary();
    void wirelessSummaryTick();
    void logWirelessSummary(bool final);
    bool hasWirelessSummaryTimer() const { return wirelessSummaryTimer_ != nullptr; }

    // --- The diagnostics report (AppCoordinatorDiagnostics.cpp). Main thread; reads only. The caller
    // gives the Accessibility pane's name for the running macOS version, localized.
    DiagnosticsReport::Facts diagnosticsFacts(std::string accessibilityPaneName) const;
    std::string diagnosticsReport(std::string accessibilityPaneName) const;

    // --- Session interruptions (sleep, screen lock, user switch; AppCoordinatorInterruptions.cpp); input
    // waits while any holds. Main thread.
    enum class SessionInterruption : std::uint8_t { sleep, lock, userSwitch };
    std::set<SessionInterruption> inactiveReasons;
    // The body of each session observer, on the poster's thread: applied at once on the main thread
    // (whatever the generation), otherwise on the main queue while `observerGeneration` still equals
    // `generation`. Nothing once the coordinator is gone.
    static void deliverSessionInterruption(const std::weak_ptr<AppCoordinator>& coordinator,
                                           SessionInterruption reason, bool begin, std::uint64_t generation);
    // Inserts or removes one reason. Every wake recovers the USB and Wi-Fi transports; input stops
    // when the set becomes non-empty and comes back when it becomes empty.
    void applySessionInterruption(SessionInterruption reason, bool begin);
    // Pipeline work of stopInput: finger, scroll and pointer state forgotten, proximity left, the stamps
    // of every transport dropped.
    void resetPipelineForStop();

    // --- Input wiring: the frontmost application, pencil gestures and the draw clutch
    // (AppCoordinatorInputWiring.cpp). Main thread.
    std::shared_ptr<KeyboardClutchMonitoring> keyboardClutchMonitor;
    // The workspace's application-activated notice: the resolver's caches forgotten, `foreground` the
    // frontmost process's identity (none when it cannot be identified), and a fresh pipeline snapshot.
    void trackFrontmostApplication();
    // The resolver's caches forgotten, a fresh snapshot, and the injector's resolver (main thread only).
    void installPencilResolver();
    // builtin disabled while the shortcut recorder runs, or, in the application, when the front
    // process is not the recorded `foreground`; otherwise the resolver's answer.
    PencilCommand resolvePencilGesture(PencilGesture gesture);
    // Nothing where pencil activation is not supported, or for the current value.
    void setPencilActivationCompatibilityEnabled(bool enabled);
    void setRecordingPencilShortcut(bool recording);
    // Runs the monitor with `key` while the clutch is on, no interruption holds, Input Monitoring is
    // granted and no update is being prepared; a monitor that cannot start clears hasInputMonitoring.
    // Otherwise stops it. The clutch counts as released unless the monitor now runs.
    void updateKeyboardClutchMonitor(bool enabled, DrawClutchKey key);
    void refreshInputMonitoringStatus();
    // The monitor's capture test and its pressed-state callback.
    bool shouldCaptureClutchKey();
    void setClutchKeyPressed(bool pressed);
    // The change subscriptions of the clutch and activation settings.
    void persistDrawClutchEnabled(bool enabled);
    void persistDrawClutchKey(DrawClutchKey key);
    void persistPencilActivationCompatibility(bool enabled);

    // --- Settings (AppCoordinatorSettings.cpp). Main thread.
    int pencilRevision = 0;  // accepted shortcut changes
    bool recordingPencilShortcut = false;
    std::optional<PencilActivationRecords::ApplicationIdentity> foreground;
    // Does nothing for the current orientation; otherwise stores it and recomputes the mapping with
    // `snapshot` (a fresh one when absent).
    void setIPadOrientation(IPadOrientation orientation,
                            const std::optional<ActiveDisplaySnapshot>& snapshot = std::nullopt);
    IPadOrientation iPadOrientation() const { return currentIPadOrientation.get(); }
    // Sets didCompletePencilTest and stores it, changed or not.
    void markPencilTestDone(bool done);
    // Saves, mirrors the global bindings into the legacy keys and publishes; false (nothing changed)
    // after a failed start-up load, for invalid shortcuts or when the store cannot save.
    bool applyPencilShortcuts(const PencilShortcuts& shortcuts);
    // The built-in action a global binding stands for: toggleEraser for the default key binding,
    // disabled for one without an action.
    PencilButtonAction squeezeAction() const;
    PencilButtonAction doubleTapAction() const;
    void setSqueezeAction(PencilButtonAction action);
    void setDoubleTapAction(PencilButtonAction action);

    // --- Display mapping (AppCoordinatorDisplayMapping.cpp): which display the iPad drives, which part
    // of the iPad maps onto which part of it, and in which mode. Main thread.
    struct DisplayMapping {
        ActiveDisplaySnapshot snapshot;
        std::optional<ActiveDisplay> target;
        ActiveArea area = ActiveArea::defaultFor(platform::kCGNullDirectDisplay);
        DisplayMappingMode mode = DisplayMappingMode::full;

        // Both regions validated, with the mode; both the unit square in mode full.
        DisplayMappingRegions regions() const;
        friend bool operator==(const DisplayMapping&, const DisplayMapping&) = default;
    };
    // The display a set of regions belongs to: by UUID (kept across launches) or, for a display
    // without one, by id (kept in memory only).
    struct DisplayKey {
        std::optional<platform::UUID> stable;
        platform::CGDirectDisplayID session = platform::kCGNullDirectDisplay;

        static DisplayKey of(const ActiveDisplay& display);
        friend bool operator==(const DisplayKey&, const DisplayKey&) = default;
    };
    // What updateDisplayMapping changes; every caller passes only what it changes.
    struct MappingChange {
        std::optional<ActiveArea> area;
        std::optional<bool> lockAspect;
        std::optional<DisplayMappingRegions> regions;
        std::optional<ActiveDisplaySnapshot> snapshot;
        bool forceAspectFit = false;
        bool orientationChanged = false;
        bool resetPencil = false;
        bool sendOverlay = false;
        std::optional<ConnectedDevice> device;
    };
    static constexpr double defaultIPadAspect = 1.5228494623655915;

    platform::Published<DisplayMapping> displayMapping{*this};
    std::map<std::string, DisplayMappingRegions> savedDisplayRegions;  // by display UUID text
    std::map<platform::CGDirectDisplayID, DisplayMappingRegions> sessionDisplayRegions;
    std::optional<DisplayMappingRegions> pendingLegacyRegions;
    std::function<ActiveDisplaySnapshot()> displaySnapshotProvider;

    // Recomputes the mapping; publishes and persists it when it changed; hands the pipeline a new
    // snapshot (restarting its session when the displays changed) and sends the overlay.
    void updateDisplayMapping(const MappingChange& change);
    // Recomputes the mapping for a new device (publishing it as connectedDevice), refitting the aspect.
    void updateDisplayMapping(const std::optional<ConnectedDevice>& device);
    ActiveArea activeArea() const { return displayMapping.get().area; }
    void setActiveArea(const ActiveArea& area);
    bool lockAspect() const { return displayMapping.get().mode == DisplayMappingMode::matchAspect; }
    void setLockAspect(bool lock);
    // The settings page's operations for the display it shows.
    void selectDisplay(platform::CGDirectDisplayID displayID);
    // A fresh snapshot when `display` is the absolute-mode target now and in that snapshot; otherwise
    // the mapping is recomputed from the fresh snapshot and nothing is returned.
    std::optional<ActiveDisplaySnapshot> snapshotIfTargeting(const ActiveDisplay& display);
    void setAreaMode(DisplayMappingMode mode, const ActiveDisplay& display);
    enum class AreaRegion : std::uint8_t { iPadRegion, displayRegion };
    void setCustomRegion(const ActiveDisplay& display, AreaRegion region, const platform::CGRect& rect);
    // The regions remembered for a display: full regions without a key, else its entry, else the
    // pending legacy regions, else the new-display regions.
    DisplayMappingRegions storedRegions(const std::optional<DisplayKey>& key) const;
    // The centred iPad region that matches the iPad's aspect to the display region's; the unit square
    // without a target or when the result is not a valid region.
    platform::CGRect aspectFitIPadRegion(const std::optional<ActiveDisplay>& target,
                                         const std::optional<platform::CGSize>& ipadSize,
                                         const platform::CGRect& displayRegion) const;
    // Remembers the regions for the target's key and writes the area and lock flag; nothing without a
    // target.
    void persistActiveArea(const DisplayMapping& mapping);
    // The active area to the routed iPad, while it is connected and cursor control is granted.
    void sendActiveAreaOverlay();
    // The display list of `displays`.
    ActiveDisplaySnapshot liveDisplaySnapshot() const;
    // Pipeline work: a new input session for these displays.
    void restartInputSession(const std::vector<ActiveDisplay>& displays,
                             const std::vector<platform::CGRect>& bounds,
                             platform::CGDirectDisplayID primaryID);
    void handleCursorGrantChanged(double expiry);
    void handleCursorAccessExpired();
    void handleCursorAccessRenewed();

    // --- Manual connections and the Bluetooth wait for a USB connection.
    platform::Published<std::optional<ManualAttempt>> manualAttempt{*this};
    platform::Published<std::optional<BluetoothPairingPrompt>> bluetoothPairingPrompt{*this};
    std::shared_ptr<platform::DispatchWorkItem> manualTimeout;
    // The Bluetooth transport's pending manual connection, mirrored.
    platform::Published<std::optional<BluetoothDiscoveryKey>> pendingBluetoothConnection{*this};
    static constexpr double manualAttemptTimeout = 15.0;
    static constexpr std::string_view connectionTimedOutMessage = "Connection timed out";
    static constexpr std::string_view handshakeFailedMessage = "Handshake failed";
    // (AppCoordinatorManual.cpp.) No operation reports an error: a refused request does nothing, and
    // failures reach the user only as connectionIssue.
    // Connects a listed iPad: over Wi-Fi when it is listed there, else (or when Wi-Fi cannot start)
    // over Bluetooth. Refused while an attempt runs, while Bluetooth waits for USB, while an iPad is
    // routed, for a key that is not listed, and for a pairing while the Wi-Fi route reports busy.
    void startManualConnection(const BluetoothDiscoveryKey& discovery,
                               const std::optional<BluetoothTrustKey>& trust, bool pair);
    // Resumes the paused cable when `discovery` is the pending key; else a non-pairing attempt.
    void connectDevice(const std::optional<BluetoothTrustKey>& trust,
                       const BluetoothDiscoveryKey& discovery) override;
    // Resumes the first cable while the user has it paused and `discovery` is the pending key.
    void resumePendingConnection(const BluetoothDiscoveryKey& discovery);
    // Ends the current attempt when it is for `discovery` and cancels it at its transport.
    void endManualAttempt(const BluetoothDiscoveryKey& discovery);
    // A wireless transport's report on `attempt`; ignored unless it is the current attempt.
    void handleManualEvent(const ManualAttempt& attempt, const ManualConnectionEvent& event);
    // Drops any older attempt silently, clears the issue, publishes `attempt` and arms 15 s.
    void startManualAttempt(const ManualAttempt& attempt);
    // (Re)arms the time-out of `attempt` after max(delay, 0) seconds. When it fires, a prompt that has
    // not expired keeps the attempt until it does; otherwise the attempt ends, "Connection timed out".
    void scheduleManualTimeout(const ManualAttempt& attempt, double delay);
    // The cancel answer to the shown prompt: ends the current attempt when `attemptID` names the shown
    // prompt (no prompt and no id count as the same).
    void respondToPairingPrompt(const std::optional<Bytes>& attemptID);
    // The accept answer: only for the shown prompt, not yet accepted and not expired; the Wi-Fi link
    // takes it when it owns the attempt, else Bluetooth.
    void confirmPairingPrompt(const Bytes& attemptID);
    // The page's "retry": resumes a paused cable after a USB issue, else restarts every transport.
    void retryConnection();
    // Whether a rescan may run now: not stopping or updating, no wait for USB, nothing routed but
    // Wi-Fi, no attempt and no prompt. Changes nothing.
    bool prepareRescan() const;
    // Browses and scans again when nothing is routed and no handshake runs.
    void refreshDiscovery();

    // --- Device lists (AppCoordinatorDevices.cpp). Each list is replaced whole by its transport; the
    // derived lists and keys are recomputed on every call.
    platform::Published<std::vector<BluetoothDeviceSummary>> discoveredBluetoothDevices{*this};
    platform::Published<std::vector<BluetoothTrustedDeviceSummary>> pairedBluetoothDevices{*this};
    platform::Published<std::vector<WiFiDevice>> wifiDevices{*this};
    platform::Published<BluetoothAvailability> bluetoothAvailability{*this, BluetoothAvailability::unknown};
    platform::Published<std::optional<BluetoothEndpoint>> bluetoothEndpoint{*this};
    platform::Published<std::optional<std::string>> wifiAccessIssue{*this};
    // The one advertisement whose wireless hint names this iPad and no other known one; none when no
    // advertisement or more than one does.
    std::optional<BluetoothDeviceSummary> matchBluetoothSummary(const BluetoothTrustKey& key) const;
    // The iPads offered for connection: the advertisements, with each paired or Wi-Fi iPad merged into
    // one row at the end.
    std::vector<BluetoothDeviceSummary> availableDevices() const;
    // The paired iPads, one per discovery key: the best-placed entry (connected, seen, last
    // authenticated, on the cable, usable), ties to the earlier.
    std::vector<BluetoothTrustedDeviceSummary> pairedDevices() const;
    // The paired device the menu offers: the last authenticated one, else the only one; never one that
    // must pair again.
    std::optional<BluetoothTrustedDeviceSummary> lastAuthenticatedPairedDevice() const;
    // The tablet the mapping proportions come from: the stored one, else the model named by the paired
    // iPad the menu offers with the connected iPad's screen size (4:3 without either).
    MappingTablet currentMappingTablet() const;
    // The listed Wi-Fi iPad for a device row: by trust key when given, else by its discovery key.
    std::optional<WiFiDevice> resolveDevice(const BluetoothDiscoveryKey& discovery,
                                            const std::optional<BluetoothTrustKey>& trust) const;
    // The USB attempt's key, else the first cable's when the user paused it; else none.
    std::optional<BluetoothDiscoveryKey> pendingConnectionKey() const;
    std::optional<BluetoothDiscoveryKey> manualAttemptDiscoveryKey() const;
    std::optional<BluetoothDiscoveryKey> wiredManualAttemptKey() const;
    // The routed wireless iPad's trust key; none unless Wi-Fi or Bluetooth is routed.
    std::optional<BluetoothTrustKey> activeWirelessTrustKey() const;
    const std::shared_ptr<CoordinatorBluetooth>& bluetoothControls() const { return bluetoothControls_; }
    platform::Published<bool> bluetoothDeferredForUSB{*this, false};
    USBConnectionDeferral usbDeferral;
    std::shared_ptr<platform::DispatchWorkItem> usbDeferralExpiry;
    // Drops the current attempt, publishing `failure` as the connection issue; nothing without one.
    void finishManualAttempt(std::optional<ConnectionIssue> failure = std::nullopt);
    // Ends the wait for USB ("usb_hello", "expired", "no_wired_candidate", "stopped").
    void exitUSBDeferral(std::string_view reason);
    // The resolver's last application and scenario, and its alternations, forgotten.
    void resetPencilResolverCache();

    // --- Trust for the wireless transports, given over the USB cable (AppCoordinatorTrust.cpp). Main
    // thread: the USB transport calls both from its frame handling, through closures that hold this
    // coordinator weakly (without it, no answer and no commit). Neither logs the secret, the identity's
    // key or the host record.
    // The Mac's answer to the cable iPad's offer: this Mac's local ID and Wi-Fi public key for the
    // offer's endpoint, a fresh 32-byte secret (never a stored one), the offer's nonce, this Mac's
    // name and "mac". Nothing without a local ID, a readable or new identity, or random bytes; nothing,
    // logged, when the offer names a trusted iPad whose stored signing key is another (or is absent
    // beside a stored secret): only a first pairing or a renewal with the same key is answered.
    std::optional<USBTrust::Host> makeTrust(const USBTrust::Device& offer);
    // Stores the confirmed iPad as a trusted peer holding the answer's secret and the offered signing
    // key, on the peripheral it is known by (its stored peer's, else its one matching advertisement's,
    // else the UUID of its id); then records its wake and clears its user disconnect. False, logged,
    // when the save fails, or when the id is trusted by then with another signing key (as above), in
    // which case nothing is stored or cleared.
    bool commitTrust(const USBTrust::Device& device, const USBTrust::Host& host);
    // The keychain service of the Mac's Wi-Fi identity: "com.quillcast.mac.wifi." and the endpoint.
    static std::string wirelessIdentityService(BluetoothEndpoint endpoint);

    // --- The wait for a USB connection and the wireless arbitration (AppCoordinatorUSBDeferral.cpp).
    // Main thread. An iPad being plugged in holds both wireless transports back: 1.5 s after an
    // enumerating report, 5 s after an attached one, until the cable reports no iPad or USB connects.
    static constexpr double enumeratingGraceSeconds = 1.5;
    static constexpr double attachedGraceSeconds = 5.0;
    // A cable report of the USB transport; acted on once and in generation order.
    void handleWiredAttachment(const USBWiredAttachment& report);
    // The body of the expiry work item of the report numbered `generation`.
    void usbDeferralExpired(std::uint64_t generation);
    // Whether Wi-Fi may connect to (or keep handshaking with) the iPad of `key`.
    bool wifiMayConnect(const BluetoothTrustKey& key);
    bool wifiMayBrowsePeers() const { return !bluetoothDeferredForUSB.get(); }
    // Installs the cable reports, the Wi-Fi gates and the Bluetooth nudges to the Wi-Fi browser.
    void wireArbitration();

    // --- Permissions (AppCoordinatorPermissions.cpp). Main thread.
    static constexpr double accessibilityProbeDelay = 0.2;
    enum class Activation : std::uint8_t { applicationBecameActive, accessibilityChanged };
    // While the services wait for cursor access: the accessibility notification retries them and,
    // after the user asked for access here, probes the new grant 0.2 s later.
    void installAccessibilityObserver();
    void removeAccessibilityObserver();
    void accessibilityDidChange();
    void probeAccessibilityGrant(std::int64_t generation);
    void accessibilityProbeFinished(std::int64_t generation, Permissions::ProbeAnswer answer);
    // "Quit & Reopen" relaunches; "Later" leaves accessibilityNeedsRestart set.
    void presentRelaunchAlert();
    // Becoming active reloads the Bluetooth trust and renews the grant; an accessibility change renews
    // it with the grant dropped first.
    void renewCursorAccessOnActivation(Activation activation);
    const Permissions::Environment& permissions() const { return permissions_; }

    // --- The menu bar's view (MenuBarCoordinator; AppCoordinatorMenuBar.cpp). Main thread.
    platform::ObservableObject& observable() override { return *this; }
    Reading reading() override;
    void setPencilMappingMode(PencilMappingMode mode) override;
    void setSettingsTab(SettingsTab tab) override;
    // A user disconnect of the routed iPad, when `generation` still names its session.
    void disconnectActiveDevice(std::uint64_t generation) override;
    void openAccessibilitySettings() override;
    void openSettingsPane(std::string_view url) override;
    void relaunch() override;
    // The session generation of the routed wireless iPad: the Wi-Fi transport's session while Wi-Fi is
    // routed, the Bluetooth transport's connected session while Bluetooth is; none otherwise.
    std::optional<std::uint64_t> activeWirelessSessionGeneration() const;
    // The button title that names the system's Accessibility settings on the running macOS version.
    static std::string accessibilitySettingsButtonTitle();

    // --- The settings page's view (DesktopCoordinator; AppCoordinatorDesktop.cpp). Main thread.
    // A view of this coordinator for the page bridge; it keeps the coordinator alive.
    std::shared_ptr<DesktopCoordinator> desktop();

  private:
    struct Private {};

  public:
    AppCoordinator(Private, Dependencies dependencies);

  private:
    void initialize(Dependencies& dependencies);
    void makePipeline(Dependencies& dependencies);
    void readSettings();
    void loadDisplayMapping();
    void didSetPencilMappingMode(PencilMappingMode old);
    void didSetPencilRelativePointerSpeed(double old);
    void didSetFingerRelativePointerSpeed(double old);
    void didSetFingerTapEnabled(bool old);
    void didSetFingerScrollEnabled(bool old);
    void didSetNaturalScrolling(bool old);
    // Pipeline work: the Bluetooth transport's pending input dropped; whether a scroll begin went.
    bool flushBluetoothInput(InputPipeline& pipeline);
    void wireServices();
    void subscribe();
    void installSessionObservers();
    void makeKeyboardClutchMonitor(Dependencies& dependencies);
    void listUSBAttachmentsWithoutStarting();
    // The device-list and manual-connection callbacks on the three transports.
    void wireDeviceLists();
    void wireManualConnections();
    // The USB transport's two trust callbacks.
    void wireTrust();
    // The Bluetooth road of an attempt, run at once or as the Wi-Fi fallback (`candidate`: the Wi-Fi
    // iPad that could not be started).
    static void continueOverBluetooth(const std::weak_ptr<AppCoordinator>& coordinator, ManualAttempt attempt,
                                      BluetoothDiscoveryKey discovery,
                                      const std::optional<WiFiDevice>& candidate, bool pair,
                                      const std::optional<BluetoothTrustKey>& trust);
    void manualTimeoutFired(const ManualAttempt& attempt);
    void handleCursorAccessDenied();
    void onPipelineQueue(const std::function<void(InputPipeline&)>& block);
    void persistBool(std::string_view key, bool value);
    const ConnectionState& storedState(TransportKind kind) const;
    std::optional<ConnectedDevice> storedDevice(TransportKind kind) const;
    // The kind's stored state, with a connected iPad named by its model once it has named it.
    ConnectionState routedState(TransportKind kind) const;
    void persistMappingTablet(const ConnectedDevice& device);

    std::shared_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<Transport> usb_;
    std::shared_ptr<BluetoothTransportPort> bluetooth_;
    std::shared_ptr<CoordinatorBluetooth> bluetoothControls_;
    std::shared_ptr<WiFiTransport> wifi_;
    std::shared_ptr<EventInjector> injector_;
    std::shared_ptr<InputPipeline> input_;
    // What the Bluetooth transport is attached to: the pipeline's queue and its entry, held weakly.
    std::shared_ptr<platform::DispatchQueue> inputQueue_;
    std::shared_ptr<CursorAccessMonitor> cursorAccess_;
    Permissions::Environment permissions_;
    std::function<double()> clock_;
    std::function<bool()> inputMonitoringCheck_;
    std::shared_ptr<platform::NotificationCenter> center_;
    std::shared_ptr<platform::NotificationCenter> workspaceCenter_;
    std::shared_ptr<platform::NotificationCenter> distributedCenter_;
    UpdateChecker::ServiceFactory makeUpdateService_;
    std::shared_ptr<UpdateChecker> updateChecker_;
    std::shared_ptr<platform::SMAppService> loginItemService_;
    std::shared_ptr<LaunchAtLoginManager> launchAtLogin_;
    std::shared_ptr<platform::CGDisplays> displays_;
    std::shared_ptr<platform::NSWorkspace> workspace_;  // session interruptions and input wiring
    std::shared_ptr<platform::ProcessTable> processes_;
    std::optional<PencilShortcutStore> pencilStore_;
    platform::SubscriptionSet cancellables_;
    platform::SubscriptionSet sessionObservers_;
    platform::Subscription accessibilityObserver_;
    std::shared_ptr<platform::DispatchSourceTimer> wirelessSummaryTimer_;
    std::uint64_t wirelessSummaryTicks_ = 0;
    std::optional<AppleKeychainStore> keychain_;  // none: the live one, taken when first needed
};

}  // namespace quillcast
