// The Wi-Fi transport's answers to its link: the stored trust, storing a new pairing, the pairing
// code, the ready link (the Mac's Hello and the 4 s wait for the iPad's), the frames and their lanes,
// the iPad's revoke and refused network access. Main thread.
//
// Trust changes only two ways here: a pairing the user confirmed is stored, and the iPad's empty revoke
// on the authenticated link's reliable lane removes it.
#include <string>
#include <utility>

#include "Quillcast_Mac/Bluetooth/BluetoothTrustStore.hpp"
#include "Quillcast_Mac/Input/InputSession.hpp"
#include "Quillcast_Mac/Transports/WiFi/WiFiTransport.hpp"
#include "Quillcast_Mac/Transports/WiFi/WiFiTransportSupport.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "shared/EventCodec.hpp"
#include "shared/FrameType.hpp"
#include "shared/IPadModelDB.hpp"

namespace quillcast {

using wifisupport::call;

namespace {

// The sizes are compared first because the three-iterator std::equal reads as many bytes from b as
// a holds and would run past a shorter b.
bool sameID(ByteView a, const Bytes& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

Hello WiFiTransport::macHello() {
    return Hello::host(PencilType::pencil1, HelloFlags());
}

std::string WiFiTransport::familyOf(const std::optional<platform::NWPath>& path) {
    if (!path || !path->remoteEndpoint) return "na";
    const platform::NWEndpoint::HostPort* host = path->remoteEndpoint->asHostPort();
    if (!host || host->host.empty()) return "na";
    return host->host.find(':') == std::string::npos ? "ipv4" : "ipv6";
}

// Answers from the trusted peer held in the link's context, not from the store, so a change in the
// store since then does not show here; beginSession asks the store again. A pairing attempt gets
// no trust even when the context holds some.
std::optional<WirelessTrust> WiFiTransport::trustLookup(const LinkContext& context, ByteView peerID) const {
    if (context.pair || !context.trustedPeer || !sameID(peerID, context.device.key.peerID))
        return std::nullopt;
    WirelessTrust trust;
    trust.secret = platform::SecureBytes(context.trustedPeer->secret);
    // The exact size check keeps the copy inside the fixed array. A key of another length is left
    // out, and the secret is still returned.
    if (const auto& signing = context.trustedPeer->signingKey;
        signing && signing->size() == std::tuple_size_v<platform::Curve25519::Signing::PublicKey::Raw>) {
        platform::Curve25519::Signing::PublicKey::Raw raw{};
        std::copy(signing->begin(), signing->end(), raw.begin());
        trust.signingKey = raw;
    }
    return trust;
}

// Reports every refusal by throwing, and all checks on the link's context come before the save. A
// normal return means saveTrustedPeer ran and did not throw.
void WiFiTransport::persistTrust(const LinkContext& context, ByteView peerID, const WirelessTrust& trust) {
    const auto refuse = [] {
        throw BluetoothTrustStore::Error(BluetoothTrustStore::StoreError::peerNotFound);
    };
    auto self = shared_from_this();
    const BluetoothTrustKey& key = context.device.key;
    // The whole device record is compared, not just its key, so a link whose record is no longer
    // the current one cannot store trust.
    if (!sameID(peerID, key.peerID) || current != context.device || cancelled) refuse();
    if (!context.pair) {
        const auto stored = onBluetooth([&](WiFiBluetoothPort& side) { return side.trustedPeer(key); });
        if (stored != context.trustedPeer) refuse();  // the stored trust changed since connect
    }
    // The peripheral ID comes from the first source that has one: the trust held since connect,
    // then a matching Bluetooth discovery, then the ID that peerUUID gives for the key.
    BluetoothTrustedPeer peer;
    peer.endpoint = key.endpoint;
    peer.peerID = Bytes(peerID.begin(), peerID.end());
    if (context.trustedPeer)
        peer.peripheralID = context.trustedPeer->peripheralID;
    else if (const auto discovery = matchBLE(key))
        peer.peripheralID = discovery->peripheralID;
    else
        peer.peripheralID = peerUUID(key).peripheralID;
    peer.name = context.trustedPeer ? context.trustedPeer->name
                                    : IPadModelDB::shortName(context.device.service.model);
    peer.secret = trust.secret;
    if (trust.signingKey) peer.signingKey = Bytes(trust.signingKey->begin(), trust.signingKey->end());
    peer.requiresPairing = false;
    // An exception is caught inside the body and rethrown here, so it does not unwind through the
    // Bluetooth queue that may be running the body. The body returns nothing, so the flag is what
    // tells a skipped run from a finished one.
    std::exception_ptr failure;
    bool ran = false;
    onBluetooth([&](WiFiBluetoothPort& side) {
        ran = true;
        try {
            side.saveTrustedPeer(peer);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
    if (!ran) refuse();  // the Bluetooth queue no longer runs: nothing was stored
}

void WiFiTransport::showPrompt(const WirelessLink::Prompt& prompt, bool confirmed) {
    if (!current || !manualAttempt) return;  // an automatic connect shows no code
    BluetoothPairingPrompt shown;
    shown.attemptID = prompt.id;
    shown.discoveryKey = peerUUID(current->key);
    shown.deviceName = IPadModelDB::shortName(current->service.model);
    shown.code = prompt.code;
    shown.expiresAt = prompt.expires;
    shown.isConfirmedOnMac = confirmed;
    // Holds the transport while the callback runs, which may drop another owner's reference.
    auto self = shared_from_this();
    call(onManualEvent, *manualAttempt, ManualConnectionEvent::prompt(std::move(shown)));
}

// Only sends the Mac's Hello and starts the wait; the session itself begins in handleFrame, when
// the iPad's Hello arrives. Both the permission to connect and the stored trust are checked anew,
// since either may have changed during the handshake.
void WiFiTransport::beginSession(const std::shared_ptr<WirelessLink>& ready,
                                 const std::shared_ptr<LinkContext>& context) {
    if (!ready || link != ready) return;
    auto self = shared_from_this();
    const BluetoothTrustKey key = context->device.key;
    if (!mayConnect(key)) return ready->cancel();
    const bool trusted =
        onBluetooth([&](WiFiBluetoothPort& side) { return side.trustedPeer(key).has_value(); });
    if (!trusted) return ready->cancel();  // a ready link without stored trust is not used
    // From here linkEnded no longer counts an end as silent, so it will not fall back to the
    // service link.
    context->handshakePending = false;
    if (!context->pair) {
        // Nanoseconds to milliseconds: 85,000,000 ns since the start logs as 85.0.
        const double milliseconds =
            static_cast<double>(dispatchNow().uptimeNanoseconds - context->startNs) / 1'000'000.0;
        log_.notice("wifi_resume_ms=%f peer_fallback=%s", milliseconds,
                    context->device.peerToPeer ? "true" : "false");
    }
    const Hello::Encoded hello = macHello().encode();
    ready->send(static_cast<std::uint8_t>(FrameType::hello), ByteView(hello.data(), hello.size()),
                WirelessLink::Lane::reliable);
    std::weak_ptr<WiFiTransport> weakSelf = self;
    std::weak_ptr<WirelessLink> weakLink = ready;
    // The timer holds weak references and compares the link again, so a late firing neither
    // prolongs a finished link nor cuts a newer one or a running session.
    main_->asyncAfter(dispatchNow() + helloWaitSeconds, [weakSelf, weakLink] {
        auto transport = weakSelf.lock();
        auto waiting = weakLink.lock();
        if (!transport || !waiting || transport->link != waiting || transport->session) return;
        if (transport->bluetooth->connectedTrustKey()) return;  // Bluetooth carries the iPad: leave it
        waiting->cancel();
    });
}

void WiFiTransport::linkFrame(const std::shared_ptr<WirelessLink>& from,
                              const std::shared_ptr<LinkContext>& context, std::uint8_t type,
                              const Bytes& body, WirelessLink::Lane lane) {
    if (!from || link != from) return;
    auto self = shared_from_this();
    handleFrame(from, *context, type, body, lane);
    // Link and session are read again because handleFrame may have refused the Hello or its
    // callbacks may have ended the link. Input is confirmed only after an accepted Hello; the
    // context's input session is null when no pipeline was set.
    if (type != static_cast<std::uint8_t>(FrameType::hello) || link != from || !session) return;
    inputSession = context->input;
    if (inputSession) inputSession->confirm();
}

void WiFiTransport::handleFrame(const std::shared_ptr<WirelessLink>& from, const LinkContext& context,
                                std::uint8_t type, const Bytes& body, WirelessLink::Lane lane) {
    if (!current || !link) return;
    const bool reliable = lane == WirelessLink::Lane::reliable;
    const BluetoothTrustKey key = context.device.key;
    // While forgetting, everything but the iPad's empty revoke on the reliable lane is dropped, a
    // Hello included. That revoke closes the link.
    if (forgetting) {
        if (type == static_cast<std::uint8_t>(FrameType::revoke) && reliable && body.empty()) {
            forgetting = false;
            from->close();
        }
        return;
    }
    const auto kind = frameTypeFromRaw(type);
    if (!kind) return;
    switch (*kind) {
        case FrameType::hello: {
            // The size is checked before decoding. The default Hello only gives the condition
            // below something to read, as a failed decode is refused there anyway.
            const auto decoded = body.size() == Hello::size ? Hello::decode(body) : std::nullopt;
            const Hello hello = decoded.value_or(Hello{});
            // A bad Hello, or a second one during a session, ends the link, whereas malformed
            // events and device info are merely ignored.
            if (!reliable || session || !decoded || hello.version != Hello::protocolVersion ||
                hello.side != Side::iPad || hello.ipadW == 0 || hello.ipadH == 0 || !mayConnect(key))
                return from->cancel();
            const auto path = from->currentPath();
            family = familyOf(path);
            sessionBegan(key);
            // The attempt is cleared before its callback runs, so linkEnded cannot later report
            // the same attempt as ended.
            if (const auto attempt = std::exchange(manualAttempt, std::nullopt))
                call(onManualEvent, *attempt, ManualConnectionEvent::connected(key));
            // The empty value withdraws an issue that accessDenied may have reported through this
            // callback.
            call(onAccessIssue, std::optional<std::string>());
            ConnectedDevice device;
            device.ipadSize =
                platform::CGSize{static_cast<double>(hello.ipadW), static_cast<double>(hello.ipadH)};
            reportDeviceConnected(device);
            reportState(ConnectionState::connected(IPadModelDB::shortName(context.device.service.model)));
            std::string interfaces;
            if (path)
                for (const platform::NWInterface& interface : path->availableInterfaces) {
                    // Only interfaces of a type the path uses are listed: if en0 and en1 both
                    // pass, the log shows "en0,en1".
                    if (!path->usesInterfaceType(interface.type)) continue;
                    if (!interfaces.empty()) interfaces.append(",");
                    interfaces.append(interface.name);
                }
            log_.notice("wifi_authenticated family=%s interfaces=%s", family.c_str(), interfaces.c_str());
            return;
        }
        case FrameType::events: {
            if (!session || body.size() != EventCodec::size) return;
            const auto event = EventCodec::decode(body);
            if (!event) return;
            // Moves and finger scrolls must come on the latest lane and all other events on the
            // edge lane; an event on the wrong lane is dropped.
            const bool latest = event->type == EventType::move || event->type == EventType::fingerScroll;
            if (lane != (latest ? WirelessLink::Lane::latest : WirelessLink::Lane::edge)) return;
            if (const auto& arrival = from->lastFrameArrival()) call(onInputArrival, *event, *arrival);
            reportEvent(*event);
            return;
        }
        case FrameType::deviceInfo: {
            if (!reliable || !session) return;
            if (const auto info = platform::decodeJSONIfValid<DeviceInfo>(body)) reportDeviceInfo(*info);
            return;
        }
        case FrameType::revoke: {
            if (!reliable || !body.empty() || !session) return;
            // The iPad forgot this Mac.
            const bool removed =
                onBluetooth([&](WiFiBluetoothPort& side) { return side.removeTrustedPeer(key); });
            // False also comes back when the Bluetooth queue no longer runs, since onBluetooth
            // then answers with an empty value. In both cases the iPad gets no revoke in reply.
            if (!removed) {
                reportState(ConnectionState::error(std::string(pairingUnavailableMessage)));
                return from->cancel();
            }
            // Set before the link closes, so that linkEnded finds it and schedules no reconnect.
            cancelled = true;
            from->send(static_cast<std::uint8_t>(FrameType::revoke), {}, WirelessLink::Lane::reliable);
            from->close();
            return;
        }
        default:
            return;
    }
}

// Only names the issue, "localNetwork" for a DNS error and "firewall" for any other; the link is
// left as it is.
void WiFiTransport::accessDenied(const platform::NWError& error) {
    auto self = shared_from_this();
    const bool dns = error.domain() == platform::NWError::Domain::dns;
    call(onAccessIssue, std::optional<std::string>(dns ? "localNetwork" : "firewall"));
}

}  // namespace quillcast
