// The Mac end of the wireless link to the iPad: browses for the iPad's Bonjour service, keeps the list
// of iPads it can reach, decides on its own when to connect to one of them, and connects one iPad at a
// time over an encrypted UDP WirelessLink. This file holds the object itself (its fields, start, stop,
// suspend, resume, the network-path watch, the automatic-connect decision, the Bluetooth arbitration
// and the session bookkeeping), browsing and the peer-to-peer windows; the connect road, the link
// driver and the session's handlers build on it in place.
//
// Threads: everything runs on the main thread: the coordinator calls it there, the path monitor and the
// browsers report on the main queue and every work item runs there. Questions and commands to the
// Bluetooth side run synchronously on its queue (inline when already there). Closures given to the
// monitor, the browsers, the links and the queues hold the transport weakly. A callback may release the
// transport: every operation that calls out keeps it alive until it returns.
// Owned by std::shared_ptr (make).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/WiFiBluetoothPort.hpp"
#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"
#include "Quillcast_Mac/Model/ManualAttempt.hpp"
#include "Quillcast_Mac/Model/ManualConnectionEvent.hpp"
#include "Quillcast_Mac/Transports/Transport.hpp"
#include "Quillcast_Mac/Transports/WiFi/WiFiAddressResolver.hpp"
#include "Quillcast_Mac/Transports/WiFi/WiFiBrowser.hpp"
#include "Quillcast_Mac/Transports/WiFi/WiFiDevice.hpp"
#include "platform/Dispatch/DispatchTime.hpp"
#include "platform/Dispatch/DispatchWorkItem.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/Network/NWConnection.hpp"
#include "platform/Network/NWPathMonitor.hpp"
#include "shared/BluetoothEndpoint.hpp"
#include "shared/Hello.hpp"
#include "shared/WirelessDiscovery.hpp"
#include "shared/WirelessIdentity.hpp"
#include "shared/WirelessLink.hpp"

namespace quillcast {

class InputPipeline;
class InputSession;

class WiFiTransport final : public Transport, public std::enable_shared_from_this<WiFiTransport> {
  public:
    static constexpr std::string_view logSubsystem = "com.quillcast.mac";
    static constexpr std::string_view logCategory = "wifi";

    // Peer-to-peer windows: the budget after a reset, the earliest opening after scheduling, the check
    // period of an open window, the quiet period after one ends and after Bluetooth stops carrying input.
    static constexpr int peerWindowBudget = 2;
    static constexpr double peerStartDelaySeconds = 1.8;
    static constexpr double peerWindowCheckSeconds = 5.0;
    static constexpr double peerQuietSeconds = 15.0;
    static constexpr double bluetoothQuietSeconds = 8.0;
    // A failed browser's scope starts again after this.
    static constexpr double browserRestartSeconds = 3.0;
    // The generation counter's first value.
    static constexpr std::uint64_t firstGeneration = 0x8000000000000000ull;
    // The connect road's timers (seconds): the early check of an automatic connect, the direct link's
    // watchdog for an iPad known over Bluetooth and otherwise, the wait for the iPad's Hello after the
    // link is ready, the forget's wait for the iPad's revoke, and the rescan's browse.
    static constexpr double earlyCheckSeconds = 0.3;
    static constexpr double directWatchdogKnownSeconds = 0.14;
    static constexpr double directWatchdogSeconds = 0.3;
    static constexpr double helloWaitSeconds = 4.0;
    static constexpr double forgetWaitSeconds = 1.0;
    static constexpr double rescanSeconds = 5.0;
    // Retry back-off after a link ended with and without a session.
    static constexpr double retryAfterSessionSeconds = 0.25;
    static constexpr double retryAfterFailureSeconds = 3.0;
    // After this long since the connect, a direct link to an iPad known over Bluetooth no longer falls
    // back to the service link.
    static constexpr std::uint64_t fallbackWindowNs = 299'999'999;
    static constexpr std::string_view pairingUnavailableMessage = "Pairing data unavailable";
    static constexpr std::string_view handshakeFailedMessage = "Handshake failed";

