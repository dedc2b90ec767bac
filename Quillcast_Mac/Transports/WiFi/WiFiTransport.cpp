/*
 * Keeps a table of iPads found by Bonjour and decides when one of them is connected automatically.
 * Browser results replace the stored list for their endpoint and scope, the device table is
 * rebuilt from those lists and published, and a trusted iPad that appears leads to `reevaluate`,
 * which attempts the first one that qualifies. LAN browsing is the base; peer-to-peer browsing
 * runs in limited windows on top of it. Sessions, suspension and active Bluetooth stop browsing,
 * and their ends restart it. The state flags must change before browsing or links are torn down,
 * because callbacks during teardown may try to start browsing again.
 */
#include "Quillcast_Mac/Transports/WiFi/WiFiTransport.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "Quillcast_Mac/Bluetooth/BluetoothTrustStore.hpp"
#include "Quillcast_Mac/Input/InputSession.hpp"
#include "Quillcast_Mac/Transports/WiFi/WiFiTransportSupport.hpp"
#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Network/LivePathMonitor.hpp"
#include "platform/Precondition.hpp"
#include "shared/AppleKeychainStore.hpp"
#include "shared/FrameType.hpp"

namespace quillcast {

using wifisupport::call;
using wifisupport::cancelItem;

namespace {

// The Bluetooth side of a transport built without one: it trusts no iPad and sets up nothing.
class AbsentBluetooth final : public WiFiBluetoothPort {
  public:
    bool isOnIOQueue() const override { return true; }
    // Blocks run inline, which agrees with `isOnIOQueue` answering true: there is no other queue
    // to move to.
    void runOnIOQueue(const std::function<void()>& block) override { block(); }
    std::optional<BluetoothTrustKey> connectedTrustKey() const override { return std::nullopt; }
    bool isConnectionPending() const override { return false; }
    bool isSessionIdle() const override { return true; }
    std::optional<BluetoothTrustedPeer> trustedPeer(const BluetoothTrustKey&) const override {
        return std::nullopt;
    }
    std::optional<Bytes> localIdentity(BluetoothEndpoint) override { return std::nullopt; }
    bool admitRoute(const BluetoothTrustKey&, bool, bool, const std::optional<std::string>&,
                    std::uint32_t) override {
        return false;
    }
    void updateAdvertisedRoutes(const std::map<BluetoothTrustKey, WirelessDiscovery::Route>&) override {}
    void dropSeenPeripherals(const BluetoothTrustKey&, const std::optional<BluetoothDiscoveryKey>&) override {
    }
    void setCableHold(const USBWirelessHold&) override {}
    void setWiFiConnecting(bool) override {}
    void saveTrustedPeer(const BluetoothTrustedPeer&) override {
        // Saving throws instead of doing nothing, so a caller cannot take the iPad for saved.
        throw BluetoothTrustStore::Error(BluetoothTrustStore::StoreError::missingHostIdentity);
    }
    bool removeTrustedPeer(const BluetoothTrustKey&) override { return false; }
    void setUserDisconnected(bool, const BluetoothTrustKey&) override {}
};

// The table is emptied before the first cancel. Code that re-enters from a cancel then finds no
// browser held, and the identity checks in the handlers reject late reports from the old ones.
void cancelBrowsers(std::map<BluetoothEndpoint, std::shared_ptr<WiFiBrowser>>& browsers) {
    auto cancelling = std::move(browsers);
    browsers.clear();
    for (auto& [endpoint, browser] : cancelling) browser->cancel();
}

}  // namespace

// --- Construction ----------------------------------------------------------------------------------

WiFiTransport::Environment WiFiTransport::liveEnvironment(std::shared_ptr<WiFiBluetoothPort> bluetooth) {
    // Only the Bluetooth side and the path monitor are set here; the members left empty are filled
    // by `withDefaults` during construction.
    Environment environment;
    environment.bluetooth = std::move(bluetooth);
    environment.makePathMonitor = [] { return platform::LivePathMonitor::make(); };
    return environment;
}

std::shared_ptr<WiFiTransport> WiFiTransport::make(Environment environment) {
    return std::make_shared<WiFiTransport>(Private{}, std::move(environment));
}

// No path monitor is set here, so network changes do not refill the peer window budget of such a
// transport.
std::shared_ptr<WiFiTransport> WiFiTransport::make() {
    Environment environment;
    environment.bluetooth = std::make_shared<AbsentBluetooth>();
    return make(std::move(environment));
}

namespace {

WiFiTransport::Environment withDefaults(WiFiTransport::Environment e) {
    QC_PRECONDITION(e.bluetooth != nullptr, "WiFiTransport needs its Bluetooth side");
    if (!e.makeBrowser) e.makeBrowser = &WiFiBrowser::make;
    if (!e.makeResolver) e.makeResolver = [] { return WiFiAddressResolver::make(); };
    // The default yields no monitor at all; `start` accepts that and runs without path updates.
    if (!e.makePathMonitor) e.makePathMonitor = [] { return std::shared_ptr<platform::NWPathMonitor>(); };
    if (!e.schedulePeerStart)
        e.schedulePeerStart = [](platform::DispatchTime deadline,
                                 std::shared_ptr<platform::DispatchWorkItem> item) {
            platform::DispatchQueue::main()->asyncAfter(deadline, std::move(item));
        };
    if (!e.makeLink)
        e.makeLink = [](std::shared_ptr<platform::NWConnection> connection, const WirelessIdentity& identity,
                        std::string_view context, const WirelessIdentity::ID& expected,
                        bool requestTakeover) {
            return WirelessLink::make(std::move(connection), identity, context, expected, requestTakeover,
                                      AppleKeychainStore::live());
        };
    if (!e.loadIdentity)
        e.loadIdentity = [](ByteView localID, const std::string& service) {
            return WirelessIdentity::load(localID, service, AppleKeychainStore::live());
        };
    return e;
}

}  // namespace

// The comma expression fills in the defaults before any other member moves its part out of
// `given`. Members are initialized in declaration order, so `bluetooth` must stay declared ahead
// of the members that take from `given`.
WiFiTransport::WiFiTransport(Private, Environment given)
    : Transport(TransportKind::wifi, wifiPriority),
      bluetooth((given = withDefaults(std::move(given)), given.bluetooth)),
      makeBrowser(std::move(given.makeBrowser)),
      makeResolver(std::move(given.makeResolver)),
      makePathMonitor(std::move(given.makePathMonitor)),
      schedulePeerStart(std::move(given.schedulePeerStart)),
      makeLink(std::move(given.makeLink)),
      loadIdentity(std::move(given.loadIdentity)),
      peerQuietUntil(platform::DispatchTime::now()),
      main_(platform::DispatchQueue::main()),
      log_(std::string(logSubsystem), std::string(logCategory)) {}

// Cleans up piece by piece instead of calling `stop`: `shared_from_this` throws once the last
// owner is gone, and `stop` and `teardown` begin with it.
WiFiTransport::~WiFiTransport() {
    if (pathMonitor) pathMonitor->cancel();
    cancelBrowsers(browsers);
    cancelBrowsers(peerBrowsers);
    for (auto* item : {&peerStart, &peerExpiry, &rescanEnd, &reconnect}) cancelItem(*item);
    if (auto resolving = std::move(resolver)) resolving->cancel();
    // Its end handler finds this transport gone and does nothing.
    if (auto ending = std::move(link)) ending->cancel();
}

double WiFiTransport::uptime() const {
    return platform::systemUptime();
}

platform::DispatchTime WiFiTransport::dispatchNow() const {
    return platform::DispatchTime::now();
}

bool WiFiTransport::bluetoothEngaged() {
    return onBluetooth([](WiFiBluetoothPort& side) { return side.isConnectionPending(); });
}

// --- Transport -------------------------------------------------------------------------------------

void WiFiTransport::start() {
    if (started) return;
    // Taken before any state changes, so a transport not owned by a shared_ptr throws here and
    // stays unstarted. Elsewhere too, this local reference keeps the transport alive when a
    // callback drops its last outside owner.
    auto self = shared_from_this();
    started = true;
    remainingPeerWindows = peerWindowBudget;
    pathMonitor = makePathMonitor();
    if (pathMonitor) {
        // The transport owns the monitor, so the handler holds both weakly to avoid a cycle. The
        // monitor is passed along so that `pathChanged` can reject an update from one that has
        // been replaced since.
        std::weak_ptr<WiFiTransport> weakSelf = self;
        std::weak_ptr<platform::NWPathMonitor> weakMonitor = pathMonitor;
        pathMonitor->setUpdateHandler([weakSelf, weakMonitor](const platform::NWPath& path) {
            auto transport = weakSelf.lock();
            auto monitor = weakMonitor.lock();
            if (transport && monitor) transport->pathChanged(monitor, path);
        });
        pathMonitor->start(main_);
    }
    startBrowser(false, true);
}

void WiFiTransport::pathChanged(const std::shared_ptr<platform::NWPathMonitor>& monitor,
                                const platform::NWPath& path) {
    if (!monitor || pathMonitor != monitor) return;
    // The first path after a start is only recorded. A later, different path refills the window
    // budget, since peers out of reach before may now be found.
    const bool changed = lastPath && *lastPath != path;
    lastPath = path;
    if (changed) {
        remainingPeerWindows = peerWindowBudget;
        schedulePeerBrowse();
    }
}

void WiFiTransport::stop() {
    auto self = shared_from_this();
    // Cleared before `teardown`: ending the link may lead back into `startBrowser`, which returns
    // at its first check once this is false.
    started = false;
    if (auto monitor = std::move(pathMonitor)) monitor->cancel();
    pathMonitor.reset();
    // Forgotten so that the first path after the next start does not count as a change.
    lastPath.reset();
    suspended = false;
    bluetoothActive = false;
    teardown();
}

void WiFiTransport::suspend() {
    if (suspended) return;
    auto self = shared_from_this();
    // Set before `teardown` for the same reason as `started` in `stop`: nothing may begin browsing
    // again while the link is ending.
    suspended = true;
    teardown();
}

void WiFiTransport::resume() {
    if (!suspended) return;
    auto self = shared_from_this();
    suspended = false;
    remainingPeerWindows = peerWindowBudget;
    startBrowser(false, true);
}

// The order matters. Browsing stops first but keeps the entry of a connected iPad, so the table is
// then cleared outright and an empty list published. The link ends next, and the retry times and
// instances are cleared after it, so that entries written while it ended go too.
void WiFiTransport::teardown() {
    auto self = shared_from_this();
    if (reconnect) reconnect->cancel();
    stopBrowsing();
    devices.clear();
    onBluetooth([](WiFiBluetoothPort& side) { side.updateAdvertisedRoutes({}); });
    call(onDevices, std::vector<WiFiDevice>{});
    // Ends at once: the end handler runs within this call and clears the link, the device and the
    // session.
    if (auto ending = link) ending->closeNow();
    retryAfter.clear();
    lastInstance.clear();
    reportState(ConnectionState::disconnected());
}

// Ends LAN and peer browsing and any running rescan. The connected iPad's entry survives; with no
// connection `connectedKey` is empty, equals no key, and the whole table goes.
void WiFiTransport::stopBrowsing() {
    auto self = shared_from_this();
    cancelItem(rescanEnd);
    stopPeerBrowsing();
    lanResults.clear();
    cancelBrowsers(browsers);
    std::erase_if(devices, [&](const auto& entry) { return entry.first != connectedKey; });
    publishDevices();
}

void WiFiTransport::sendActiveArea(const ActiveAreaOverlay& overlay) {
    // An overlay sent outside a session is dropped, not kept for the next one.
    if (!session) return;
    Bytes json;
    try {
        json = platform::encodeJSON(overlay);
    } catch (const std::exception&) {
        return;  // an overlay that cannot be encoded is dropped
    }
    if (link)
        link->send(static_cast<std::uint8_t>(FrameType::activeArea), json, WirelessLink::Lane::reliable);
}

// --- The automatic connect -------------------------------------------------------------------------

void WiFiTransport::reevaluate() {
    // Counted before the first return, so passes that do nothing because Bluetooth is active are
    // included.
    ++reevaluateCount;
    if (bluetoothActive) return;
    auto self = shared_from_this();
    const bool engaged = bluetoothEngaged();
    // Peer browsing gives way when Bluetooth is engaged, when it is not permitted, or when an iPad
    // on the LAN already names this Mac and no link exists yet. In the other cases a window is
    // requested, and `schedulePeerBrowse` applies its own limits.
    if (engaged || !mayBrowsePeers() || (!link && hasTargetedLANDevice()))
        stopPeerBrowsing();
    else
        schedulePeerBrowse();

    if (!started || suspended || link || !mayStartAutomatic()) return;
    const double now = uptime();
    const auto listed = devices;  // the predicates may change the table
    for (const auto& [key, device] : listed) {
        if (!qualifiesForAutoConnect(key, device, now)) continue;
        // One attempt per pass: the first qualifying iPad in key order is taken and the rest wait
        // for a later evaluation.
        connect(device, false, std::nullopt, nullptr);
        return;
    }
}

bool WiFiTransport::qualifiesForAutoConnect(const BluetoothTrustKey& key, const WiFiDevice& device,
                                            double now) {
    // An iPad without an entry gets 0.0 and passes. With a retry time of 120.0, an uptime of 119.5
    // is refused and 120.0 is accepted.
    const auto retry = retryAfter.find(key);
    if (now < (retry == retryAfter.end() ? 0.0 : retry->second)) return false;
    return mayConnect(key) && mayAutoConnect(device);
}

bool WiFiTransport::isTrusted(const BluetoothTrustKey& key) {
    return onBluetooth([&](WiFiBluetoothPort& side) { return side.trustedPeer(key).has_value(); });
}

// The cheap refusals come first. Without a route there is nothing to judge; an untrusted iPad is
// refused; a busy one is accepted only if Bluetooth is connected to that same iPad. The Bluetooth
// side has the last word through `admitRoute`.
bool WiFiTransport::mayAutoConnect(const WiFiDevice& device) {
    if (!device.service.route) return false;
    const WirelessDiscovery::Route route = *device.service.route;
    if (!isTrusted(device.key)) return false;
    if (route.busy && bluetooth->connectedTrustKey() != device.key) return false;
    return onBluetooth([&](WiFiBluetoothPort& side) {
        return side.admitRoute(device.key, false, route.busy, route.host, route.wake);
    });
}

// True for an iPad that is on the LAN now, is not busy, is trusted, and advertises a host matching
// the short form of this Mac's identity for that endpoint.
bool WiFiTransport::isTargetedLANDevice(const WiFiDevice& device) {
    if (device.peerToPeer) return false;
    // The exact service must be in the latest LAN results. The table alone is not enough, because
    // it keeps a connected iPad's entry after the results have been cleared.
    const auto results = lanResults.find(device.key.endpoint);
    if (results == lanResults.end() ||
        std::find(results->second.begin(), results->second.end(), device.service) == results->second.end())
        return false;
    if (!device.service.route || device.service.route->busy) return false;
    const auto local = onBluetooth([&](WiFiBluetoothPort& side) -> std::optional<Bytes> {
        if (!side.trustedPeer(device.key)) return std::nullopt;
        return side.localIdentity(device.key.endpoint);
    });
    return local && WirelessDiscovery::matchesShortID(*local, device.service.route->host);
}

bool WiFiTransport::hasTargetedLANDevice() {
    const auto listed = devices;
    return std::any_of(listed.begin(), listed.end(),
                       [&](const auto& entry) { return isTargetedLANDevice(entry.second); });
}

void WiFiTransport::setBluetoothActive(bool active) {
    if (active == bluetoothActive) return;
    auto self = shared_from_this();
    // Set before `stopBrowsing`, so that anything called back from there cannot start browsers
    // again. An existing link is not closed here.
    bluetoothActive = active;
    if (active) {
        cancelItem(reconnect);
        stopBrowsing();
        return;
    }
    remainingPeerWindows = peerWindowBudget;
    // LAN browsing restarts at once, but a peer window waits until this quiet time is over, even
    // though its budget has just been refilled.
    peerQuietUntil = dispatchNow() + bluetoothQuietSeconds;
    startBrowser(false, true);
}

void WiFiTransport::browseIfIdle() {
    if (session || link || bluetoothActive || bluetoothEngaged()) return;
    // Passes no request for a peer window, so an idle call only fills in missing LAN browsers.
    startBrowser(false, false);
}

// --- Sessions --------------------------------------------------------------------------------------

void WiFiTransport::sessionBegan(const BluetoothTrustKey& key) {
    auto self = shared_from_this();
    // The counter only goes up here, so a new session does not share its number with the one
    // before it.
    generation += 1;
    session = generation;
    connectedKey = key;
    // Remembers the advertisement this session was reached by. `rebuildDevices` skips that
    // instance afterwards, so a leftover record does not list the iPad again; a new instance name
    // does. A service without an instance name clears the older memory instead, because there is
    // nothing to compare.
    if (current && current->service.port) {
        if (current->service.instance)
            retiredInstance[key] = *current->service.instance;
        else
            retiredInstance.erase(key);
    }
    // Needs `connectedKey` set above, otherwise the entry of the iPad just connected would be
    // erased with the others.
    stopBrowsing();
    const auto discovery = matchBLE(key);
    onBluetooth([&](WiFiBluetoothPort& side) { side.dropSeenPeripherals(key, discovery); });
}

void WiFiTransport::sessionEnded() {
    auto self = shared_from_this();
    // Moved out and reset before closing, so code that re-enters during `close` finds no input
    // session to close twice.
    if (auto closing = std::move(inputSession)) {
        inputSession.reset();
        closing->close();
    }
    if (connectedKey) {
        // Copied because `connectedKey` is reset below and other code runs before that.
        const BluetoothTrustKey key = *connectedKey;
        if (cancelled && rescanEnd)
            cancelItem(rescanEnd);  // the rescan's browsers keep running
        else
            stopBrowsing();
        removeDevice(key);  // the iPad must be found again before it is listed
    }
    // Both must be cleared before `startBrowser`: with a session set and no rescan running it
    // would return without starting anything.
    session.reset();
    connectedKey.reset();
    remainingPeerWindows = peerWindowBudget;
    startBrowser(false, true);
}

void WiFiTransport::removeDevice(const BluetoothTrustKey& key) {
    if (devices.erase(key) > 0) publishDevices();
}

// --- Browsing and the device table -----------------------------------------------------------------

void WiFiTransport::startBrowser(bool peerToPeer, bool schedule) {
    if (!started || suspended || bluetoothActive) return;
    // During a session browsing is allowed only while a rescan is under way, which a pending
    // `rescanEnd` marks.
    if (session && !rescanEnd) return;
    if (peerToPeer && !canBrowsePeers()) return;
    auto self = shared_from_this();
    auto& scope = peerToPeer ? peerBrowsers : browsers;
    for (BluetoothEndpoint endpoint : allBluetoothEndpoints) {
        if (scope.contains(endpoint)) continue;
        auto browser = makeBrowser(WirelessDiscovery::serviceType(endpoint), peerToPeer);
        if (!browser) continue;
        // Stored before `start`, since the handlers ignore reports from a browser that is not the
        // one held for its endpoint.
        scope[endpoint] = browser;
        std::weak_ptr<WiFiTransport> weakSelf = self;
        // The handler lives inside the browser, so a strong reference here would keep the browser
        // alive through itself.
        std::weak_ptr<WiFiBrowser> weakBrowser = browser;
        browser->setStateUpdateHandler(
            [weakSelf, weakBrowser, endpoint, peerToPeer](const WiFiBrowser::State& state) {
                auto transport = weakSelf.lock();
                auto reporting = weakBrowser.lock();
                if (transport && reporting)
                    transport->browserStateChanged(endpoint, peerToPeer, reporting, state);
            });
        browser->setBrowseResultsChangedHandler(
            [weakSelf, weakBrowser, endpoint, peerToPeer](const std::vector<WiFiBrowser::Result>& results,
                                                          const std::vector<WiFiBrowser::Change>&) {
                auto transport = weakSelf.lock();
                auto reporting = weakBrowser.lock();
                if (transport && reporting)
                    transport->handleResults(endpoint, peerToPeer, reporting, results);
            });
        browser->start(main_);
    }
    // A peer window always gets its expiry check. LAN browsing instead asks for a later peer
    // window, if the caller wants one.
    if (peerToPeer)
        armPeerWindowCheck();
    else if (schedule)
        schedulePeerBrowse();
}

void WiFiTransport::browserStateChanged(BluetoothEndpoint endpoint, bool peerToPeer,
                                        const std::shared_ptr<WiFiBrowser>& browser,
                                        const WiFiBrowser::State& state) {
    auto& scope = peerToPeer ? peerBrowsers : browsers;
    const auto held = scope.find(endpoint);
    // Reports from a browser that has been cancelled or replaced stop here and cannot touch its
    // successor's results.
    if (held == scope.end() || held->second != browser) return;
    using Kind = WiFiBrowser::State::Kind;
    auto self = shared_from_this();
    if (state.kind() == Kind::ready) return call(onAccessIssue, std::optional<std::string>());
    if (state.kind() != Kind::waiting && state.kind() != Kind::failed) return;
    // A denial is reported both when waiting and when failed, but a waiting browser stays in place
    // and may still become ready, which clears the issue.
    if (state.error() && WirelessDiscovery::isAccessDenied(*state.error()))
        call(onAccessIssue, std::optional<std::string>("localNetwork"));
    if (state.kind() != Kind::failed) return;
    // The failed browser is dropped, not cancelled; its devices leave the list at once.
    const auto again = scope.find(endpoint);
    if (again == scope.end() || again->second != browser) return;  // a handler replaced it
    scope.erase(again);
    applyResults({}, endpoint, peerToPeer);
    std::weak_ptr<WiFiTransport> weak = self;
    // The restart is delayed so that a browser failing again and again does not spin.
    // `restartBrowser` decides afresh, since a session or a suspension may have begun by then.
    main_->asyncAfter(dispatchNow() + browserRestartSeconds, [weak, peerToPeer] {
        if (auto transport = weak.lock()) transport->restartBrowser(peerToPeer);
    });
}

void WiFiTransport::restartBrowser(bool peerToPeer) {
    auto self = shared_from_this();
    if (!peerToPeer) return startBrowser(false, false);
    // If no peer browser is left, the window is over and a new one must be scheduled within the
    // budget. If the other endpoint's browser still runs, only the missing one is added below and
    // no window is spent.
    if (peerBrowsers.empty()) return schedulePeerBrowse();
    if (!canBrowsePeers()) return;
    // A listed iPad about to be connected needs no new window.
    const double now = uptime();
    const auto listed = devices;
    for (const auto& [key, device] : listed)
        if (mayStartAutomatic() && qualifiesForAutoConnect(key, device, now)) return;
    startBrowser(true, false);
}

void WiFiTransport::handleResults(BluetoothEndpoint endpoint, bool peerToPeer,
                                  const std::shared_ptr<WiFiBrowser>& browser,
                                  const std::vector<WiFiBrowser::Result>& results) {
    auto& scope = peerToPeer ? peerBrowsers : browsers;
    const auto held = scope.find(endpoint);
    if (held == scope.end() || held->second != browser) return;
    // The results are the whole current set, so they replace the stored list; those that do not
    // parse as a device are skipped.
    std::vector<WirelessDiscovery::Device> found;
    found.reserve(results.size());
    for (const WiFiBrowser::Result& result : results)
        if (auto device = WirelessDiscovery::Device::init(result)) found.push_back(std::move(*device));
    applyResults(found, endpoint, peerToPeer);
}

void WiFiTransport::applyResults(const std::vector<WirelessDiscovery::Device>& results,
                                 BluetoothEndpoint endpoint, bool peerToPeer) {
    auto self = shared_from_this();
    // Kept so that, after the rebuild, new and changed entries can be told from those already
    // listed.
    const auto listedBefore = devices;
    if (peerToPeer) {
        peerResults[endpoint] = results;
        armPeerWindowCheck();
    } else {
        const auto stored = lanResults.find(endpoint);
        const std::vector<WirelessDiscovery::Device> old =
            stored == lanResults.end() ? std::vector<WirelessDiscovery::Device>{} : stored->second;
        if (old != results) {
            const auto contains = [](const std::vector<WirelessDiscovery::Device>& list,
                                     const WirelessDiscovery::Device& device) {
                return std::find(list.begin(), list.end(), device) != list.end();
            };
            // Collects both arrivals and departures: going from {A, B} to {B, C} gives C and A.
            // One trusted iPad among them refills the peer window budget, while changes of unknown
            // devices leave it alone.
            std::vector<const WirelessDiscovery::Device*> changed;
            for (const auto& device : results)
                if (!contains(old, device)) changed.push_back(&device);
            for (const auto& device : old)
                if (!contains(results, device)) changed.push_back(&device);
            for (const WirelessDiscovery::Device* device : changed)
                if (isTrusted(BluetoothTrustKey{endpoint, device->id})) {
                    remainingPeerWindows = peerWindowBudget;
                    break;
                }
        }
        lanResults[endpoint] = results;
    }
    rebuildDevices(endpoint);

    // A trusted iPad advertising under a new instance may be connected again at once.
    for (const auto& [key, device] : std::map<BluetoothTrustKey, WiFiDevice>(devices)) {
        if (key.endpoint != endpoint || !device.service.instance || !isTrusted(key)) continue;
        const auto last = lastInstance.find(key);
        if (last != lastInstance.end() && last->second == *device.service.instance) continue;
        // Recorded when first seen, so the retry delay is lifted once per instance and not on
        // every result update.
        lastInstance[key] = *device.service.instance;
        retryAfter.erase(key);
    }
    // A trusted iPad that appears (or changes its advertisement) is connected once it qualifies: the
    // re-evaluation follows on the main queue. Elsewhere only the Bluetooth side's list changes start
    // one, and without a radio (Bluetooth off) those never come.
    const bool trustedAppeared = std::any_of(devices.begin(), devices.end(), [&](const auto& entry) {
        const auto before = listedBefore.find(entry.first);
        return (before == listedBefore.end() || before->second != entry.second) && isTrusted(entry.first);
    });
    publishDevices();
    if (trustedAppeared)
        main_->async([weak = weak_from_this()] {
            if (auto transport = weak.lock()) transport->reevaluate();
        });

    // A pending attempt whose iPad changed its advertisement is cancelled.
    if (!current || current->key.endpoint != endpoint) return;
    const WiFiDevice target = *current;
    const auto listedEntry = devices.find(target.key);
    const std::optional<WiFiDevice> listed =
        listedEntry == devices.end() ? std::nullopt : std::optional(listedEntry->second);
    const auto cancelLink = [&] {
        if (auto pending = link) pending->cancel();
    };
    // Applies while the link does not know its peer yet. A new instance name means the
    // advertisement was replaced; a move from peer-to-peer to LAN means a better path exists.
    // Other differences, such as the busy flag, do not cancel here.
    if (!session && (!link || !link->peerID()) && listed && *listed != target) {
        const bool instanceChanged = listed->service.instance != target.service.instance;
        if (instanceChanged || (target.peerToPeer && !listed->peerToPeer)) return cancelLink();
    }
    // While the address is still being resolved any difference cancels, including the iPad
    // vanishing, because the answer would belong to the old service.
    if (resolver && listed != std::optional(target)) return cancelLink();
    // An automatic attempt goes on only while the iPad still names this Mac as its host. If the
    // local identity cannot be read, the attempt is left alone.
    if (!manualAttempt && !session && listed) {
        const auto local = onBluetooth([&](WiFiBluetoothPort& side) { return side.localIdentity(endpoint); });
        if (!local) return;
        const auto& route = listed->service.route;
        if (!route || !WirelessDiscovery::matchesShortID(*local, route->host)) return cancelLink();
    }
}

// Drops this endpoint's entries, except the connected iPad's, and refills them from the stored
// results. Where both scopes saw the same iPad, the newer wake value wins, then the one that is
// not busy, then the one already listed.
void WiFiTransport::rebuildDevices(BluetoothEndpoint endpoint) {
    std::erase_if(devices, [&](const auto& entry) { return !keepsEntry(entry.first, endpoint); });
    const auto scan = [&](const std::map<BluetoothEndpoint, std::vector<WirelessDiscovery::Device>>& results,
                          bool peerToPeer) {
        const auto found = results.find(endpoint);
        if (found == results.end()) return;
        for (const WirelessDiscovery::Device& service : found->second) {
            BluetoothTrustKey key{endpoint, service.id};
            const auto retired = retiredInstance.find(key);
            if (retired != retiredInstance.end() && service.instance && *service.instance == retired->second)
                continue;
            WiFiDevice candidate{key, service, peerToPeer};
            const auto existing = devices.find(key);
            if (existing == devices.end()) {
                devices.emplace(key, std::move(candidate));
                continue;
            }
            if (key == connectedKey) continue;
            WiFiDevice& entry = existing->second;
            if (entry.service.route && candidate.service.route) {
                const auto& held = *entry.service.route;
                const auto& seen = *candidate.service.route;
                if (held.wake != seen.wake) {
                    // The wake counter may wrap, so the signed difference decides. From 0xFFFFFFFF
                    // to 1 the difference is 2, which is newer; from 5 to 3 it is -2, which is
                    // older and ignored.
                    if (static_cast<std::int32_t>(seen.wake - held.wake) >= 0) entry = std::move(candidate);
                    continue;
                }
                if (held.busy != seen.busy) {
                    if (!seen.busy) entry = std::move(candidate);
                    continue;
                }
            }
            if (!candidate.peerToPeer && entry.peerToPeer) entry = std::move(candidate);
        }
    };
    // LAN goes first, so that with equal wake and busy values the peer-to-peer sighting does not
    // displace the LAN entry.
    scan(lanResults, false);
    scan(peerResults, true);
}

std::map<BluetoothTrustKey, WirelessDiscovery::Route> WiFiTransport::advertisedRoutes() const {
    std::map<BluetoothTrustKey, WirelessDiscovery::Route> routes;
    for (const auto& [key, device] : devices)
        if (device.service.route) routes.emplace(key, *device.service.route);
    return routes;
}

void WiFiTransport::publishDevices() {
    auto self = shared_from_this();
    const auto routes = advertisedRoutes();
    // The routes go to the Bluetooth side even when nobody listens for the device list.
    onBluetooth([&](WiFiBluetoothPort& side) { side.updateAdvertisedRoutes(routes); });
    if (!onDevices) return;
    std::vector<WiFiDevice> list;
    list.reserve(devices.size());
    for (const auto& [key, device] : devices) list.push_back(device);
    std::sort(list.begin(), list.end(), &WiFiTransport::orderedBefore);
    call(onDevices, list);
}

// Sorts by the UUID text, so the list order does not depend on when an iPad was found; the
// endpoint breaks the tie when both list the same id.
bool WiFiTransport::orderedBefore(const WiFiDevice& a, const WiFiDevice& b) {
    const std::string left = peerUUID(a.key).peripheralID.uuidString();
    const std::string right = peerUUID(b.key).peripheralID.uuidString();
    if (left != right) return left < right;
    return a.key.endpoint < b.key.endpoint;
}

bool WiFiTransport::keepsEntry(const BluetoothTrustKey& key, BluetoothEndpoint endpoint) const {
    return key.endpoint != endpoint || key == connectedKey;
}

// --- Peer-to-peer windows --------------------------------------------------------------------------

bool WiFiTransport::canBrowsePeers() {
    // Peer browsing only accompanies running LAN browsers, and not during a link or session.
    // Bluetooth is asked last, once the other conditions hold.
    return started && !suspended && !bluetoothActive && !session && !link && !browsers.empty() &&
           mayBrowsePeers() && !bluetoothEngaged();
}

void WiFiTransport::schedulePeerBrowse() {
    if (remainingPeerWindows <= 0 || !canBrowsePeers()) return;
    // One pending start or one open window at a time, so repeated requests are harmless.
    if (peerStart || !peerBrowsers.empty()) return;
    std::weak_ptr<WiFiTransport> weak = weak_from_this();
    peerStart = platform::DispatchWorkItem::make([weak] {
        if (auto self = weak.lock()) self->openPeerWindow();
    });
    // The later of the two times counts: with a quiet time ending in 5 s and a start delay of 1 s,
    // the window opens in 5 s.
    const platform::DispatchTime deadline = std::max(peerQuietUntil, dispatchNow() + peerStartDelaySeconds);
    schedulePeerStart(deadline, peerStart);
}

void WiFiTransport::openPeerWindow() {
    auto self = shared_from_this();
    // Cleared first, because a leftover item would make `schedulePeerBrowse` refuse every later
    // request.
    peerStart.reset();
    // Checked again because things may have changed during the delay. The budget is charged only
    // below, so a window that does not open costs nothing.
    if (!canBrowsePeers() || hasTargetedLANDevice()) return;
    remainingPeerWindows -= 1;
    log_.notice("wifi_browse scope=peer_fallback");
    startBrowser(true, true);
}

void WiFiTransport::armPeerWindowCheck() {
    if (peerExpiry || peerBrowsers.empty()) return;
    std::weak_ptr<WiFiTransport> weak = weak_from_this();
    peerExpiry = platform::DispatchWorkItem::make([weak] {
        if (auto self = weak.lock()) self->peerWindowCheck();
    });
    main_->asyncAfter(dispatchNow() + peerWindowCheckSeconds, peerExpiry);
}

void WiFiTransport::peerWindowCheck() {
    auto self = shared_from_this();
    // Must be cleared before re-arming, since `armPeerWindowCheck` does nothing while an item is
    // held.
    cancelItem(peerExpiry);
    if (peerBrowsers.empty() || session) return;
    const double now = uptime();
    // The window is extended while a manual attempt runs, while a peer-to-peer iPad qualifies for
    // an automatic connect, or while a link exists. Otherwise it ends.
    if (manualAttempt) return armPeerWindowCheck();
    const auto listed = devices;
    for (const auto& [key, device] : listed) {
        if (device.peerToPeer && mayStartAutomatic() && qualifiesForAutoConnect(key, device, now))
            return armPeerWindowCheck();
    }
    if (link) return armPeerWindowCheck();
    log_.notice("wifi_browse scope=peer_idle_end");
    // Set before the next window is scheduled, so that one waits for the quiet time. Scheduling
    // also has to follow `stopPeerBrowsing`, which would cancel the new start.
    peerQuietUntil = dispatchNow() + peerQuietSeconds;
    stopPeerBrowsing();
    schedulePeerBrowse();
}

void WiFiTransport::stopPeerBrowsing() {
    cancelItem(peerStart);
    cancelItem(peerExpiry);
    cancelBrowsers(peerBrowsers);
    if (peerResults.empty()) return;
    auto self = shared_from_this();
    // The endpoints are noted before the results are cleared, so that each rebuild sees only LAN
    // results and entries found only peer-to-peer disappear.
    std::vector<BluetoothEndpoint> endpoints;
    for (const auto& [endpoint, results] : peerResults) endpoints.push_back(endpoint);
    peerResults.clear();
    for (BluetoothEndpoint endpoint : endpoints) rebuildDevices(endpoint);
    publishDevices();
}

}  // namespace quillcast
