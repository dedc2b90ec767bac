// The one central object of the application: it owns the three transports, the input pipeline and its
// real-time queue, the cursor-access monitor and the settings, and publishes the state the menu bar
// and the settings page show. make() is the designated initializer (collaborators given), makeDefault()
// the convenience one (live collaborators). start-up wires every callback, subscribes to the setting
// and system notifications and starts the system services; stopInput ends input and stops the
// transports. Main thread only; every closure it installs elsewhere holds it weakly.
//
// This form builds start-up and shutdown whole; the transport-state handler and the route, settings
// persistence, display mapping, interruptions, permissions and device lists start as the least that
// lets them run and build on it in place.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Quillcast_Mac/App/ConnectedDevice.hpp"
#include "Quillcast_Mac/App/ConnectionIssue.hpp"
#include "Quillcast_Mac/App/ConnectionState.hpp"
#include "Quillcast_Mac/App/CursorAccessMonitor.hpp"
#include "Quillcast_Mac/App/Ports/UpdateCheckerPort.hpp"
#include "Quillcast_Mac/App/TransportKind.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTransportPort.hpp"
#include "Quillcast_Mac/DesktopUI/MappingTablet.hpp"
#include "Quillcast_Mac/Input/DrawClutchKey.hpp"
#include "Quillcast_Mac/Input/InputPipeline.hpp"
#include "Quillcast_Mac/Input/PencilShortcutStore.hpp"
#include "Quillcast_Mac/Input/PencilShortcuts.hpp"
#include "Quillcast_Mac/Transports/USBPhysicalAttachment.hpp"
#include "Quillcast_Mac/Transports/WiFiTransport.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/NotificationCenter.hpp"
#include "platform/Foundation/ObservableObject.hpp"
#include "platform/Foundation/Published.hpp"
#include "platform/Foundation/Subscription.hpp"
#include "platform/Foundation/UserDefaults.hpp"

