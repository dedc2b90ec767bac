// The USB transport's cable profiles: the serial hash that keys them, the lazily loaded store, and
// forgetting a paired iPad on every cable.
#include <string>

#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "platform/Crypto/SHA256.hpp"
#include "platform/Foundation/Base64.hpp"
#include "platform/Foundation/Text.hpp"

namespace quillcast {

std::optional<std::string> USBTransport::serialHash(const std::optional<Dictionary>& properties) {
    if (!properties) return std::nullopt;
    auto found = properties->find("SerialNumber");
    if (found == properties->end() || !found->second.string()) return std::nullopt;
    std::string_view serial = platform::Text::trimmingWhitespaceAndNewlines(*found->second.string());
    if (serial.empty()) return std::nullopt;
    return platform::Base64::encode(platform::SHA256::hash(viewOf(serial)));
}

USBDeviceProfiles& USBTransport::profiles() {
    if (!profiles_) profiles_ = USBDeviceProfiles::load(defaults_);
    return *profiles_;
}

const USBDeviceProfiles& USBTransport::profiles() const {
    if (!profiles_) profiles_ = USBDeviceProfiles::load(defaults_);
    return *profiles_;
}

void USBTransport::forgetTrust(const BluetoothTrustKey& key) {
    const auto keep = shared_from_this();
    USBDeviceProfiles& store = profiles();
    for (auto& [id, attachment] : attachments) {
        if (store.lookup(attachment.serialHash).trustKey == key) attachment.model.reset();
    }
    store.removeTrust(key);
    if (deviceKey == key) {
        deviceKey.reset();
        // A connected iPad gets the prepared revoke frame before the close frame; the cable is paused.
        if (userDisconnected || revocationPayload) disconnectCable(revocationPayload);
    } else if (pendingTrust && pendingTrust->first.endpoint == key.endpoint &&
               pendingTrust->first.deviceID == key.peerID) {
        const auto& [device, host] = *pendingTrust;
        auto code = USBTrust::Revocation(device, host.peerID).authenticationCode(host.sharedSecret);
        disconnectCable(Bytes(code.begin(), code.end()));
    }
    publishPhysicalAttachments();
}

}  // namespace quillcast
