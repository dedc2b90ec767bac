// JSON forms (compact, keys sorted on writing, any order on reading):
//   Device: {"committed": bool, "deviceID": b64, "endpoint": "production"|"lab", "model": string,
//            "nonce": b64, "signingPublicKey": b64, "version": int, "wake": 0...4294967295}
//   Host:   {"hostName": string, "hostPlatform": string, "nonce": b64, "peerID": b64,
//            "sharedSecret": b64, "signingPublicKey": b64, "version": int}
// Revoke message: label (29 bytes) | endpoint raw text | deviceID | hostID | nonce.
#include "shared/USBTrust.hpp"

#include <cmath>
#include <utility>

#include "platform/Crypto/SecureBytes.hpp"
#include "platform/Crypto/SymmetricKey.hpp"
#include "platform/Foundation/Base64.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Precondition.hpp"
#include "shared/ByteCoding.hpp"
#include "shared/IPadModelDB.hpp"
#include "shared/PeerDisplayName.hpp"
#include "shared/ProtocolLabels.hpp"

namespace quillcast {

using platform::JSON;
using platform::JSONDecoder;
using platform::JSONEncoder;

namespace {

// Moves the secret into SecureBytes and wipes the ordinary buffer it was decoded into, so that
// copy does not linger in freed memory.
platform::SecureBytes decodeSecret(const JSONDecoder& d, std::string_view key) {
    Bytes bytes = d.require<Bytes>(key);
    platform::SecureBytes secret(bytes);
    platform::secureWipe(bytes);
    return secret;
}

// Gives an empty text for the iPad side, which Host::isValid takes to mean that no answer can be
// valid.
std::string_view platformText(Side side) {
    switch (side) {
        case Side::mac:
            return "mac";
        case Side::windows:
            return "windows";
        case Side::iPad:
            break;
    }
    return {};
}

}  // namespace

std::int64_t USBTrust::milliseconds(double seconds) {
    QC_PRECONDITION(std::isfinite(seconds), "USBTrust::milliseconds: the time must be finite");
    // Floor rounds towards minus infinity where a plain cast would round towards zero: -0.0005 s
    // becomes -0.5 and then -1, not 0, while 1.2345 s becomes 1234.
    const double value = std::floor(seconds * 1000);
    // [-2^63, 2^63): both bounds are exact doubles.
    QC_PRECONDITION(value >= -0x1p63 && value < 0x1p63, "USBTrust::milliseconds: the time does not fit");
    // Converting a double outside the 64-bit range is undefined behaviour, so the range check has
    // to come before this cast.
    return static_cast<std::int64_t>(value);
}

// --- Device --------------------------------------------------------------------------------------------

USBTrust::Device::Device(BluetoothEndpoint endpoint, Bytes deviceID, Bytes signingPublicKey, Bytes nonce,
                         std::string model, std::uint32_t wake, bool committed)
    : endpoint(endpoint),
      deviceID(std::move(deviceID)),
      signingPublicKey(std::move(signingPublicKey)),
      nonce(std::move(nonce)),
      model(std::move(model)),
      wake(wake),
      committed(committed) {}

// Only the version and the flag are set; ids, key, nonce, model and wake are carried over.
// Host::isValid refuses a committed device, so a host's answer has to be checked against the
// record as it was before this call.
USBTrust::Device USBTrust::Device::markedCommitted() const {
    Device copy = *this;
    copy.version = currentVersion;
    copy.committed = true;
    return copy;
}

bool USBTrust::Device::isValid() const {
    // The endpoint, the wake value and the committed flag play no part here, so a committed record
    // can be valid too. The plain name "iPad" is accepted beside the identifiers that IPadModelDB
    // recognizes.
    return version == currentVersion && deviceID.size() == idByteCount &&
           signingPublicKey.size() == signingKeyByteCount && nonce.size() == nonceByteCount &&
           (model == "iPad" || IPadModelDB::isModelIdentifier(model)) &&
           PeerDisplayName::isValid(model, maximumModelByteCount);
}

// Decoding checks only that each key is present with the right type. Lengths, model and version
// are left to isValid, so a record of another version still decodes and is refused there.
USBTrust::Device USBTrust::Device::fromJSON(const JSONDecoder& d) {
    Device device;
    device.version = d.require<std::int64_t>("version");
    device.endpoint = d.require<BluetoothEndpoint>("endpoint");
    device.deviceID = d.require<Bytes>("deviceID");
    device.signingPublicKey = d.require<Bytes>("signingPublicKey");
    device.nonce = d.require<Bytes>("nonce");
    device.model = d.require<std::string>("model");
    device.wake = d.require<std::uint32_t>("wake");
    device.committed = d.require<bool>("committed");
    return device;
}

// Writes the fields as they are, without calling isValid; the key names must match those that
// fromJSON requires.
JSON USBTrust::Device::toJSON() const {
    return JSONEncoder()
        .set("version", version)
        .set("endpoint", endpoint)
        .set("deviceID", deviceID)
        .set("signingPublicKey", signingPublicKey)
        .set("nonce", nonce)
        .set("model", model)
        .set("wake", wake)
        .set("committed", committed)
        .take();
}

// --- Host ----------------------------------------------------------------------------------------------

USBTrust::Host::Host(Bytes peerID, Bytes signingPublicKey, platform::SecureBytes sharedSecret, Bytes nonce,
                     std::string hostName, std::string hostPlatform)
    : peerID(std::move(peerID)),
      signingPublicKey(std::move(signingPublicKey)),
      sharedSecret(std::move(sharedSecret)),
      nonce(std::move(nonce)),
      hostName(std::move(hostName)),
      hostPlatform(std::move(hostPlatform)) {}

bool USBTrust::Host::isValid(const Device& device, Side side) const {
    if (version != currentVersion || !device.isValid() || device.committed) return false;
    // The echoed nonce ties the answer to this one device record; an answer made for a record with
    // a different nonce fails here.
    if (nonce != device.nonce) return false;
    if (peerID.size() != idByteCount || signingPublicKey.size() != signingKeyByteCount ||
        sharedSecret.size() != sharedSecretByteCount)
        return false;
    if (!PeerDisplayName::isValid(hostName, maximumHostNameByteCount)) return false;
    const std::string_view expected = platformText(side);
    // The test for an empty text is needed: without it, an empty hostPlatform would equal the
    // empty text of the iPad side and pass.
    return !expected.empty() && hostPlatform == expected;
}

// As for the device, this checks presence and types only; the result must pass isValid against the
// device record it answers before its fields are used.
USBTrust::Host USBTrust::Host::fromJSON(const JSONDecoder& d) {
    Host host;
    host.version = d.require<std::int64_t>("version");
    host.peerID = d.require<Bytes>("peerID");
    host.signingPublicKey = d.require<Bytes>("signingPublicKey");
    host.sharedSecret = decodeSecret(d, "sharedSecret");
    host.nonce = d.require<Bytes>("nonce");
    host.hostName = d.require<std::string>("hostName");
    host.hostPlatform = d.require<std::string>("hostPlatform");
    return host;
}

JSON USBTrust::Host::toJSON() const {
    // The returned JSON contains the shared secret as base64 text, so whoever receives it must
    // treat the whole value as secret. The secret is encoded explicitly here, while the other byte
    // fields go to the encoder directly.
    return JSONEncoder()
        .set("version", version)
        .set("peerID", peerID)
        .set("signingPublicKey", signingPublicKey)
        .set("sharedSecret", platform::Base64::encode(sharedSecret))
        .set("nonce", nonce)
        .set("hostName", hostName)
        .set("hostPlatform", hostPlatform)
        .take();
}

// --- Revocation ----------------------------------------------------------------------------------------

USBTrust::Revocation::Revocation(const Device& device, ByteView hostPeerID)
    : deviceID(device.deviceID), hostID(hostPeerID.begin(), hostPeerID.end()) {
    // The order of these writes is part of the proof: both ends must build identical bytes. There
    // are no separators or length prefixes, and with a valid device and host id only the endpoint
    // text varies in length: 29 + 10 + 16 + 16 + 16 = 87 bytes for "production". Lengths are not
    // checked here, so the device and the host id should be validated first.
    ByteWriter w(message);
    w.writeBytes(viewOf(ProtocolLabels::usbTrustRevoke));
    w.writeBytes(viewOf(rawValue(device.endpoint)));
    w.writeBytes(device.deviceID);
    w.writeBytes(hostPeerID);
    w.writeBytes(device.nonce);
}

USBTrust::AuthenticationCode USBTrust::Revocation::authenticationCode(ByteView sharedSecret) const {
    // The code covers the message built by the constructor; changing deviceID or hostID afterwards
    // does not alter it. The secret is passed in for each call and is not kept in the Revocation.
    return platform::HMAC<platform::SHA256>::authenticationCode(message,
                                                                platform::SymmetricKey(sharedSecret));
}

// Use this to check a received code instead of comparing it with the result of authenticationCode,
// since an ordinary comparison may stop at the first differing byte and so reveal through its
// timing how much matched.
bool USBTrust::Revocation::isValidAuthenticationCode(ByteView code, ByteView sharedSecret) const {
    return platform::HMAC<platform::SHA256>::isValidAuthenticationCode(code, message,
                                                                       platform::SymmetricKey(sharedSecret));
}

}  // namespace quillcast