    using BrowserMaker =
        std::function<std::shared_ptr<WiFiBrowser>(const std::string& serviceType, bool peerToPeer)>;
    using PathMonitorMaker = std::function<std::shared_ptr<platform::NWPathMonitor>()>;
    // Makes the address resolver of one connect.
    using ResolverMaker = std::function<std::shared_ptr<WiFiAddressResolver>()>;
    using PeerStartScheduler = std::function<void(platform::DispatchTime deadline,
                                                  std::shared_ptr<platform::DispatchWorkItem> item)>;
    // Makes an unstarted link (connection, identity, context, expected peer, takeover request); throws
    // when it cannot.
    using LinkMaker = std::function<std::shared_ptr<WirelessLink>(
        std::shared_ptr<platform::NWConnection> connection, const WirelessIdentity& identity,
        std::string_view context, const WirelessIdentity::ID& expected, bool requestTakeover)>;
    // Loads (or makes and stores) the host's identity for the local id under the keychain service;
    // throws when it cannot.
    using IdentityLoader = std::function<WirelessIdentity(ByteView localID, const std::string& service)>;

    // What the transport is built with; tests inject each of these.
    struct Environment {
        std::shared_ptr<WiFiBluetoothPort> bluetooth;  // required
        BrowserMaker makeBrowser;                      // default WiFiBrowser::make
        PathMonitorMaker makePathMonitor;              // default: none, path watching off
        PeerStartScheduler schedulePeerStart;          // default: the main queue at the deadline
        LinkMaker makeLink;                            // default WirelessLink::make, live random source
        IdentityLoader loadIdentity;                   // default WirelessIdentity::load, the live keychain
        ResolverMaker makeResolver;                    // default WiFiAddressResolver::make, current DNS-SD
    };

    // The application's factories for `environment`: Bonjour browsers, the live path monitor, the main
    // queue, links and identities on the live keychain.
    static Environment liveEnvironment(std::shared_ptr<WiFiBluetoothPort> bluetooth);
    // A transport on `environment`; missing factories take the defaults above.
    static std::shared_ptr<WiFiTransport> make(Environment environment);
    // Without a Bluetooth side: nothing is trusted, so nothing connects; browsing still lists iPads.
    static std::shared_ptr<WiFiTransport> make();

    struct Private {};
    WiFiTransport(Private, Environment environment);
    ~WiFiTransport() override;

    // --- Transport
    void start() override;
    void stop() override;
    void suspend() override;
    void resume() override;
    void sendActiveArea(const ActiveAreaOverlay& overlay) override;

    // --- Operations
    // The automatic-connect decision; the coordinator calls it whenever something it depends on
    // changes, and the link driver after a connection ended.
    void reevaluate();
    // Whether Bluetooth carries the input now; Wi-Fi idles while it does.
    void setBluetoothActive(bool active);
    // LAN browsing when nothing is connected or connecting on either radio.
    void browseIfIdle();
    // The iPad's Hello authenticated a session, and the link ended.
    void sessionBegan(const BluetoothTrustKey& key);
    void sessionEnded();
    // Connects a listed iPad: pair for a user-asked pairing, the attempt for a user-started connection,
    // the completion when the attempt cannot start.
    void connect(const WiFiDevice& device, bool pair, const std::optional<ManualAttempt>& attempt,
                 std::function<void()> completion);
    // The user's forget: true when this transport took charge of it, false when the caller forgets the
    // iPad through Bluetooth.
    bool forget(const std::optional<BluetoothTrustKey>& key);
    void disconnect(const std::optional<BluetoothTrustKey>& key);
    void rescan();
    void cancelManualAttempt(const ManualAttempt& attempt);
    bool isOnLocalNetwork(const std::optional<BluetoothTrustKey>& key, std::uint64_t sessionValue);
    // The user's answer on the Mac to the shown pairing code; false when the link did not take it.
    bool answerPrompt(ByteView id, bool accept);

