// The records by which a cabled iPad and the host exchange identities for later wireless trust: the
// iPad's `Device` (its ids, signing key, a fresh nonce, model and wake value), the host's `Host` answer
// (its peer id, signing key, a shared secret and the echoed nonce) and the host's `Revocation` proof,
// an HMAC under the shared secret. Both records travel as compact JSON in usbTrust frames, byte fields
// as padded base64. Plain values and pure functions, safe on any thread; nothing here logs or stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Crypto/HMAC.hpp"
#include "platform/Crypto/SHA256.hpp"
#include "platform/Crypto/SecureBytes.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/JSONCodingFwd.hpp"
#include "shared/BluetoothEndpoint.hpp"
#include "shared/Side.hpp"

namespace quillcast {

struct USBTrust {
    USBTrust() = delete;

    static constexpr std::int64_t currentVersion = 1;
    static constexpr std::size_t digestByteCount = platform::SHA256::byteCount;
    static constexpr std::size_t idByteCount = 16;  // device id, host peer id
    static constexpr std::size_t signingKeyByteCount = 32;
    static constexpr std::size_t nonceByteCount = 16;
    static constexpr std::size_t sharedSecretByteCount = 32;
    static constexpr std::size_t maximumModelByteCount = 64;
    static constexpr std::size_t maximumHostNameByteCount = 255;

    using AuthenticationCode = platform::HMAC<platform::SHA256>::AuthenticationCode;

    // Whole milliseconds of `seconds`, rounded down. REQUIRES: finite, and the result fits 64 bits.
    static std::int64_t milliseconds(double seconds);

    struct Device {
        std::int64_t version = currentVersion;
        BluetoothEndpoint endpoint = BluetoothEndpoint::production;
        Bytes deviceID;
        Bytes signingPublicKey;  // the iPad's public signing key
        Bytes nonce;
        std::string model;  // "iPad" or a model identifier
        std::uint32_t wake = 0;
        bool committed = false;  // a host answers only a record with false

        Device() = default;
        // A record of the current version.
        Device(BluetoothEndpoint endpoint, Bytes deviceID, Bytes signingPublicKey, Bytes nonce,
               std::string model, std::uint32_t wake, bool committed);

        // A copy of the current version with committed set: what the iPad sends back to commit.
        Device markedCommitted() const;
        // Version 1, a 16-byte device id, a 32-byte key, a 16-byte nonce, a model of "iPad" or a model
        // identifier in at most 64 UTF-8 bytes, free of control and format characters.
        bool isValid() const;

        // Every key is required; unknown keys are ignored. Throws JSONDecodingError.
        static Device fromJSON(const platform::JSONDecoder& d);
        platform::JSON toJSON() const;

        friend bool operator==(const Device&, const Device&) = default;
    };

    struct Host {
        std::int64_t version = currentVersion;
        Bytes peerID;
        Bytes signingPublicKey;  // the host's public Ed25519 key (the Mac's wireless identity)
        platform::SecureBytes sharedSecret;
        Bytes nonce;  // the device's nonce, echoed
        std::string hostName;
        std::string hostPlatform;  // "mac" or "windows"

        Host() = default;
        // A record of the current version.
        Host(Bytes peerID, Bytes signingPublicKey, platform::SecureBytes sharedSecret, Bytes nonce,
             std::string hostName, std::string hostPlatform);

        // Whether this record may answer `device` from a host of `side`: both of the current version,
        // the device valid and not yet committed, the nonce echoed exactly, a 16-byte peer id, a 32-byte
        // key and secret, a host name that is well-formed UTF-8, not blank, at most 255 bytes and free
        // of control and format characters, and the platform text of `side` ("mac", "windows"; never
        // valid for the iPad side).
        bool isValid(const Device& device, Side side) const;

        // Every key is required; unknown keys are ignored. Throws JSONDecodingError.
        static Host fromJSON(const platform::JSONDecoder& d);
        platform::JSON toJSON() const;

        friend bool operator==(const Host&, const Host&) = default;
    };

    // The host's proof for asking the iPad to revoke this trust later.
    struct Revocation {
        Bytes deviceID;
        Bytes hostID;
        // The revoke label, the endpoint's raw text, the device id, the host id and the device's nonce:
        // 87 bytes on production and 80 on lab with the lengths a valid exchange has.
        Bytes message;

        Revocation(const Device& device, ByteView hostID);

        // HMAC-SHA256 of the message keyed with the shared secret.
        AuthenticationCode authenticationCode(ByteView sharedSecret) const;
        // True when `code` is the code of this message under the secret; constant time.
        bool isValidAuthenticationCode(ByteView code, ByteView sharedSecret) const;

        friend bool operator==(const Revocation&, const Revocation&) = default;
    };
};

}  // namespace quillcast
