// USB trust provisioning, the Mac's side: the iPad on the cable offers its identity in a usbTrust
// record, the Mac answers with the host record the coordinator builds (makeTrust), and the iPad's
// confirmation, the offer repeated with committed set, lets the coordinator store the trust
// (commitTrust). The cable's iPad then has its wireless key (deviceKey), the revoke code a later
// disconnect sends (revocationPayload) and a profile holding its key. An exchange runs only on a channel
// whose Hello was taken and whose iPad has no key yet; it lasts as long as the channel. Nothing here
// sends anything but the answer, reports a state or logs: the records carry the shared secret.
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "platform/Crypto/SecureBytes.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "shared/IPadModelDB.hpp"

namespace quillcast {

void USBTransport::handleTrust(const Bytes& payload) {
    if (helloTimeoutTimer || deviceKey) return;
    auto record = platform::decodeJSONIfValid<USBTrust::Device>(payload);
    if (!record || !record->isValid()) return;
    if (pendingTrust) {
        commitPendingTrust(*record);
        return;
    }
    if (record->committed) return;  // a confirmation with no offer answered
    auto make = makeTrust;          // the callback may replace itself or release the transport
    if (!make) return;
    const auto keep = shared_from_this();
    const auto offered = channel;
    auto host = make(*record);
    // An answer belongs to the channel that carried the offer; the callback may have closed it.
    if (!offered || channel != offered) return;
    if (!host || !host->isValid(*record, Side::mac)) return;
    Bytes json;
    try {
        json = platform::encodeJSON(*host);
    } catch (const platform::JSONEncodingError&) {
        return;
    }
    pendingTrust.emplace(std::move(*record), std::move(*host));
    sendFrame(FrameType::usbTrust, json);
    platform::secureWipe(json);
}

void USBTransport::commitPendingTrust(const USBTrust::Device& confirmation) {
    if (!(confirmation == pendingTrust->first.markedCommitted())) return;  // keeps the exchange waiting
    auto [offer, host] = std::move(*pendingTrust);
    pendingTrust.reset();
    auto commit = commitTrust;
    if (!commit) return;
    const auto keep = shared_from_this();
    const auto exchanged = channel;
    if (!commit(confirmation, host)) return;
    // The callback may have closed the channel or stopped the transport: the key and code belong to
    // the channel that carried the exchange.
    if (!connectingDeviceID || !exchanged || channel != exchanged) return;

    deviceKey = BluetoothTrustKey{confirmation.endpoint, confirmation.deviceID};
    const auto code = USBTrust::Revocation(offer, host.peerID).authenticationCode(host.sharedSecret);
    revocationPayload = Bytes(code.begin(), code.end());
    std::optional<std::string> hash;
    std::string name;
    if (auto attachment = attachments.find(*connectingDeviceID); attachment != attachments.end()) {
        name =
            attachment->second.model ? *attachment->second.model : IPadModelDB::shortName(confirmation.model);
        attachment->second.model = name;
        hash = attachment->second.serialHash;
    } else {
        name = IPadModelDB::shortName(confirmation.model);
    }
    profiles().record(hash, name, deviceKey);
}

}  // namespace quillcast