    // The values one link's handlers share, fixed at connect time; each link has its own.
    struct LinkContext {
        WiFiDevice device;
        bool pair = false;
        bool manual = false;
        std::optional<BluetoothTrustedPeer> trustedPeer;
        std::uint64_t startNs = 0;
        WirelessIdentity identity;
        std::string serviceType;
        std::function<void()> completion;
        bool handshakePending = true;
        // The direct link's unstarted service link.
        std::shared_ptr<WirelessLink> fallback;
        // The session made for this link; none without a pipeline.
        std::shared_ptr<InputSession> input;
    };

    // --- Steps used by the other operations
    void pathChanged(const std::shared_ptr<platform::NWPathMonitor>& monitor, const platform::NWPath& path);
    void teardown();
    void stopBrowsing();
    bool mayAutoConnect(const WiFiDevice& device);
    bool isTargetedLANDevice(const WiFiDevice& device);
    bool hasTargetedLANDevice();
    void removeDevice(const BluetoothTrustKey& key);
    void startBrowser(bool peerToPeer, bool schedule);
    void browserStateChanged(BluetoothEndpoint endpoint, bool peerToPeer,
                             const std::shared_ptr<WiFiBrowser>& browser, const WiFiBrowser::State& state);
    void handleResults(BluetoothEndpoint endpoint, bool peerToPeer,
                       const std::shared_ptr<WiFiBrowser>& browser,
                       const std::vector<WiFiBrowser::Result>& results);
    void applyResults(const std::vector<WirelessDiscovery::Device>& results, BluetoothEndpoint endpoint,
                      bool peerToPeer);
    void restartBrowser(bool peerToPeer);
    void rebuildDevices(BluetoothEndpoint endpoint);
    void publishDevices();
    std::map<BluetoothTrustKey, WirelessDiscovery::Route> advertisedRoutes() const;
    // The published order: by the text of the peer UUID, ties (the same id on both endpoints) by
    // endpoint.
    static bool orderedBefore(const WiFiDevice& a, const WiFiDevice& b);
    // Whether a rebuild of `endpoint` keeps the entry of `key`: another endpoint's, or the connected one.
    bool keepsEntry(const BluetoothTrustKey& key, BluetoothEndpoint endpoint) const;
    // A stored, paired iPad (asked on the Bluetooth queue).
    bool isTrusted(const BluetoothTrustKey& key);
    // Whether the automatic connect would take this listed iPad now.
    bool qualifiesForAutoConnect(const BluetoothTrustKey& key, const WiFiDevice& device, double now);
    bool canBrowsePeers();
    void schedulePeerBrowse();
    void openPeerWindow();
    void armPeerWindowCheck();
    void peerWindowCheck();
    void stopPeerBrowsing();
    // Whether the Bluetooth side sets up a connection now (asked on its queue).
    bool bluetoothEngaged();
    void attachLink(const std::shared_ptr<WirelessLink>& target, const std::shared_ptr<LinkContext>& context);
    std::shared_ptr<InputSession> makeInputSession(const std::shared_ptr<WirelessLink>& target);
    void resolved(const std::shared_ptr<WirelessLink>& serviceLink,
                  const std::shared_ptr<LinkContext>& context,
                  const std::optional<platform::NWEndpoint>& endpoint);
    void earlyCheck(std::uint64_t attemptGeneration, const BluetoothTrustKey& key);
    void linkEnded(const std::shared_ptr<WirelessLink>& ended, const std::shared_ptr<LinkContext>& context);
    std::optional<WirelessTrust> trustLookup(const LinkContext& context, ByteView peerID) const;
    void persistTrust(const LinkContext& context, ByteView peerID, const WirelessTrust& trust);
    void showPrompt(const WirelessLink::Prompt& prompt, bool confirmed);
    void beginSession(const std::shared_ptr<WirelessLink>& ready,
                      const std::shared_ptr<LinkContext>& context);
    void linkFrame(const std::shared_ptr<WirelessLink>& from, const std::shared_ptr<LinkContext>& context,
                   std::uint8_t type, const Bytes& body, WirelessLink::Lane lane);
    void handleFrame(const std::shared_ptr<WirelessLink>& from, const LinkContext& context, std::uint8_t type,
                     const Bytes& body, WirelessLink::Lane lane);
    void accessDenied(const platform::NWError& error);
    // "ipv4" or "ipv6" for a path with a remote address of that kind, else "na".
    static std::string familyOf(const std::optional<platform::NWPath>& path);
    // The Mac's Hello on Wi-Fi.
    static Hello macHello();

