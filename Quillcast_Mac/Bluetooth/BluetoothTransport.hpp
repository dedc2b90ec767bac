// The Mac side of the Bluetooth LE link to the iPad: a central that finds the iPad's GATT service,
// pairs with it, authenticates a session and streams pencil input into the input pipeline. This file
// holds the object itself: its state, how it is built, the one serial I/O queue on which all of its
// Bluetooth state lives (every central and peripheral delegate call arrives there too), how each
// public operation reaches that queue, the lifecycle the coordinator drives, and the publications
// through which results reach the main thread.
//
// Threads: public operations may be called from any thread and hop onto the I/O queue (asynchronously,
// holding the transport strongly), unless the table below says otherwise; stop and suspend are called
// on the main thread and wait for the I/O queue and then the input queue, which never wait for the
// main thread. Callbacks run on the main thread, through the handoff mailbox. Built on the main queue
// (main-queue mode), everything runs inline on the main thread and callbacks are called directly.
// Timers and work items hold the transport weakly and check the session generation before acting.
//
// Owned by std::shared_ptr (make). A callback may release the transport, replace itself or re-enter:
// every delivery runs with a strong reference held for its duration.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothAvailability.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothControlWriteQueue.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothDeviceSummary.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothEndpointSession.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothEventReplayer.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothForgetNotice.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothHandoffSession.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothLinkQuality.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothLivenessTracker.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothMainHandoff.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothReplayerAdapter.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothRetryPolicy.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTransportPort.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustPersistence.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustStore.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustedDeviceSummary.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTrustedPeer.hpp"
#include "Quillcast_Mac/Input/BluetoothInputPipeline.hpp"
#include "Quillcast_Mac/Model/BluetoothDiscoveryKey.hpp"
#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"
#include "Quillcast_Mac/Model/ConnectedDevice.hpp"
#include "Quillcast_Mac/Model/ConnectionState.hpp"
#include "Quillcast_Mac/Model/ManualAttempt.hpp"
#include "Quillcast_Mac/Model/ManualConnectionEvent.hpp"
#include "Quillcast_Mac/Model/USBWirelessHold.hpp"
#include "Quillcast_Mac/Transports/Transport.hpp"
#include "platform/CoreBluetooth/CBAdvertisementData.hpp"
#include "platform/CoreBluetooth/CBCentralManager.hpp"
#include "platform/CoreBluetooth/CBCharacteristic.hpp"
#include "platform/CoreBluetooth/CBError.hpp"
#include "platform/CoreBluetooth/CBPeripheral.hpp"
#include "platform/CoreBluetooth/CBService.hpp"
#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/DispatchSourceTimer.hpp"
#include "platform/Dispatch/DispatchTime.hpp"
#include "platform/Dispatch/DispatchWorkItem.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/Date.hpp"
#include "platform/Foundation/UUID.hpp"
#include "platform/Foundation/UserDefaults.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/Security/SecRandom.hpp"
#include "shared/ActiveAreaOverlay.hpp"
#include "shared/BluetoothEndpoint.hpp"
#include "shared/DeviceInfo.hpp"
#include "shared/DirectEphemeralKey.hpp"
#include "shared/DirectPairingMessage.hpp"
#include "shared/DirectPairingMode.hpp"
#include "shared/DirectSecureReceiver.hpp"
#include "shared/DirectSecureSender.hpp"
#include "shared/DirectSessionSecrets.hpp"
#include "shared/FrameType.hpp"
#include "shared/PencilEvent.hpp"
#include "shared/WirelessDiscovery.hpp"

