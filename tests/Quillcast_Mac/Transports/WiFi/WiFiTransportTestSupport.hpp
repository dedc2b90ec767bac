// The Wi-Fi transport's test harness: a recording browser and one transport on the manual executor
// and the fake network, with recording seams.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Quillcast_Mac/Transports/WiFi/WiFiTransport.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/Base64.hpp"
#include "platform/Network/FakeNetwork.hpp"
#include "platform/Network/SimulatedPathMonitor.hpp"
#include "tests/peer/WiFiFixtures.hpp"
#include "tests/peer/WiFiPeer.hpp"
#include "tests/support/FakeWiFiBluetooth.hpp"

namespace quillcast::testing {

using platform::ManualExecutor;
using platform::NWPath;

// A browser that records its life in the shared log.
class FakeBrowser final : public WiFiBrowser {
  public:
    // Keeps a reference to the log, not a copy, so the log must outlive the browser; in
    // WiFiHarness it is declared before every holder of a browser.
    FakeBrowser(std::string type, bool peerToPeer, std::vector<std::string>& log)
        : type(std::move(type)), peerToPeer(peerToPeer), log_(log) {}
    // Both handlers are only stored. The fake never calls them itself, so results arrive only when
    // a test calls report().
    void setStateUpdateHandler(StateHandler handler) override { stateHandler = std::move(handler); }
    void setBrowseResultsChangedHandler(ResultsHandler handler) override {
        resultsHandler = std::move(handler);
    }
    // The queue is ignored: a handler that a test calls runs at once on the caller's stack, not as
    // a queued block.
    void start(std::shared_ptr<platform::DispatchQueue>) override {
        started = true;
        log_.push_back("browser.start " + type + (peerToPeer ? " p2p" : ""));
    }
    void cancel() override {
        // Cancelling leaves started true, so "running" has to be read as started and not
        // cancelled. A second cancel would add a second log entry.
        cancelled = true;
        log_.push_back("browser.cancel " + type + (peerToPeer ? " p2p" : ""));
    }
    std::string type;
    bool peerToPeer;
    bool started = false;
    bool cancelled = false;
    StateHandler stateHandler;
    ResultsHandler resultsHandler;

  private:
    std::vector<std::string>& log_;
};

inline NWPath path(std::string name) {
    return NWPath{NWPath::Status::satisfied,
                  {platform::NWInterface{std::move(name), platform::NWInterface::Type::wifi, 2}}};
}

// One transport on the manual executor and the fake network, with recording seams.
struct WiFiHarness {
    // The lambdas below capture this, so a harness must stay where it was built. The transport is
    // made here but not started.
    WiFiHarness() {
        // The same id that routeToMac advertises and loadIdentity hands out, so route, Bluetooth
        // side and link agree on which Mac this is.
        bluetooth->localIDs[BluetoothEndpoint::production] =
            Bytes(macIdentity.id().begin(), macIdentity.id().end());
        WiFiTransport::Environment e;
        e.bluetooth = bluetooth;
        e.makeBrowser = [this](const std::string& type, bool p2p) {
            auto b = std::make_shared<FakeBrowser>(type, p2p, log);
            // The extra reference keeps cancelled browsers inspectable, and the order of creation
            // is what browser() searches by.
            made.push_back(b);
            return b;
        };
        e.makePathMonitor = [this]() -> std::shared_ptr<platform::NWPathMonitor> {
            // Read when a monitor is asked for, not when the harness is built, so a derived
            // fixture can clear the flag in its own constructor.
            if (!withMonitor) return nullptr;
            auto m = platform::SimulatedPathMonitor::make();
            monitors.push_back(m);
            return m;
        };
        e.schedulePeerStart = [this](platform::DispatchTime deadline,
                                     std::shared_ptr<platform::DispatchWorkItem> item) {
            // Records the deadline and still queues the item, so a test can check the planned time
            // and then advance to the opening. An entry stays after its item is cancelled: this is
            // a history, not a list of what is pending.
            peerStarts.push_back(deadline.seconds());
            platform::DispatchQueue::main()->asyncAfter(deadline, std::move(item));
        };
        e.loadIdentity = [this](ByteView, const std::string& service) {
            identityServices.push_back(service);
            return macIdentity;
        };
        // A real WirelessLink over the connection given; the harness only adds the seeded store.
        e.makeLink = [](std::shared_ptr<platform::NWConnection> connection, const WirelessIdentity& identity,
                        std::string_view context, const WirelessIdentity::ID& expected, bool takeover) {
            return WirelessLink::make(std::move(connection), identity, context, expected, takeover,
                                      WiFiFixtures::seededStore(7));
        };
        // dns and interfaces are read when the resolver is made, so a test may set them after
        // construction.
        e.makeResolver = [this] { return WiFiAddressResolver::make(dns, interfaces); };
        transport = WiFiTransport::make(std::move(e));
        // A fixture that assigns its own onState, as WiFiTablet does, replaces this one, and
        // states then no longer reach the log.
        transport->onState = [this](const ConnectionState& s) {
            log.push_back(s.kind() == ConnectionState::Kind::disconnected  ? "state disconnected"
                          : s.kind() == ConnectionState::Kind::handshaking ? "state handshaking"
                                                                           : "state other");
        };
        transport->onDevices = [this](const std::vector<WiFiDevice>& list) {
            // Keeps each whole list: the size counts publications and back() is the latest list,
            // even when it is empty.
            published.push_back(list);
            log.push_back("devices " + std::to_string(list.size()));
        };
    }

