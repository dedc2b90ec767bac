// The Wi-Fi transport's connect road and the user's actions on it: connect (checks, the service link
// and its handlers, the early check, the address resolution), forget, disconnect, cancelling a manual
// attempt, rescan and the local-network query. The link driver (resolution answer, watchdogs, input
// session, the link's end and its retry) is in WiFiTransportLink.cpp, the session's handlers in
// WiFiTransportSession.cpp. Main thread.
#include <algorithm>
#include <utility>

#include "Quillcast_Mac/Input/InputSession.hpp"
#include "Quillcast_Mac/Transports/WiFi/WiFiTransport.hpp"
#include "Quillcast_Mac/Transports/WiFi/WiFiTransportSupport.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "shared/FrameType.hpp"

namespace quillcast {

using wifisupport::call;
using wifisupport::cancelItem;

namespace {

// Whether the key names the current iPad; two absent keys count as equal.
bool namesCurrent(const std::optional<WiFiDevice>& current, const std::optional<BluetoothTrustKey>& key) {
    // With no current iPad, only an absent key matches; with one, an absent key never does, so a
    // caller without a key cannot end a connection to a listed iPad.
    if (!current) return !key;
    return key && *key == current->key;
}

}  // namespace

// Everything up to storing the link is a check, and each refusal there goes through giveUp, which
// runs the completion. Once the link is stored, the completion moves into the shared context, so
// giveUp must not be used after that point.
void WiFiTransport::connect(const WiFiDevice& device, bool pair, const std::optional<ManualAttempt>& attempt,
                            std::function<void()> completion) {
    auto self = shared_from_this();
    const auto giveUp = [&] { call(completion); };
    const bool manual = attempt.has_value();
    // Restarting the same attempt ends its running link first. The attempt is taken out before, so
    // that ending does not report it as ended.
    if (attempt && manualAttempt == attempt && !session) {
        cancelled = true;
        manualAttempt.reset();
        // The local copy keeps the link alive while it cancels, even if its end clears the member.
        // The new attempt continues only if the member is empty by then, because the next check
        // refuses while a link is set.
        if (auto ending = link) ending->cancel();
    }
    const std::string serviceType = WirelessDiscovery::serviceType(device.key.endpoint);
    if (!started || suspended || link) return giveUp();
    const auto listed = devices.find(device.key);
    // The whole entry is compared, not just the key, so a caller holding an outdated copy of the
    // device is refused.
    if (listed == devices.end() || listed->second != device) return giveUp();
    if (!mayConnect(device.key)) return giveUp();
    // This check protects the copy into the fixed-size expected id further down, where a longer
    // peer id would write past the array.
    if (device.key.peerID.size() != WirelessIdentity::idByteCount) return giveUp();
    const auto localID =
        onBluetooth([&](WiFiBluetoothPort& side) { return side.localIdentity(device.key.endpoint); });
    if (!localID) return giveUp();
    std::optional<WirelessIdentity> identity;
    try {
        // The keychain service is the prefix followed by the endpoint's raw value, which keeps a
        // separate identity for each endpoint.
        std::string service(WirelessIdentity::servicePrefix);
        service.append(rawValue(device.key.endpoint));
        identity.emplace(loadIdentity(*localID, service));
    } catch (const std::exception&) {
        return giveUp();
    }
    auto connection = platform::NWConnection::make(device.service.endpoint,
                                                   WirelessDiscovery::parameters(device.peerToPeer));
    // Takeover is requested only when the user started the connection, it is not a pairing and the
    // iPad advertises a route. An automatic connect has no attempt, so manual is false and it
    // never asks.
    const bool requestTakeover = manual && !pair && device.service.route.has_value();
    WirelessIdentity::ID expected{};
    std::copy(device.key.peerID.begin(), device.key.peerID.end(), expected.begin());
    std::shared_ptr<WirelessLink> made;
    try {
        made = makeLink(std::move(connection), *identity, serviceType, expected, requestTakeover);
    } catch (const std::exception&) {
        return giveUp();
    }
    if (!made) return giveUp();
    const auto trustedPeer =
        onBluetooth([&](WiFiBluetoothPort& side) { return side.trustedPeer(device.key); });
    if (!pair && !trustedPeer) {
        made->cancel();  // only a pairing may start with an iPad not trusted yet
        return giveUp();
    }

    // The attempt is committed from here. The link and device are stored before the state is
    // reported, because that report calls out and the callback may cancel or replace the link; the
    // comparison after it detects this.
    manualAttempt = attempt;
    cancelled = false;
    link = made;
    current = device;
    // Connecting over the LAN ends peer-to-peer browsing; for a peer-to-peer device it is left
    // running.
    if (!device.peerToPeer) stopPeerBrowsing();
    const std::uint64_t startNs = dispatchNow().uptimeNanoseconds;
    onBluetooth([](WiFiBluetoothPort& side) { side.setWiFiConnecting(true); });
    reportState(ConnectionState::handshaking());
    if (link != made) return;  // a callback ended the attempt

    auto context = std::make_shared<LinkContext>(LinkContext{
        .device = device,
        .pair = pair,
        .manual = manual,
        .trustedPeer = trustedPeer,
        .startNs = startNs,
        .identity = *identity,
        .serviceType = serviceType,
        .completion = std::move(completion),
        .handshakePending = true,
        .fallback = nullptr,
        .input = nullptr,
    });
    attachLink(made, context);
    // The early check carries the number of the attempt that armed it, so a timer left from one
    // attempt can be told from the next one's.
    generation += 1;
    const std::uint64_t attemptGeneration = generation;

    const auto& route = device.service.route;
    // The early check is armed only for an automatic connect to an iPad whose advertised route is
    // present and not busy.
    if (!manual && route && !route->busy) {
        std::weak_ptr<WiFiTransport> weak = self;
        main_->asyncAfter(dispatchNow() + earlyCheckSeconds, [weak, attemptGeneration, key = device.key] {
            if (auto transport = weak.lock()) transport->earlyCheck(attemptGeneration, key);
        });
    }

    auto resolving = makeResolver();
    // The new resolver is in the member before the older one is cancelled, so anything the cancel
    // triggers already finds the new one there.
    if (auto older = std::exchange(resolver, resolving)) older->cancel();
    std::weak_ptr<WiFiTransport> weakSelf = self;
    std::weak_ptr<WirelessLink> weakLink = made;
    // The handler owns the context but holds the transport and link weakly, so an answer arriving
    // after either is gone is dropped.
    resolving->start(device.service.endpoint, device.service.port,
                     [weakSelf, weakLink, context](const std::optional<platform::NWEndpoint>& endpoint) {
                         auto transport = weakSelf.lock();
                         auto serviceLink = weakLink.lock();
                         if (transport && serviceLink) transport->resolved(serviceLink, context, endpoint);
                     });
}

bool WiFiTransport::forget(const std::optional<BluetoothTrustKey>& key) {
    if (!namesCurrent(current, key) || !link) return false;
    auto self = shared_from_this();
    auto forgotten = link;
    // Without a Wi-Fi session, an iPad that Bluetooth reports as connected is left to the caller:
    // the pending link is cancelled and false is returned.
    if (!session && key == bluetooth->connectedTrustKey()) {
        // Connected over Bluetooth already: the caller forgets it there.
        cancelled = true;
        forgotten->cancel();
        return false;
    }
    // An absent key counts as not removed. The stored trust must go first: if that fails, no
    // revoke is sent, the error is reported and the link is cancelled, yet the result is true
    // because the request was handled here.
    const bool removed =
        key && onBluetooth([&](WiFiBluetoothPort& side) { return side.removeTrustedPeer(*key); });
    if (!removed) {
        reportState(ConnectionState::error(std::string(pairingUnavailableMessage)));
        forgotten->cancel();
        return true;
    }
    cancelled = true;
    forgetting = true;
    // Input is closed before the revoke goes out, while the link itself stays open to carry it.
    if (auto closing = inputSession) closing->close();
    // A link that is not usable cannot deliver the revoke, so it is cancelled at once instead of
    // waiting.
    if (!forgotten->isUsable()) {
        forgotten->cancel();
        return true;
    }
    forgotten->send(static_cast<std::uint8_t>(FrameType::revoke), {}, WirelessLink::Lane::reliable);
    std::weak_ptr<WirelessLink> weakLink = forgotten;
    // The link gets 1.0 second after the revoke before it is cancelled. The timer does not keep it
    // alive, so it does nothing if the link is already gone.
    main_->asyncAfter(dispatchNow() + forgetWaitSeconds, [weakLink] {
        if (auto waiting = weakLink.lock()) waiting->cancel();
    });
    return true;
}

void WiFiTransport::disconnect(const std::optional<BluetoothTrustKey>& key) {
    auto self = shared_from_this();
    // The user's choice is recorded for the given iPad even when it is not the current one; only
    // ending the link depends on that.
    if (key) onBluetooth([&](WiFiBluetoothPort& side) { side.setUserDisconnected(true, *key); });
    if (!namesCurrent(current, key)) return;
    cancelled = true;
    if (auto ending = link) ending->closeNow();
}

void WiFiTransport::cancelManualAttempt(const ManualAttempt& attempt) {
    // An attempt that has reached a session, or is no longer the current one, is left alone.
    if (manualAttempt != attempt || session) return;
    auto self = shared_from_this();
    cancelled = true;
    if (auto ending = link) ending->cancel();
}

void WiFiTransport::rescan() {
    if (!started || suspended || bluetoothActive || manualAttempt || forgetting) return;
    auto self = shared_from_this();
    remainingPeerWindows = peerWindowBudget;
    stopBrowsing();
    // During a session the rescan is temporary and ends after 5.0 seconds; without one, no end is
    // scheduled here.
    if (session) {
        std::weak_ptr<WiFiTransport> weak = self;
        const std::uint64_t during = *session;
        rescanEnd = platform::DispatchWorkItem::make([weak, during] {
            auto transport = weak.lock();
            // The timer acts only in the session it was armed in. If session 7 ended and 8 began
            // meanwhile, 7 != 8 and the browsing is left alone.
            if (!transport || transport->session != during) return;
            transport->stopBrowsing();
        });
        main_->asyncAfter(dispatchNow() + rescanSeconds, rescanEnd);
    }
    startBrowser(false, true);
}

bool WiFiTransport::isOnLocalNetwork(const std::optional<BluetoothTrustKey>& key,
                                     std::uint64_t sessionValue) {
    // The caller passes the session it is asking about, so a question left from an earlier session
    // is answered with false.
    if (!session || *session != sessionValue || !key || key != connectedKey) return false;
    if (!browsers.contains(key->endpoint)) return false;
    const auto listed = devices.find(*key);
    if (listed == devices.end() || listed->second.peerToPeer) return false;
    const auto results = lanResults.find(key->endpoint);
    if (results == lanResults.end()) return false;
    // Being listed is not enough, since a rebuild keeps the connected iPad's entry. Its exact
    // service must also be in the stored LAN results.
    return std::find(results->second.begin(), results->second.end(), listed->second.service) !=
           results->second.end();
}

bool WiFiTransport::answerPrompt(ByteView id, bool accept) {
    auto answering = link;
    if (!answering) return false;
    auto self = shared_from_this();
    std::weak_ptr<WiFiTransport> weak = self;
    // The link may call back with the prompt to show; it is then displayed as confirmed, provided
    // the transport still exists.
    return answering->answerPrompt(id, accept, [weak](const WirelessLink::Prompt& prompt) {
        if (auto transport = weak.lock()) transport->showPrompt(prompt, true);
    });
}

}  // namespace quillcast