    // --- Fields, in the order of the design. Main thread only.
    std::function<void(const std::vector<WiFiDevice>&)> onDevices;
    std::function<void(const PencilEvent&, const WirelessLink::Arrival&)> onInputArrival;
    std::string family = "na";
    // Calls of reevaluate so far, for diagnostics.
    std::uint64_t reevaluateCount = 0;
    std::function<void(double)> onRTT;
    std::function<void(const ManualAttempt&, const ManualConnectionEvent&)> onManualEvent;
    std::function<void(const std::optional<std::string>&)> onAccessIssue;
    std::function<bool(const BluetoothTrustKey&)> mayConnect = [](const BluetoothTrustKey&) { return true; };
    std::function<bool()> mayStartAutomatic = [] { return true; };
    std::function<bool()> mayBrowsePeers = [] { return true; };
    std::function<std::optional<BluetoothDiscoveryKey>(const BluetoothTrustKey&)> matchBLE =
        [](const BluetoothTrustKey&) { return std::optional<BluetoothDiscoveryKey>(); };
    const std::shared_ptr<WiFiBluetoothPort> bluetooth;
    const BrowserMaker makeBrowser;
    const ResolverMaker makeResolver;
    const PathMonitorMaker makePathMonitor;
    const PeerStartScheduler schedulePeerStart;
    const LinkMaker makeLink;
    const IdentityLoader loadIdentity;
    std::map<BluetoothEndpoint, std::shared_ptr<WiFiBrowser>> browsers;
    std::map<BluetoothEndpoint, std::shared_ptr<WiFiBrowser>> peerBrowsers;
    std::map<BluetoothEndpoint, std::vector<WirelessDiscovery::Device>> lanResults;
    std::map<BluetoothEndpoint, std::vector<WirelessDiscovery::Device>> peerResults;
    std::shared_ptr<platform::NWPathMonitor> pathMonitor;
    std::optional<platform::NWPath> lastPath;
    int remainingPeerWindows = peerWindowBudget;
    std::shared_ptr<platform::DispatchWorkItem> peerStart;
    std::shared_ptr<platform::DispatchWorkItem> peerExpiry;
    std::map<BluetoothTrustKey, std::string> retiredInstance;
    std::shared_ptr<platform::DispatchWorkItem> rescanEnd;
    // Ordered by trust key, so the walk of the automatic connect is deterministic.
    std::map<BluetoothTrustKey, WiFiDevice> devices;
    bool cancelled = false;
    std::optional<ManualAttempt> manualAttempt;
    std::map<BluetoothTrustKey, double> retryAfter;  // system uptime, seconds
    std::map<BluetoothTrustKey, std::string> lastInstance;
    std::weak_ptr<InputPipeline> input;
    // The session of the authenticated link: closed when the link ends.
    std::shared_ptr<InputSession> inputSession;
    std::shared_ptr<WirelessLink> link;
    // The address resolution of the attempt, while it runs.
    std::shared_ptr<WiFiAddressResolver> resolver;
    bool started = false;
    bool suspended = false;
    bool bluetoothActive = false;
    platform::DispatchTime peerQuietUntil;  // the construction time at first
    std::optional<WiFiDevice> current;
    bool forgetting = false;
    std::uint64_t generation = firstGeneration;
    std::optional<std::uint64_t> session;
    std::optional<BluetoothTrustKey> connectedKey;
    std::shared_ptr<platform::DispatchWorkItem> reconnect;

  private:
    // Runs the body on the Bluetooth queue and returns its result.
    template <class Body>
    auto onBluetooth(Body body) -> decltype(body(std::declval<WiFiBluetoothPort&>()));
    double uptime() const;
    platform::DispatchTime dispatchNow() const;
    std::shared_ptr<platform::DispatchQueue> mainQueue() const { return main_; }

    const std::shared_ptr<platform::DispatchQueue> main_;
    const platform::Logger log_;
};

}  // namespace quillcast