    // A listed iPad: 16 id bytes from `n`, with the route given (none: no route).
    WiFiDevice device(std::uint8_t n, std::optional<WirelessDiscovery::Route> route, bool p2p = false) {
        Bytes id(16);
        // For n = 3 the id is 3, 4, up to 18; past 255 the bytes wrap to 0. Different n give
        // different ids and so different keys.
        for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(n + i);
        auto service = WirelessDiscovery::Device::make(
            platform::NWEndpoint::service("QC-" + std::to_string(n), "_quillcast._udp", "local."), id,
            "iPad13,4", "inst" + std::to_string(n), route, 50000);
        // Key and service carry the same id, and result() advertises that id, so a reported device
        // can be looked up by its key.
        return WiFiDevice{{BluetoothEndpoint::production, id}, *service, p2p};
    }
    WirelessDiscovery::Route routeToMac(bool busy = false) {
        return WirelessDiscovery::Route::make(busy, ByteView(macIdentity.id()), 1);
    }
    // Listed and trusted.
    WiFiDevice addTrusted(std::uint8_t n, std::optional<WirelessDiscovery::Route> route) {
        WiFiDevice d = device(n, route);
        // Written straight into the transport's list, with no browser or onDevices call involved.
        // An entry with the same key is replaced.
        transport->devices.insert_or_assign(d.key, d);
        bluetooth->trust(d.key);
        return d;
    }
    // The simulated iPad's service as a listed device (route to this Mac), trusted on both sides
    // unless told otherwise.
    WiFiDevice listPeer(WiFiPeer& peer, bool trusted = true, bool p2p = false) {
        const WirelessIdentity::ID& ipad = peer.identity().id();
        Bytes id(ipad.begin(), ipad.end());
        // Endpoint and port come from the simulated iPad itself, so a connection to this entry can
        // reach it.
        auto service =
            WirelessDiscovery::Device::make(peer.endpoint(), id, "iPad13,4", "i1", routeToMac(), peer.port());
        WiFiDevice d{{BluetoothEndpoint::production, id}, *service, p2p};
        transport->devices.insert_or_assign(d.key, d);
        if (trusted) trustBothWays(peer, d.key, bluetooth, macIdentity);
        return d;
    }
    // The Mac's Bluetooth side trusts the iPad of `key`, and the iPad trusts the Mac with that secret.
    static void trustBothWays(WiFiPeer& peer, const BluetoothTrustKey& key,
                              const std::shared_ptr<FakeWiFiBluetooth>& bluetooth,
                              const WirelessIdentity& mac) {
        // Must come first: the secret copied to the iPad is read from the entry this call creates.
        // Both sides need the same secret for a trusted resume.
        bluetooth->trust(key);
        WirelessTrust trust;
        trust.secret = platform::SecureBytes(bluetooth->trusted.at(key).secret);
        WiFiFixtures::storeTrust(peer.trusts, mac.id(), trust);
    }
    // The browse result that advertises `service` (its TXT record as an iPad writes it).
    static WiFiBrowser::Result result(const WirelessDiscovery::Device& service) {
        // A device without a route still advertises the other fields; it starts from an empty
        // record.
        platform::NWTXTRecord txt = service.route ? service.route->txtRecord() : platform::NWTXTRecord();
        txt.set("v", "1");
        txt.set("id", platform::Base64::encode(service.id));
        txt.set("model", service.model);
        // An absent instance or port leaves its key out rather than writing an empty value.
        if (service.instance) txt.set("instance", *service.instance);
        if (service.port) txt.set("p", std::to_string(*service.port));
        return WiFiBrowser::Result{service.endpoint, txt};
    }
    // The running browser of the scope for the endpoint's service type.
    std::shared_ptr<FakeBrowser> browser(bool p2p,
                                         BluetoothEndpoint endpoint = BluetoothEndpoint::production) {
        const std::string type = WirelessDiscovery::serviceType(endpoint);
        // Newest first, skipping cancelled ones: after a second peer window, the first window's
        // browsers are still in the list.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if ((*it)->peerToPeer == p2p && (*it)->type == type && !(*it)->cancelled) return *it;
        return nullptr;
    }
    // That browser reports these services as its whole result set.
    void report(bool p2p, const std::vector<WiFiDevice>& listed,
                BluetoothEndpoint endpoint = BluetoothEndpoint::production) {
        std::vector<WiFiBrowser::Result> results;
        for (const WiFiDevice& d : listed) results.push_back(result(d.service));
        auto reporting = browser(p2p, endpoint);
        // A failed assertion returns from report() only; the calling test goes on with the failure
        // recorded.
        ASSERT_TRUE(reporting && reporting->resultsHandler);
        // The change set is always empty, so a receiver has to work from the full results. An
        // empty list reports that nothing is found.
        reporting->resultsHandler(results, {});
    }
    // Matches whole entries, so counting a LAN browser's start leaves out the peer one, which ends
    // in " p2p".
    std::size_t count(const std::string& entry) const { return std::count(log.begin(), log.end(), entry); }
    std::size_t browsersRunning(bool p2p) const {
        std::size_t n = 0;
        for (auto& b : made) n += b->peerToPeer == p2p && b->started && !b->cancelled;
        return n;
    }

    // Declared first because the network is built on it, and so destroyed last of these members.
    ManualExecutor executor;
    platform::FakeNetwork network{executor};
    WirelessIdentity macIdentity = WiFiFixtures::identity(0x10);
    std::shared_ptr<FakeWiFiBluetooth> bluetooth = FakeWiFiBluetooth::make();
    std::vector<std::string> log;
    std::vector<std::shared_ptr<FakeBrowser>> made;
    std::vector<std::shared_ptr<platform::SimulatedPathMonitor>> monitors;
    std::vector<double> peerStarts;
    std::vector<std::string> identityServices;
    std::vector<std::vector<WiFiDevice>> published;
    bool withMonitor = true;
    std::shared_ptr<platform::DNSService> dns;                 // none: over the fake network's registry
    std::shared_ptr<platform::InterfaceAddresses> interfaces;  // none: the machine's
    // Declared last, so the harness lets go of it while the log, browsers and executor its
    // callbacks use still exist.
    std::shared_ptr<WiFiTransport> transport;
};

}  // namespace quillcast::testing
