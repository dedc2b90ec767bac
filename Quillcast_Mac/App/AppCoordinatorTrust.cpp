// Trust for the wireless transports, given over the USB cable: the iPad on the cable offers its
// identity, the coordinator answers with this Mac's local ID, Wi-Fi public key and a shared secret,
// and once both sides have confirmed it stores the iPad as a trusted Bluetooth peer (which the Wi-Fi
// link trusts too). The USB transport carries the frames and calls both steps on the main thread.
//
// The answer always carries a fresh secret. A trusted iPad's stored secret is never handed out again:
// its id is advertised and its signing public key travels in every Wi-Fi hello, so a device on the
// cable that names both proves nothing. The commit stores the new secret the iPad received in the same
// answer; a commit that fails after the iPad took it leaves that iPad to pair again.
//
// For the same reason an offer never replaces the identity of an iPad already trusted under its id:
// when the stored signing key is another one, or there is none beside a stored secret (a pairing made
// over Bluetooth), the offer is refused at the answer and again at the commit, and nothing is stored.
// Only the user's Forget makes room for a new pairing under that id.
#include <algorithm>
#include <exception>
#include <string>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Bluetooth/MacDisplayName.hpp"
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "platform/Crypto/SecureBytes.hpp"
#include "platform/Foundation/UUID.hpp"
#include "platform/Log/Logger.hpp"
#include "shared/IPadModelDB.hpp"
#include "shared/WirelessDiscovery.hpp"
#include "shared/WirelessIdentity.hpp"

namespace quillcast {

namespace {

const platform::Logger& transportLog() {
    static const platform::Logger logger("com.quillcast.mac", "transport");
    return logger;
}

constexpr std::string_view hostPlatform = "mac";

// Whether the offer may take the place of what is stored under its id: nothing, or a peer with the
// same signing key (every stored peer holds a secret, so one without a key is refused). Logs a refusal.
bool mayReplace(const std::optional<BluetoothTrustedPeer>& existing, const USBTrust::Device& offer) {
    if (!existing || existing->signingKey == offer.signingPublicKey) return true;
    transportLog().error(
        "usb wireless trust refused peer=%s reason=signing_key_mismatch: "
        "forget this iPad first to pair it anew",
        WirelessDiscovery::hexID(offer.deviceID).c_str());
    return false;
}

}  // namespace

void AppCoordinator::wireTrust() {
    auto wired = std::dynamic_pointer_cast<USBTransport>(usb_);
    if (!wired) return;
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    wired->makeTrust = [weak](const USBTrust::Device& offer) -> std::optional<USBTrust::Host> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        return self->makeTrust(offer);
    };
    wired->commitTrust = [weak](const USBTrust::Device& device, const USBTrust::Host& host) {
        auto self = weak.lock();
        return self && self->commitTrust(device, host);
    };
}

std::string AppCoordinator::wirelessIdentityService(BluetoothEndpoint endpoint) {
    std::string service(WirelessIdentity::servicePrefix);
    service.append(rawValue(endpoint));
    return service;
}

std::optional<USBTrust::Host> AppCoordinator::makeTrust(const USBTrust::Device& offer) {
    const auto keep = shared_from_this();  // the Bluetooth calls may release the last other owner
    const std::optional<Bytes> localID = bluetoothControls_->localIdentity(offer.endpoint);
    if (!localID) return std::nullopt;
    if (!mayReplace(bluetoothControls_->trustedPeer({offer.endpoint, offer.deviceID}), offer))
        return std::nullopt;
    const AppleKeychainStore keychain = keychain_ ? *keychain_ : AppleKeychainStore::live();
    try {
        const WirelessIdentity identity =
            WirelessIdentity::load(*localID, wirelessIdentityService(offer.endpoint), keychain);
        platform::SecureBytes secret = keychain.randomBytes(USBTrust::sharedSecretByteCount);
        const auto& publicKey = identity.publicKey();
        return USBTrust::Host(*localID, Bytes(publicKey.begin(), publicKey.end()), std::move(secret),
                              offer.nonce, macDisplayName(), std::string(hostPlatform));
    } catch (const std::exception&) {
        return std::nullopt;  // no identity, or no random bytes: the iPad gets no answer
    }
}

bool AppCoordinator::commitTrust(const USBTrust::Device& device, const USBTrust::Host& host) {
    const auto keep = shared_from_this();
    if (device.deviceID.size() != platform::UUID::byteCount) return false;  // the transport checked
    const BluetoothTrustKey key{device.endpoint, device.deviceID};
    const std::optional<BluetoothTrustedPeer> existing = bluetoothControls_->trustedPeer(key);
    if (!mayReplace(existing, device)) return false;  // trusted with another key since the answer

    BluetoothTrustedPeer peer;
    peer.endpoint = device.endpoint;
    peer.peerID = device.deviceID;
    if (existing) {
        peer.peripheralID = existing->peripheralID;
    } else if (const auto seen = matchBluetoothSummary(key)) {
        peer.peripheralID = seen->id.peripheralID;
    } else {
        platform::UUID::ByteArray bytes{};
        std::copy(device.deviceID.begin(), device.deviceID.end(), bytes.begin());
        peer.peripheralID = platform::UUID(bytes);
    }
    peer.name = IPadModelDB::shortName(device.model);
    peer.secret = host.sharedSecret;
    peer.requiresPairing = false;
    peer.signingKey = device.signingPublicKey;

    try {
        bluetoothControls_->saveTrustedPeer(peer);
    } catch (const std::exception&) {
        transportLog().error("usb wireless trust persistence failed");
        return false;
    }
    bluetoothControls_->observeWake(key, device.wake);
    bluetoothControls_->setUserDisconnected(false, key);
    transportLog().notice("usb wireless trust confirmed on both devices");
    return true;
}

}  // namespace quillcast