namespace quillcast {

class AppCoordinator final : public platform::ObservableObject,
                             public std::enable_shared_from_this<AppCoordinator> {
  public:
    using ClutchKeyState = std::function<bool(DrawClutchKey)>;

    static constexpr std::string_view inputQueueLabel = "com.quillcast.mac.input-realtime";
    static constexpr std::string_view permissionRequiredMessage = "Cursor control permission required";
    static constexpr std::array<std::string_view, 4> legacyPauseKeys{
        "paused", "sessionPaused", "Quillcast.paused", "Quillcast.sessionPaused"};
    static constexpr std::string_view mappingTabletKey = "Quillcast.mappingTablet";
    static constexpr std::string_view gammaKey = "Quillcast.gamma";
    static constexpr std::string_view drawClutchEnabledKey = "Quillcast.drawClutchEnabled";
    static constexpr std::string_view drawClutchKeyKey = "Quillcast.drawClutchKey";
    static constexpr std::string_view pencilTestDoneKey = "Quillcast.pencilTestDone";
    static constexpr std::string_view pencilActivationKey = "Quillcast.pencilActivationCompatibility";
    static constexpr int pencilActivationMinimumMajorVersion = 27;

    // The designated initializer's collaborators, in its order. Members left empty get the default of
    // makeDefault() where one is noted; usb and bluetooth are required.
    struct Dependencies {
        std::shared_ptr<platform::UserDefaults> defaults;   // default: the standard defaults
        std::shared_ptr<Transport> usb;                     // REQUIRED; a USBTransport in the app
        std::shared_ptr<BluetoothTransportPort> bluetooth;  // REQUIRED
        std::function<bool()> postAccessCheck;              // default: CGPreflightPostEventAccess
        CursorAccessMonitor::Refresh refresh;               // default: the check, at once
        std::function<double()> clock;                      // default: the executor's uptime
        ClutchKeyState clutchKeyState;                      // default: no key is down
        std::shared_ptr<platform::NotificationCenter> notificationCenter;  // default: the default centre
        bool startsSystemServices = true;
        std::optional<PencilShortcutStore> pencilStore;  // none: shortcuts come from the legacy keys
        bool forceRealtime = false;
        int osMajorVersion = 26;
        // The platform's other sources, given here so tests can drive them.
        std::shared_ptr<platform::NotificationCenter> workspaceCenter;    // default: the workspace's
        std::shared_ptr<platform::NotificationCenter> distributedCenter;  // default: the distributed one
        std::function<bool()> inputMonitoringCheck;  // default: CGPreflightListenEventAccess
        std::function<std::shared_ptr<UpdateCheckerPort>()> makeUpdateChecker;  // default: inert
    };

    static std::shared_ptr<AppCoordinator> make(Dependencies dependencies);
    // The application's coordinator: a USB transport on the shared hub, the Bluetooth transport, the
    // standard defaults and the pencil store at its default place.
    static std::shared_ptr<AppCoordinator> makeDefault();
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
    platform::Published<float> gamma{*this, 1.0f};
    platform::Published<bool> drawClutchEnabled{*this, true};
    platform::Published<DrawClutchKey> drawClutchKey{*this, DrawClutchKey::leftShift};
    platform::Published<bool> pencilActivationCompatibilityEnabled{*this, false};
    platform::Published<bool> hasInputMonitoring{*this, false};
    platform::Published<bool> isDrawClutchPressed{*this, false};
    platform::Published<bool> didCompletePencilTest{*this, false};
    platform::Published<bool> isPreparingForUpdate{*this, false};
    platform::Published<PencilShortcuts> pencilShortcuts{*this};

    // --- Plain state
    std::optional<MappingTablet> lastMappingTablet;
    std::map<TransportKind, ConnectionState> transportStates;   // usbState, wifiState, bluetoothState
    std::map<TransportKind, ConnectedDevice> transportDevices;  // usbDevice, wifiDevice, bluetoothDevice
    bool pencilLoadFailed = false;
    bool isPencilActivationCompatibilitySupported = false;
    const bool realtime;
    const bool startsSystemServices;
    bool stoppingInput = false;
    std::uint64_t observerGeneration = 0;
    std::uint64_t drawClutchStatusGeneration = 0;
    std::uint64_t accessibilityProbeGeneration = 0;
    int stopInputCount = 0;

    const std::shared_ptr<platform::UserDefaults>& defaults() const { return defaults_; }
    const std::shared_ptr<Transport>& usb() const { return usb_; }
    const std::shared_ptr<BluetoothTransportPort>& bluetooth() const { return bluetooth_; }
    const std::shared_ptr<WiFiTransport>& wifi() const { return wifi_; }
    const std::shared_ptr<InputPipeline>& input() const { return input_; }
    const std::shared_ptr<platform::DispatchQueue>& inputQueue() const { return inputQueue_; }
    CursorAccessMonitor& cursorAccess() { return *cursorAccess_; }
    bool observesAccessibility() const { return accessibilityObserver_.isActive(); }
    std::size_t subscriptionCount() const { return cancellables_.size(); }
    std::size_t sessionObserverCount() const { return sessionObservers_.size(); }
    // Made on first use; its two hooks are installed then.
    UpdateCheckerPort& updateChecker();

    // --- Handlers the wiring calls (main thread)
    void handleTransportState(TransportKind kind, const ConnectionState& state);
    void handleTransportEvent(TransportKind kind, const PencilEvent& event);
    void handleDeviceConnected(TransportKind kind, const ConnectedDevice& device);
    void handleDeviceInfo(TransportKind kind, const DeviceInfo& info);
    void refreshDisplays() {}
    void applyPipelineSnapshot();
    InputPipelineSnapshot makePipelineSnapshot() const;

  private:
    struct Private {};

  public:
    AppCoordinator(Private, Dependencies dependencies);

  private:
    void initialize(Dependencies& dependencies);
    void readSettings();
    void wireServices();
    void subscribe();
    void installSessionObservers();
    void installAccessibilityObserver();
    void removeAccessibilityObserver();
    void listUSBAttachmentsWithoutStarting();
    void handleCursorAccessDenied();
    void onPipelineQueue(const std::function<void(InputPipeline&)>& block);
    void persistBool(std::string_view key, bool value);

    std::shared_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<Transport> usb_;
    std::shared_ptr<BluetoothTransportPort> bluetooth_;
    std::shared_ptr<WiFiTransport> wifi_;
    std::shared_ptr<InputPipeline> input_;
    std::shared_ptr<platform::DispatchQueue> inputQueue_;
    std::unique_ptr<CursorAccessMonitor> cursorAccess_;
    std::function<double()> clock_;
    std::function<bool()> inputMonitoringCheck_;
    std::shared_ptr<platform::NotificationCenter> center_;
    std::shared_ptr<platform::NotificationCenter> workspaceCenter_;
    std::shared_ptr<platform::NotificationCenter> distributedCenter_;
    std::function<std::shared_ptr<UpdateCheckerPort>()> makeUpdateChecker_;
    std::shared_ptr<UpdateCheckerPort> updateChecker_;
    std::optional<PencilShortcutStore> pencilStore_;
    platform::SubscriptionSet cancellables_;
    platform::SubscriptionSet sessionObservers_;
    platform::Subscription accessibilityObserver_;
};

}  // namespace quillcast