namespace quillcast {

class BluetoothTransport final : public BluetoothTransportPort,
                                 public platform::CBCentralManagerDelegate,
                                 public platform::CBPeripheralDelegate,
                                 public std::enable_shared_from_this<BluetoothTransport> {
  public:
    static constexpr std::string_view ioQueueLabel = "com.quillcast.mac.bluetooth";
    static constexpr std::string_view logSubsystem = "com.quillcast.mac";
    static constexpr std::string_view logCategory = "bluetooth";
    // The lab endpoint (its own service, plain input after the handshake) is for development: it is
    // scanned, connected and trusted only when this user default is true, or this environment
    // variable is "1" ("0" keeps it off whatever the default says). Read when the transport starts.
    static constexpr std::string_view labEndpointDefaultsKey = "Quillcast.bluetoothLabEndpoint";
    static constexpr std::string_view labEndpointEnvironmentKey = "QUILLCAST_BLUETOOTH_LAB";
    // The stored pairings cannot be used (a damaged or unreadable keychain, say).
    static constexpr std::string_view pairingDataUnavailableMessage = "Pairing data unavailable";

    // --- Records of one link ---------------------------------------------------------------------

    // The stamp put on every arriving frame: the input mailbox's generation and the arrival time.
    struct InputArrival {
        BluetoothMainHandoff::InputGeneration generation;
        std::uint64_t uptimeNanoseconds = 0;
    };

    // A secure frame opened before the handshake finished.
    struct BufferedSecureFrame {
        FrameType type = FrameType::secure;
        Bytes payload;
        InputArrival arrival;
    };

    // How the link performs: the slow-link rerolls that led to it (BluetoothLinkQuality).
    using LinkQuality = BluetoothLinkQuality;

    // The per-link record from the connect request to the end of the link.
    class ConnectionPlan {
      public:
        ConnectionPlan(double startedAt, BluetoothDiscoveryKey discoveryKey, std::uint64_t generation,
                       DirectPairingMode mode)
            : startedAt(startedAt),
              discoveryKey(std::move(discoveryKey)),
              generation(generation),
              mode(mode) {}

        const double startedAt;  // seconds of system uptime at the connect step
        std::optional<Bytes> creditRequest;
        std::optional<double> creditSentAt;
        std::optional<double> creditRTT;
        std::optional<ConnectedDevice> pendingDevice;
        LinkQuality quality;
        bool rerollRequested = false;
        int initialPongs = 0;
        const BluetoothDiscoveryKey discoveryKey;
        const std::uint64_t generation;  // the session generation the link began with
        const DirectPairingMode mode;
        std::optional<BluetoothTrustedPeer> trustedPeer;
        std::optional<BluetoothTrustKey> replacementTrustKey;
        std::optional<ManualAttempt> manualAttempt;

        // Whole milliseconds from startedAt to `nowUptime` (seconds), truncated toward zero. A result
        // outside the signed 64-bit range is a fault and aborts.
        std::int64_t elapsedMs(double nowUptime) const;
    };

    // The pairing or resume handshake under way.
    struct PairingAttempt {
        // The link's peripheral and generation and the plan's mode, copied from the connection plan.
        std::optional<BluetoothDiscoveryKey> discoveryKey = std::nullopt;
        std::uint64_t generation = 0;
        DirectPairingMode mode = DirectPairingMode::pair;
        // The paired iPad whose stored secret proves the resume; none for a new pairing.
        std::optional<BluetoothTrustedPeer> trustedPeer = std::nullopt;
        // The Mac's key of this attempt and the request exactly as sent (present once started); the
        // request's nonce is the attempt ID of the code prompt.
        std::optional<DirectEphemeralKey> ephemeral = std::nullopt;
        std::optional<DirectPairingMessage> request = std::nullopt;
        // Set together once the iPad's response was accepted.
        std::optional<DirectSessionSecrets> secrets = std::nullopt;
        std::optional<Bytes> responsePeerID = std::nullopt;
        std::optional<platform::Date> expiresAt = std::nullopt;  // wall clock
        // The peripheral's name at first, then the name the iPad sends in its response.
        std::string deviceName;
        bool macConfirmed = false;  // the user accepted the code on the Mac
    };

    // A forget of a paired iPad under way (at most one).
    struct ForgetOperation {
        enum class Phase : std::uint8_t { draining, waitingForDisconnect, recovering };

        platform::UUID id;  // the deadline's work item checks it
        BluetoothForgetNotice notice;
        // The removed trust entry a recovery link resumes with; only on a flow-controlled link.
        std::optional<BluetoothTrustedPeer> recoveryPeer = std::nullopt;
        platform::DispatchTime deadline = {};  // the forget's start + 4 s
        Phase phase = Phase::draining;

        // After a failed revoke write: true (now waiting for the link to end) when the operation still
        // drains, can resume with its recovery peer, `now` is before the deadline and the error is one a
        // fresh session cures.
        bool beginRecovery(const std::optional<platform::CBError>& error, platform::DispatchTime now);
    };

    // A peripheral seen advertising the service of an endpoint. Each advertisement replaces it whole.
    struct SeenPeripheral {
        std::shared_ptr<platform::CBPeripheral> peripheral;
        std::string name;
        int rssi = 0;  // dBm, of the latest advertisement
        // When the latest advertisement arrived, in seconds of system uptime: the age limits below are
        // measured on the monotonic clock, so a change of the wall clock neither keeps nor drops an entry.
        double lastSeen = 0;
        // Set when a manual connection to it found no service; the next advertisement clears it.
        bool requiresFreshAdvertisement = false;
        std::optional<std::string> wirelessHint;
        std::optional<WirelessDiscovery::Route> route = std::nullopt;
    };

    // Time limits of discovery.
    static constexpr double discoveryTimerPeriod = 2.0;    // the discovery tick
    static constexpr double seenPeripheralLifetime = 8.0;  // an entry older than this is forgotten
    static constexpr double freshScanAge = 5.0;            // a refresh leaves a scan this recent alone
    static constexpr double recentlySeenAge = 1.0;         // reconsidered when a hold ends
    static constexpr double serviceDiscoveryWait = 2.5;    // re-pairing a just-forgotten iPad
    // Time limits of one link.
    static constexpr double connectHandshakeTimeout = 15.0;  // from the connect request
    static constexpr double cancelWatchdogDelay = 2.0;       // for the cancellation's confirmation
    static constexpr double retiredServicePause = 0.5;       // after a forgotten iPad's link ended

    // The user-started connection waiting to be made (at most one).
    struct ManualConnection {
        ManualAttempt attempt;
        BluetoothDiscoveryKey discoveryKey;
        std::optional<BluetoothTrustedPeer> trustedPeer = std::nullopt;
        std::optional<BluetoothTrustKey> replacementTrustKey = std::nullopt;
        double expiresAt = 0;  // seconds of system uptime
        std::optional<platform::DispatchTime> serviceDiscoveryDeadline = std::nullopt;
        std::string serviceDiscoveryError = "Quillcast Bluetooth service not found";
    };

    // --- Construction ----------------------------------------------------------------------------

    // What the designated constructor takes; tests inject each of these.
    struct Environment {
        std::shared_ptr<BluetoothTrustStore> trustStore;  // none: opened on first need
        // Where a store opened on first need keeps its partitions; default the keychain's
        // "com.quillcast.bluetooth-trust" items.
        std::shared_ptr<BluetoothTrustPersistence> trustPersistence;
        BluetoothRetryPolicy retryPolicy;
        // The serial I/O queue; the main queue selects main-queue mode. Required.
        std::shared_ptr<platform::DispatchQueue> ioQueue;
        // Makes the central (delegate, queue); default the live central.
        platform::CBCentralManagerMaker makeCentral;
        // The user-disconnect and route records; default the standard store.
        std::shared_ptr<platform::UserDefaults> defaults;
        // System uptime and dispatch time; default the I/O queue's executor clock. Must outlive the
        // transport.
        const platform::DispatchClock* clock = nullptr;
        // Pairing attempt ids and nonces; default the live source.
        std::shared_ptr<platform::SecRandom> random;
    };

    // The application's transport: the I/O queue "com.quillcast.mac.bluetooth" (user-initiated), a
    // fresh retry policy, no trust store yet, the live central, the standard defaults and clock.
    static std::shared_ptr<BluetoothTransport> make();
    // The designated constructor.
    static std::shared_ptr<BluetoothTransport> make(Environment environment);
    ~BluetoothTransport() override;

    // --- Transport (main-thread rules below) -----------------------------------------------------

    // Hop. Once per start: reloads the trust, publishes the paired list and runs the reconnect
    // decision; a second start while started does nothing.
    void start() override;
    // Main thread only (aborts elsewhere). Waits for the I/O queue to halt the link and then for the
    // input queue to reset the replayer: no paced event from before is delivered afterwards.
    void stop() override;
    // Main thread only; as stop, keeping `started`. A second suspend does nothing.
    void suspend() override;
    // Hop. Ends a suspension and runs the reconnect decision; nothing without one.
    void resume() override;
    // Main thread only. Without a connected device does nothing; otherwise hops, and hands the overlay
    // to the control channel only if the device's handoff session is still the current one.
    void sendActiveArea(const ActiveAreaOverlay& overlay) override;

    // --- Callbacks (besides Transport's four and the port's onRTT). Set on the main thread before
    // start; each is called on the main thread (directly in main-queue mode) and may be left unset.
    std::function<void(const PencilEvent&, double arrivalUptime)> onInputArrival;  // no pipeline attached
    std::function<void(BluetoothAvailability)> onAvailabilityChanged;
    std::function<void(const std::vector<BluetoothDeviceSummary>&)> onDevicesChanged;
    std::function<void(const std::vector<BluetoothTrustedDeviceSummary>&)> onTrustedDevicesChanged;
    std::function<void(const ManualAttempt&, const ManualConnectionEvent&)> onManualEvent;
    std::function<void(const std::optional<BluetoothEndpoint>&)> onEndpointChanged;
    std::function<void(const std::string& message)> onTrustError;
    std::function<void(const BluetoothForgetNotice&)> onForgetDeliveryUnconfirmed;
    // onWillConnect, onPeerDiscoveryNeeded and onTrustRecovered are the port's (the coordinator's
    // nudges to the Wi-Fi browser).
    std::function<void(const std::optional<BluetoothDiscoveryKey>&)> onPendingManualConnectionChanged;

    // --- Public operations -----------------------------------------------------------------------

    // Caller's thread, once, before start: the pipeline's queue becomes the input queue and the
    // replayer's timer queue, and a disabled input mailbox is made. A second call replaces the mailbox.
    void attach(const std::shared_ptr<BluetoothInputPipeline>& pipeline) override;
    // Hop. Lifts the retry policy's reconnect pause and publishes the availability.
    void resumeReconnects();
    // Sync. Saves the peer in the trust store, then publishes the paired and discovered lists. Throws
    // BluetoothTrustStore::Error (missingHostIdentity before the store is open) or the store's own
    // error, on the caller's thread, publishing nothing.
    void saveTrustedPeer(const BluetoothTrustedPeer& peer);
    // Sync. Removes the paired iPad; true when it was stored.
    bool removeTrustedPeer(const BluetoothTrustKey& key);
    // Hops, whose bodies the link Parts run.
    void reloadTrust();
    void confirmPairing(const Bytes& attemptID);
    void cancelManualConnection(const ManualAttempt& attempt);
    void forget(const BluetoothTrustKey& key, std::optional<std::uint64_t> sessionGeneration) override;
    void disconnectSession(std::uint64_t sessionGeneration);
    void connectManually(const ManualAttempt& attempt, const BluetoothDiscoveryKey& discovery,
                         const std::optional<BluetoothTrustKey>& replacing) override;
    void connectManuallyReplacing(const ManualAttempt& attempt, const BluetoothTrustKey& key) override;
    // Hop. Restarts the scan when the transport is idle: with onlyIfStale (the settings window is
    // shown) only when no usable entry was seen in the last 5 s; without it (the user's "rescan")
    // always. Nothing while a link, a resume, a manual connection or a forget is under way.
    void refreshDiscovery(bool onlyIfStale);
    // Hop. The coordinator holds Bluetooth back while an iPad on the USB cable may take over (true),
    // and lets it go (false). Deferring stops scanning and ends any link that is not yet an
    // authenticated session with its Hello.
    void setUSBConnectionDeferred(bool deferred) override;
    // Hop. The Wi-Fi transport is setting up a link (true) or has stopped (false). While set no scan or
    // connection starts; an established Bluetooth link is left alone. Clearing it runs the reconnect
    // decision and reconsiders the peripherals seen within the last second.
    void setWiFiConnecting(bool connecting);
    // Hop. Runs the advertised-resume decision for every entry seen within the last second, when the
    // transport is idle and scanning. The Wi-Fi transport calls it when its handshake ends.
    void reconsiderSeenPeripherals();
    // Hop. Forgets the seen entries (and their back-off) of one iPad: the given discovery key and the
    // peripheral the trust store knows for the trust key; then republishes the lists. The Wi-Fi
    // transport calls it when its own link to that iPad comes up.
    void dropSeenPeripherals(const BluetoothTrustKey& key,
                             const std::optional<BluetoothDiscoveryKey>& discovery);
    // The input pipeline's controls, on the input queue only (the main queue without a pipeline);
    // anywhere else a fault that aborts. flushPendingInput drops all pending input and empties the
    // replayer; true when a dropped finger-scroll begin leaves a scroll the pipeline must close.
    bool flushPendingInput();
    void discardPencilInput();

    // True on the I/O queue (in main-queue mode: on the main thread).
    bool isOnIOQueue() const override { return ioQueue->isCurrent(); }
    // The block runs on the I/O queue; the caller waits for it.
    void runOnIOQueue(const std::function<void()>& block) override {
        if (isOnIOQueue())
            block();
        else
            ioQueue->sync(block);
    }
    // I/O queue only: the coordinator's user defaults replace the store given at construction.
    void setRouteDefaults(std::shared_ptr<platform::UserDefaults> defaults) override {
        routeDefaults = std::move(defaults);
    }

    // --- Paired and seen iPads, user disconnects and routes ---------------------------------------
    //
    // Each of these is sync: it runs at once on the I/O queue and otherwise waits for it there. The
    // coordinator and the Wi-Fi transport call them; the I/O queue never waits for those callers.

    // The Mac's 16-byte local ID for the endpoint, or nothing. A started transport without a trust
    // store opens it first (without making the central).
    std::optional<Bytes> localIdentity(BluetoothEndpoint endpoint);
    // The paired iPad, or nothing when it is unknown or must pair again.
    std::optional<BluetoothTrustedPeer> trustedPeer(const BluetoothTrustKey& key);
    // A link is under way, a manual connection waits, or a resume is about to start. The Wi-Fi
    // transport does not start browsing while this holds.
    bool isConnectionPending();
    BluetoothEndpointSession currentSession();
    // Every paired iPad of both endpoints, by name, then lab first, then peer ID bytes.
    std::vector<BluetoothTrustedDeviceSummary> trustedDeviceSummaries();
    // Stores the coordinator's cable hold; a hold drops a pending resume (requestPeerDiscovery).
    void setCableHold(const USBWirelessHold& hold);
    // Writes (true) or removes (false) the iPad's user-disconnect record in routeDefaults: the wake
    // observed when the user disconnected, and whether it was compact. Removing it also frees the
    // iPad's discovery key from manuallyDisconnected.
    void setUserDisconnected(bool disconnected, const BluetoothTrustKey& key);
    // A full 32-bit wake learnt elsewhere (the USB link): recorded, and the iPad's back-off dropped.
    void observeWake(const BluetoothTrustKey& key, std::uint32_t wake);
    // The routes the Wi-Fi discovery lists now, replacing the last ones; prunes the observed wakes.
    void updateAdvertisedRoutes(
        const std::unordered_map<BluetoothTrustKey, WirelessDiscovery::Route>& routes);
    // Whether an advertised route lets this Mac connect: compact for a Bluetooth advertisement (an
    // 8-bit wake), not for a Wi-Fi route. An admitted route lifts the iPad's user disconnect and the
    // reconnect pause. The advertisement itself is not authenticated: the link that follows must be.
    bool admitRoute(const BluetoothTrustKey& key, bool compact, bool busy,
                    const std::optional<std::string>& host, std::uint32_t wake);
    // Hop. Drops a pending resume candidate and asks the coordinator to search again
    // (onPeerDiscoveryNeeded); nothing without one.
    void requestPeerDiscovery();

    // The user-disconnect record's key: "Quillcast.userDisconnected." endpoint "." Base64 peer ID; its
    // companion adds ".compact".
    static std::string userDisconnectedKey(const BluetoothTrustKey& key);
    // The signal bucket the lists show: -55 at -55 dBm or more, -70 down to -70, else -71.
    static int rssiBucket(int rssi);
    // Unsigned bytes from the first; a prefix precedes the longer ID; equal IDs do not precede.
    static bool peerIDPrecedes(ByteView a, ByteView b);
    static bool trustedDeviceOrder(const BluetoothTrustedDeviceSummary& a,
                                   const BluetoothTrustedDeviceSummary& b);
    static bool deviceOrder(const BluetoothDeviceSummary& a, const BluetoothDeviceSummary& b);

    // --- Helpers without state -------------------------------------------------------------------

    // The endpoints, in production-then-lab order, whose service UUID is among `uuids` (texts that do
    // not parse as UUIDs are skipped).
    static std::vector<BluetoothEndpoint> endpointsAdvertising(const std::vector<std::string>& uuids);
    // Whether the lab endpoint is on: the environment variable's value ("1" or "0") when it has one
    // of those, else the user default, else off.
    static bool isLabEndpointEnabled(const platform::UserDefaults& defaults, const char* environmentValue);
    // A manual connection waits for the iPad's service on this session: it has a service-discovery
    // deadline, and the session goes to its peripheral and has not yet found its characteristics.
    static bool isWaitingForManualService(const BluetoothEndpointSession& session,
                                          const ManualConnection& manual);

    // --- State. Everything below belongs to the I/O queue unless marked otherwise. ---------------

    // Queues and the hand-over to the main thread and the input pipeline.
    const std::shared_ptr<platform::DispatchQueue> ioQueue;
    const bool usesMainQueue;
    const std::shared_ptr<BluetoothMainHandoff> handoff;         // thread-safe
    std::shared_ptr<BluetoothMainHandoff> realtimeInputMailbox;  // thread-safe; set by attach
    std::shared_ptr<BluetoothMainHandoff> realtimeMailbox() const override { return realtimeInputMailbox; }
    std::shared_ptr<platform::DispatchQueue> inputQueue;     // set by attach
    std::weak_ptr<BluetoothInputPipeline> pipeline;          // set by attach
    std::optional<std::uint64_t> replayGeneration;           // input queue
    const std::shared_ptr<BluetoothEventReplayer> replayer;  // its timer queue
    // The replayer as the input pipeline reads it: the coordinator builds the pipeline with it.
    std::shared_ptr<BluetoothEventReplaying> eventReplayer() const override { return replayerAdapter_; }

    // The connected device as the main thread knows it (main thread only).
    std::optional<BluetoothHandoffSession> connectedSessionGeneration;
    std::optional<BluetoothTrustKey> connectedTrustKey;
    std::optional<BluetoothDiscoveryKey> connectedDiscoveryKey;
    std::optional<BluetoothTrustKey> lastAuthenticatedTrustKey;  // never cleared by the reset

    // Link and session.
    BluetoothEndpointSession endpointSession;
    std::shared_ptr<platform::CBCentralManager> manager;  // made on first need
    std::shared_ptr<platform::CBPeripheral> peripheral;
    std::shared_ptr<platform::CBService> selectedService;
    std::shared_ptr<platform::CBCharacteristic> eventCharacteristic;
    std::shared_ptr<platform::CBCharacteristic> controlCharacteristic;
    bool eventNotificationsReady = false;
    bool controlNotificationsReady = false;
    std::shared_ptr<ConnectionPlan> connectionPlan;
    std::shared_ptr<PairingAttempt> pairingAttempt;
    std::optional<DirectSecureSender> secureSender;
    std::optional<DirectSecureReceiver> secureReceiver;
    Bytes openedSecurePayload;  // the receive buffer of secure frames, reused from frame to frame
    std::vector<BufferedSecureFrame> bufferedSecureFrames;
    bool handshakeComplete = false;
    bool receivedHello = false;
    std::shared_ptr<BluetoothTrustStore> trustStore;                    // opened on first need
    const std::shared_ptr<BluetoothTrustPersistence> trustPersistence;  // of the store opened on need

    // Lifecycle and routing.
    bool started = false;
    bool labEndpointEnabled = false;  // read at start
    bool suspended = false;
    bool usbConnectionDeferred = false;
    bool wifiConnecting = false;
    USBWirelessHold cableHold = USBWirelessHold::inactive();

    // Discovery, manual connections and the user's choices.
    std::unordered_map<BluetoothDiscoveryKey, SeenPeripheral> seenPeripherals;
    std::shared_ptr<platform::DispatchSourceTimer> discoveryTimer;
    platform::DispatchTime discoveryResumeAt;  // the construction time at first
    bool retiringForgottenService = false;
    std::optional<BluetoothForgetNotice> forgottenPeer;
    std::vector<BluetoothDeviceSummary> lastPublishedDevices;
    std::vector<BluetoothTrustedDeviceSummary> lastPublishedTrustedDevices;
    std::optional<ManualConnection> manualConnection;  // write through setManualConnection
    std::shared_ptr<platform::DispatchSourceTimer> serviceDiscoveryTimer;
    std::unordered_set<BluetoothDiscoveryKey> manuallyDisconnected;
    std::shared_ptr<platform::UserDefaults> routeDefaults;  // set by setRouteDefaults
    std::unordered_map<BluetoothTrustKey, std::uint32_t> observedWake;
    std::unordered_set<BluetoothTrustKey> compactWake;
    std::unordered_map<BluetoothTrustKey, WirelessDiscovery::Route> advertisedRoutes;
    std::optional<BluetoothDiscoveryKey> resumeCandidate;
    std::uint64_t resumeGeneration = 0;

    // Retry, control channel and timers.
    BluetoothRetryPolicy retryPolicy;
    std::shared_ptr<platform::DispatchWorkItem> stabilityCheck;
    BluetoothControlWriteQueue writeQueue;
    bool writeInFlight = false;
    std::uint64_t writeGeneration = 0;
    std::shared_ptr<platform::DispatchWorkItem> writeReadinessTimer;
    std::shared_ptr<platform::DispatchSourceTimer> unsubscribeTimer;
    std::unordered_set<const platform::CBCharacteristic*> pendingUnsubscriptions;
    std::shared_ptr<platform::DispatchSourceTimer> revocationTimer;
    std::optional<ForgetOperation> forgetOperation;
    std::optional<Bytes> pendingActiveAreaPayload;
    int pendingEventAckCount = 0;
    std::shared_ptr<platform::DispatchSourceTimer> heartbeatTimer;
    std::shared_ptr<platform::DispatchWorkItem> handshakeTimeout;
    std::uint64_t handshakeTimeoutSequence = 0;
    BluetoothLivenessTracker liveness;

    // --- Shared machinery of the link Parts (I/O queue unless said) -------------------------------

    // System uptime in seconds and dispatch time, on the injected clock.
    double uptime() const { return clock_->uptime(); }
    platform::DispatchTime dispatchNow() const { return {clock_->uptimeNanoseconds()}; }
    const platform::Logger& log() const;

    // Writes `manualConnection` and runs manualConnectionDidChange with the previous value.
    void setManualConnection(std::optional<ManualConnection> value);
    // After every write of manualConnection: drops the service-discovery timer when the deadline
    // changed, and publishes the new target (key `manual`) when the target changed.
    void manualConnectionDidChange(const std::optional<ManualConnection>& old);

    // Publications to the main thread. In main-queue mode the action runs at once.
    void publish(std::optional<BluetoothMainHandoff::Publication> key,
                 std::optional<BluetoothHandoffSession> generation, BluetoothMainHandoff::Action action);
    // connected under its key bound to the current handoff session; error and disconnected under
    // terminalState, unbound; discovering and handshaking under progressState, bound.
    void publishState(const ConnectionState& state);
    void publishAvailability();
    // At every link teardown: a new handoff session (bound publications vanish), the input mailbox
    // reset and disabled, and the main thread's connected device cleared.
    void resetHandoffs();
    // Main thread: flushes the replayer and forgets the connected device (not the last authenticated).
    void clearConnectedDevice();
    // Resets the replayer on the input queue (waiting for it), or at once without one.
    void flushReplayer();

    // Input to the replayer. The frame handler's step (I/O queue): offers the batch to the input
    // mailbox and schedules its drain; a refused batch fails the link ("Bluetooth input queue
    // overloaded"). In main-queue mode without an input queue the entries go straight to the replayer.
    void enqueueInput(std::span<const BluetoothEventReplayer::Entry> entries,
                      BluetoothMainHandoff::InputGeneration generation,
                      BluetoothMainHandoff::Completion completion = nullptr);
    // One drain of the input mailbox on the input queue; the main drain without an input mailbox. The
    // coordinator calls it when enabling the input mailbox asks for a drain.
    void scheduleInputDrain() override;
    // On the consumer's queue, for entries handed over with pencil generation `pencilGeneration`:
    // records each arrival in the pipeline's metrics while the pipeline routes Bluetooth input (or
    // calls onInputArrival when no pipeline was ever attached), then keeps only the finger entries when
    // pencil input was discarded since. Filters in place; returns how many of the first entries remain.
    std::size_t recordInputArrivals(std::uint64_t pencilGeneration,
                                    std::span<BluetoothEventReplayer::Entry> entries);

    // --- Scanning and seen peripherals (Scanning) ---

    // Starts a scan for both endpoints' services (duplicates reported) and reports `report`, unless
    // Wi-Fi is connecting, a link is under way, there is no central or it already scans.
    void startScan(const ConnectionState& report);
    // Makes sure the 2 s discovery tick runs while there are seen entries.
    void startDiscoveryTimer();
    // Forgets the entries last seen more than 8 s ago; republishes the lists when any went, and stops
    // the tick when none is left.
    void discoveryTick();
    // Connects the pending manual connection when its peripheral was seen within 8 s (and has not been
    // marked for a fresh advertisement). True when a link is under way afterwards, or when the manual
    // connection's service-discovery deadline had passed and ended it.
    bool connectKnownPeripheral();
    // The uptime seconds since the entry's latest advertisement.
    double secondsSinceSeen(const SeenPeripheral& seen) const { return uptime() - seen.lastSeen; }

    // --- The reconnect decision, connecting and disconnecting (Connection) ---

    // The decision run after nearly every change of state: connect a pending manual connection, or
    // scan, when nothing holds the transport back.
    void reconnectIfNeeded();
    // Opens the trust store if needed and makes the central once, then publishes the paired list.
    void prepareCentral();
    // Started, not suspended nor deferred for USB, the central on, and no retired-service pause.
    bool canDiscover() const;
    // Production always; the lab endpoint only while labEndpointEnabled.
    bool isEndpointEnabled(BluetoothEndpoint endpoint) const;
    // Opens a link to the peripheral: begins the session, stores the plan, reports handshaking and
    // tells the main thread (willConnect); the connect request follows the main thread's answer.
    // Silently nothing when any gate is closed, the peripheral is not the key's, the key's endpoint is
    // off, or the key's trust partition is unavailable.
    void connect(const std::shared_ptr<platform::CBPeripheral>& target, const BluetoothDiscoveryKey& key,
                 DirectPairingMode mode, const std::optional<BluetoothTrustedPeer>& trusted,
                 const std::optional<BluetoothTrustKey>& replacing,
                 const std::optional<ManualAttempt>& attempt, int retries);
    // Main thread: onWillConnect, then connectPeripheral back on the I/O queue.
    void deliverWillConnect(std::uint64_t generation, DirectPairingMode mode);
    // The deferred connect request, for a link still connecting with that generation.
    void connectPeripheral(std::uint64_t generation, DirectPairingMode mode);
    // (Re)arms the handshake deadline; only the latest arming counts. When it fires before the session
    // authenticated, the link fails with preAuthenticationTimeout.
    void armHandshakeTimeout(double seconds);
    // The one entry point for every failure of a link under way: logs, records the back-off and ends
    // the link, reporting error(message), or disconnected when reconnecting is now paused. While the
    // link is ending or a forget runs, it only continues the unsubscribe step.
    void fail(BluetoothRetryPolicy::Failure reason, const std::string& message,
              const std::optional<platform::CBError>& error = std::nullopt);
    // Ends or cancels the link and reports `report`. The peripheral stays until the central confirms
    // the cancellation or the 2 s watchdog gives up on it (and on the central).
    void disconnect(const ConnectionState& report, bool keepForget);
    void cancelWatchdogFired(std::uint64_t generation);
    // The link-ended cleanup: the session goes back to idle and the peripheral and plan go.
    void finishLink(bool keepForget);
    // Logs "ble_usb_cancel" for a link under way.
    void logUSBCancel(const char* reason) const;
    void publishEndpoint(std::optional<BluetoothEndpoint> endpoint);
    // The characteristic is the selected service's event or control characteristic (same objects).
    bool isLinkCharacteristic(const platform::CBCharacteristic& characteristic) const;
    // Ends the forget operation, reporting its notice unconfirmed unless delivered.
    void finishForget(bool delivered);
    void reportForgetUnconfirmed(const BluetoothForgetNotice& notice);
    // Drops the pending manual connection; reports it ended (no message) unless the link under way
    // carries it and reports it at its end.
    void abandonManualConnection();

    // --- Manual connections (Manual) ---

    static constexpr double manualConnectionTimeout = 15.0;  // a pending manual connection's life
    // The bodies of the hops of connectManually and connectManuallyReplacing.
    void connectManuallyOnIOQueue(const ManualAttempt& attempt, const BluetoothDiscoveryKey& discovery,
                                  const std::optional<BluetoothTrustKey>& replacing);
    void connectManuallyReplacingOnIOQueue(const ManualAttempt& attempt, const BluetoothTrustKey& key);
    // The common start: refused ("Bluetooth is unavailable") unless started, not suspended, the radio
    // on, and no link between connecting and authenticated (a forget on its way out does not count);
    // otherwise stores the record, runs the reconnect decision and arms the 15 s limit.
    void beginManualConnection(const ManualAttempt& attempt, const BluetoothDiscoveryKey& key,
                               const std::optional<BluetoothTrustedPeer>& trusted,
                               const std::optional<BluetoothTrustKey>& replacing);
    // The 15 s limit of the attempt; nothing once it started, ended or was replaced.
    void manualConnectionTimedOut(const ManualAttempt& attempt);
    // The seen entry advertises the paired iPad: same endpoint, and its hint is a prefix of the iPad's
    // short wireless ID ("W" and the lower-case hex of the peer ID's first 4 bytes).
    static bool advertisesPeer(const BluetoothDiscoveryKey& key, const SeenPeripheral& seen,
                               const BluetoothTrustKey& trust);

    // --- Forgetting a paired iPad (Forget) ---

    static constexpr double revocationTimeout = 2.0;  // for the revoke write's acknowledgement
    static constexpr double revocationLeeway = 0.005;
    static constexpr double forgetRecoveryWindow = 4.0;  // no recovery starts later than this
    // The body of forget's hop.
    void forgetOnIOQueue(const BluetoothTrustKey& key, std::optional<std::uint64_t> sessionGeneration);
    // The forgotten iPad is connected and authenticated: the link ends, the user sees it disconnected,
    // and the sealed revoke is queued with a 2 s deadline.
    void startRevocation(const BluetoothForgetNotice& notice, const BluetoothTrustedPeer& peer);
    // The revocation timer: the unsubscribe step, for a link still ending with that generation.
    void revocationDeadlinePassed(std::uint64_t generation);
    // The forget's 4 s deadline once a recovery was scheduled: gives the operation with this id up.
    void forgetDeadlinePassed(const platform::UUID& id);
    void publishTrustError(const std::string& message);
    // Some endpoint's partition of the trust store is loaded and usable.
    bool pairingDataUsable() const;

    // --- Narrow seams the link-end, retry, input and manual-connection steps fill ---

    // The per-link reset: every timer, write, characteristic and key of the link goes (LinkEnd).
    void resetLinkState();
    // The orderly end of a subscribed link: notifications off, then the cancel (LinkEnd).
    void unsubscribe();
    // Reports the plan's manual attempt ended with the state, unless it already connected.
    void endPlanManualAttempt(const ConnectionState& state);
    // Records the failure in the retry policy; true when automatic reconnection is now paused.
    bool recordFailure(BluetoothRetryPolicy::Failure reason, const std::optional<platform::CBError>& error,
                       std::uint64_t generation);
    void logBluetoothError(const std::optional<platform::CBError>& error, std::string_view operation) const;
    void sendPendingEventAck();
    void serviceDiscoveryDeadlinePassed(platform::DispatchTime deadline);

    // --- Link end and retry (LinkEnd, Retry) ---

    // Once notifications are turned off, the link is cancelled when both are confirmed off or after
    // this long, whichever comes first.
    static constexpr double unsubscribeTimeout = 0.3;
    static constexpr double unsubscribeLeeway = 0.005;
    // A link authenticated this long after its first Hello forgives its peripheral's back-off.
    static constexpr double stabilityDelay = 10.0;
    // The body of the hops of disconnectSession and cancelManualConnection.
    void disconnectSessionOnIOQueue(std::uint64_t sessionGeneration);
    void cancelManualConnectionOnIOQueue(const ManualAttempt& attempt);
    // A forget operation waits for the link to end: the keep-forget flag of the link end's disconnect.
    bool forgetWaitsForDisconnect() const {
        return forgetOperation && forgetOperation->phase == ForgetOperation::Phase::waitingForDisconnect;
    }
    // The 0.3 s fallback of unsubscribe: cancels the link if it is still ending with that generation.
    void unsubscribeTimerFired(std::uint64_t generation);
    // The secure-session part of the per-link reset; the handshake deadline under way goes stale.
    void resetSecureSession();
    // After a ready link (its Hello arrived): forgets the seen entry of its peripheral, so a new link
    // waits for a fresh advertisement.
    void dropSessionPeripheral();
    // An unkeyed publication of onManualEvent(attempt, ended(message)).
    void publishManualEnded(const ManualAttempt& attempt, std::optional<std::string> message);
    // Main-thread actions: onManualEvent with prompt(prompt) or ended(message); nothing when unset.
    void deliverManualPrompt(const ManualAttempt& attempt, const BluetoothPairingPrompt& prompt);
    void deliverManualEnded(const ManualAttempt& attempt, const std::optional<std::string>& message);
    // The work item armed 10 s after the first Hello: while the link is still authenticated with that
    // generation and the deadline has come, its peripheral's back-off goes.
    void stabilityCheckFired(std::uint64_t generation, platform::DispatchTime deadline);
    // The control channel's seam: seals and writes or queues one control message; true when written or
    // queued (Control, below).
    // With `immediateOnly` the message goes without response at once or not at all (nothing sealed).
    bool sendSecureControl(FrameType kind, ByteView payload, bool immediatePreferred,
                           bool immediateOnly = false);

    // --- Control channel writes and the pairing handshake (Control, Pairing) ---
    //
    // The GATT routing calls startPairing, handlePairingResponse, handlePairingConfirmation,
    // sendControlFrame and flushActiveArea (declared with the GATT seams below).

    // The write readiness deadline of a flow-controlled link.
    static constexpr double writeReadinessTimeout = 1.5;
    // How long the user has to accept the code of a new pairing, and the iPad to confirm a resume.
    static constexpr double pairingConfirmationWindow = 120.0;
    static constexpr double resumeConfirmationWindow = 15.0;
    // Only production speaks Hello version 3: its control messages may go without response and its
    // writes wait for the peripheral's readiness.
    bool isFlowControlledLink() const;
    // Appends a plain frame of the plan's endpoint when the queue takes an ordinary write, then starts
    // it; a refused frame is dropped (the handshake deadline ends the attempt).
    void sendPlainControlFrame(FrameType type, ByteView payload);
    void armWriteReadinessTimer();
    void writeReadinessExpired(std::uint64_t generation);
    // The session frames (Session, below) and the heartbeat (Heartbeat, below).
    void startHeartbeat();
    void handleSecureFrame(FrameType type, const Bytes& payload, const InputArrival& arrival);
    // Publishes the code prompt of the current attempt (only for a manual attempt).
    void publishPairingPrompt();
    // The body of confirmPairing's hop.
    void confirmPairingOnIOQueue(const Bytes& attemptID);
    // The seen entry's name for the session's peripheral, else the peripheral's own name, else "iPad".
    std::string peripheralDisplayName(const platform::CBPeripheral& target) const;
    // The plan still current in authenticating, authenticated or ending: the handshake may write.
    bool planAllowsControlWrites() const;
    // The handshake's end in a forget recovery: one sealed revoke, nothing saved.
    void finishForgetRecovery(const PairingAttempt& attempt);

    // --- Session frames, input and acknowledgements, slow links and the heartbeat -------------------
    // (Session, Input, Heartbeat). Everything runs on the I/O queue.

    // At most this many opened frames wait for the handshake's end; a further one fails the link.
    static constexpr std::size_t maxBufferedSecureFrames = 16;
    // A resumed production link whose credit echo never comes is declared ready this long after Hello.
    static constexpr double creditWatchdogDelay = 2.8;
    // An input frame is whole 24-byte records, at most 256 of them.
    static constexpr std::size_t maxInputRecords = 256;
    // Frames taken and not yet acknowledged never count past this (one byte on the wire).
    static constexpr int maxPendingEventAcks = 255;
    // The heartbeat: a tick every second, a probe after 1 s of silence, the link dead after 3 s.
    static constexpr double heartbeatPeriod = 1.0;
    static constexpr double probeAfterSilence = 1.0;
    static constexpr double deadAfterSilence = 3.0;

    // Declares the link ready once: the device reaches the application, the state becomes connected.
    // Nothing unless the session is authenticated with that generation and the device is pending.
    void markReady(std::uint64_t generation);
    // The back-off forgiveness 10 s after the first Hello (stabilityCheckFired).
    void armStabilityCheck(std::uint64_t generation);
    // The iPad was heard from now: no deferred probe.
    void touchLiveness() { liveness = {uptime(), false}; }
    // The inner frames of an authenticated session.
    void handleHello(ByteView payload);
    void handlePong(ByteView payload);
    void handleDeviceInfo(ByteView payload);
    void handleRevoke();
    void handleClose();
    // A sealed ping carrying the uptime in whole milliseconds (little-endian, 8 bytes).
    bool sendTimingPing(bool immediatePreferred);
    // Compares the link's round trips with the slow threshold before readiness: ready, or reroll.
    void checkSlowLink(ConnectionPlan& plan, std::optional<double> initialRTT);
    // The frame's records as replayer entries (undecodable ones skipped), or nothing when the frame is
    // refused (the link failed). The entries live in inputScratch until the next call.
    std::optional<std::span<const BluetoothEventReplayer::Entry>> decodeInputFrame(
        ByteView payload, const InputArrival& arrival);
    // Records frames taken and sends the acknowledgement when it is due.
    void countEventAck(int frames);
    // True when the acknowledgement of `count` frames was written or queued.
    bool writeEventAck(int count);
    // Main-thread actions of readiness.
    void deliverDeviceConnected(const ConnectedDevice& device, BluetoothHandoffSession session,
                                const std::optional<BluetoothTrustKey>& trustKey,
                                const std::optional<BluetoothDiscoveryKey>& discoveryKey);
    void deliverManualConnected(const ManualAttempt& attempt, const BluetoothTrustKey& trustKey);
    // The decoded entries of the latest input frame; its capacity is kept, so decoding allocates once.
    std::vector<BluetoothEventReplayer::Entry> inputScratch;

    // --- The advertised resume (Resume) ---

    // Automatic connections to the key are allowed: not disconnected by the user, no reconnect pause,
    // and its back-off has run out.
    bool canAutoConnect(const BluetoothDiscoveryKey& key) const;
    // When the seen entry's hint names exactly one paired iPad that may be resumed and its route is
    // admitted: makes it the resume candidate, tells the main thread, and confirms 120 ms later.
    void decideAdvertisedResume(const BluetoothDiscoveryKey& key);
    // Connects the candidate in resume mode if everything still holds; otherwise asks the
    // coordinator to search again. Nothing for an older decision.
    void confirmAdvertisedResume(std::uint64_t generation, const BluetoothDiscoveryKey& key,
                                 const SeenPeripheral& entry, const BluetoothTrustedPeer& candidate);
    static constexpr double advertisedResumeDelay = 0.12;
    void reloadTrustOnIOQueue();
    // Opens the trust store (the keychain's, or the injected persistence) and loads it, unless open.
    void openTrustStore();

    // The lists (Devices): publish the paired list when it changed, then always publishDevices; the
    // seen list is published only when it changed (publishDeviceList asserts the I/O queue).
    void publishTrustedDevices();
    void publishDevices();
    void publishDeviceList(std::vector<BluetoothDeviceSummary> devices);
    BluetoothTrustedDeviceSummary trustedDeviceSummary(const BluetoothTrustedPeer& peer) const;
    BluetoothDeviceSummary deviceSummary(const BluetoothDiscoveryKey& key, const SeenPeripheral& seen) const;
    // Forgets the routes of a removed iPad (observed wake, advertised route, compact flag) and its
    // user-disconnect record, freeing `discovery` (taken before the removal) from manuallyDisconnected.
    // Shared by removeTrustedPeer, the forget and the iPad's revoke.
    void forgetRoutes(const BluetoothTrustKey& key, const std::optional<BluetoothDiscoveryKey>& discovery);
    // Removes the user-disconnect record and frees `discovery`.
    void clearUserDisconnect(const BluetoothTrustKey& key,
                             const std::optional<BluetoothDiscoveryKey>& discovery);
    // An observed wake stays while its iPad has a route, is kept, or has a user-disconnect record of any
    // kind.
    bool keepsObservedWake(const BluetoothTrustKey& key,
                           const std::unordered_map<BluetoothTrustKey, WirelessDiscovery::Route>& routes,
                           const std::unordered_set<BluetoothTrustKey>& keep) const;
    void stageActiveArea(const ActiveAreaOverlay& overlay);

    // The replayer's closures.
    void forwardReplayedEvent(const PencilEvent& event);
    bool isReplayCurrent() const;
    std::optional<BluetoothEventReplayer::Entry> peekRadioInput() const;

    // --- Delegates -------------------------------------------------------------------------------
    void centralManagerDidUpdateState(platform::CBCentralManager& central) override;

    // --- Radio state, advertisements and the GATT ladder (Radio, GATT) ---------------------------
    //
    // Every delegate call arrives on the I/O queue and acts only for `manager` and `peripheral`; a
    // peripheral call also needs the plan and a session current for the plan's generation.

    void centralManagerDidDiscoverPeripheral(platform::CBCentralManager& central,
                                             const std::shared_ptr<platform::CBPeripheral>& peripheral,
                                             const platform::CBAdvertisementData& advertisementData,
                                             int rssi) override;
    void centralManagerDidConnectPeripheral(
        platform::CBCentralManager& central,
        const std::shared_ptr<platform::CBPeripheral>& peripheral) override;
    void centralManagerDidFailToConnectPeripheral(platform::CBCentralManager& central,
                                                  const std::shared_ptr<platform::CBPeripheral>& peripheral,
                                                  const std::optional<platform::CBError>& error) override;
    void centralManagerDidDisconnectPeripheral(platform::CBCentralManager& central,
                                               const std::shared_ptr<platform::CBPeripheral>& peripheral,
                                               const std::optional<platform::CBError>& error) override;
    void peripheralDidModifyServices(
        const std::shared_ptr<platform::CBPeripheral>& peripheral,
        const std::vector<std::shared_ptr<platform::CBService>>& invalidated) override;
    void peripheralDidDiscoverServices(const std::shared_ptr<platform::CBPeripheral>& peripheral,
                                       const std::optional<platform::CBError>& error) override;
    void peripheralDidDiscoverCharacteristics(const std::shared_ptr<platform::CBPeripheral>& peripheral,
                                              const std::shared_ptr<platform::CBService>& service,
                                              const std::optional<platform::CBError>& error) override;
    void peripheralDidUpdateNotificationState(
        const std::shared_ptr<platform::CBPeripheral>& peripheral,
        const std::shared_ptr<platform::CBCharacteristic>& characteristic,
        const std::optional<platform::CBError>& error) override;
    void peripheralDidUpdateValue(const std::shared_ptr<platform::CBPeripheral>& peripheral,
                                  const std::shared_ptr<platform::CBCharacteristic>& characteristic,
                                  const std::optional<platform::CBError>& error) override;
    void peripheralDidWriteValue(const std::shared_ptr<platform::CBPeripheral>& peripheral,
                                 const std::shared_ptr<platform::CBCharacteristic>& characteristic,
                                 const std::optional<platform::CBError>& error) override;
    void peripheralIsReadyToSendWriteWithoutResponse(
        const std::shared_ptr<platform::CBPeripheral>& peripheral) override;

    // A slow resume connection (1500 ms or more) still discovering services 1500 ms after it
    // connected is rerolled, at most twice per connection.
    static constexpr std::int64_t slowLinkMs = 1500;
    static constexpr double stageHandshakeTimeout = 10.0;  // re-armed at each stage of a resume
    // The peripheral call's guard: the link's own peripheral, a plan, and a session current for the
    // plan's generation in one of `phases`.
    bool isLinkCallback(const platform::CBPeripheral& from, BluetoothEndpointSession::Phases phases) const;
    // "ble_discovery" for the stage; a resume without a forget gets a fresh 10 s handshake deadline.
    void logDiscoveryStage(std::string_view stage);
    void checkSlowServiceDiscovery(std::uint64_t generation, std::int64_t connectionMs);
    // The common body of the failed-connect (reason connect) and disconnect (reason disconnect) calls.
    void handleLinkLoss(const std::shared_ptr<platform::CBPeripheral>& lost,
                        BluetoothRetryPolicy::Failure reason, const std::optional<platform::CBError>& error);
    // The reconnection of a rerolled link; true when it handled the loss (false: reported disconnected).
    bool reconnectRerolledLink();
    // A discovery step failed with `message`: a manual service wait takes it, else the link fails.
    void failDiscovery(const std::string& message, const std::optional<platform::CBError>& error);
    void routeControlFrame(FrameType type, ByteView payload);
    void routeEventFrame(FrameType type, ByteView payload, const InputArrival& arrival);

    // The steps the GATT callbacks hand over to (Pairing, Session, Input, Control, Heartbeat, Forget,
    // GATTSeams).
    void startPairing();
    void handlePairingResponse(ByteView payload);
    void handlePairingConfirmation(ByteView payload);
    void receiveSecureFrame(ByteView payload, const InputArrival& arrival);
    void handleAuthenticatedInput(ByteView payload, const InputArrival& arrival);
    void sendControlFrame();
    void flushActiveArea();
    void heartbeatTick(std::optional<std::uint64_t> generation, bool fromTimer);
    // After a failed control write or a link that ended while ending: arms the one reconnect that may
    // still deliver a forget's revoke, when the operation allows it and discovery is open.
    void scheduleForgetRecovery(const std::optional<platform::CBError>& error);
    // Cancels the link keeping the visible state handshaking; the link-loss handling reconnects.
    void reroll(ConnectionPlan& plan);
    // A failure during a manual connection's service wait; true when the wait took it over.
    bool handleManualServiceFailure(const std::string& message, bool linkGone);

  private:
    struct Private {};

  public:
    BluetoothTransport(Private, Environment environment);

  private:
    // The input mailbox: realtimeInputMailbox once attached, else handoff.
    BluetoothMainHandoff& inputMailbox() const {
        return realtimeInputMailbox ? *realtimeInputMailbox : *handoff;
    }
    bool isOnMainThread() const { return mainQueue_->isCurrent(); }
    void requireMainThread(const char* operation) const;
    void requireInputQueue(const char* operation) const;
    void wireReplayer();
    // The consumer's reusable lists of one mailbox's drain, so a drain allocates nothing.
    struct DrainScratch {
        DrainScratch();
        std::vector<BluetoothMainHandoff::Delivery> deliveries;
        std::vector<BluetoothEventReplayer::Entry> entries;
        std::vector<BluetoothMainHandoff::Completion> completions;
    };

    void scheduleMainDrain();
    // Drains `realtimeInputMailbox` (on the input queue) or `handoff` (on the main queue).
    void drainMailbox(bool realtime);
    void failInputOverloaded();
    void syncHalt(void (BluetoothTransport::*body)());
    void haltOnIOQueue();
    void suspendOnIOQueue();
    // Runs the body on the I/O queue: at once when already there, else asynchronously. The transport
    // is held strongly until the body has run.
    template <class Body>
    void hop(Body body) {
        auto self = shared_from_this();
        if (isOnIOQueue()) {
            body(*self);
            return;
        }
        ioQueue->async([self = std::move(self), body = std::move(body)]() mutable { body(*self); });
    }
    // Runs the body on the I/O queue and waits for its result (at once when already there); the
    // body's exception reaches the caller.
    template <class Body>
    auto onIOQueue(Body body) -> decltype(body()) {
        auto self = shared_from_this();
        if (isOnIOQueue()) return body();
        return ioQueue->syncResult(body);
    }

    const std::shared_ptr<platform::DispatchQueue> mainQueue_;
    const platform::CBCentralManagerMaker makeCentral_;
    const platform::DispatchClock* const clock_;
    const std::shared_ptr<platform::SecRandom> random_;
    const std::shared_ptr<BluetoothReplayerAdapter> replayerAdapter_;
    DrainScratch mainDrain_;                                  // main queue
    DrainScratch inputDrain_;                                 // input queue
    std::vector<BluetoothEventReplayer::Entry> directInput_;  // main-queue mode without a pipeline
};

}  // namespace quillcast
