// Errors that Bluetooth callbacks carry: a domain (the central's own errors or the peer's ATT protocol
// errors), a code within it and a description for the user. ATT codes are the Bluetooth Core
// specification's attribute protocol error codes. A value type; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillcast::platform {

inline constexpr std::string_view CBErrorDomain = "CBErrorDomain";
inline constexpr std::string_view CBATTErrorDomain = "CBATTErrorDomain";

// The central's own failures.
enum class CBErrorCode : std::int64_t {
    unknown = 0,
    connectionTimeout = 6,
    peripheralDisconnected = 7,
    connectionFailed = 10,
    peerRemovedPairingInformation = 14,
    encryptionTimedOut = 15,
    tooManyLEPairedDevices = 16,
};

// Attribute protocol errors reported by the peer.
enum class CBATTErrorCode : std::int64_t {
    invalidHandle = 0x01,
    readNotPermitted = 0x02,
    writeNotPermitted = 0x03,
    invalidPdu = 0x04,
    insufficientAuthentication = 0x05,
    requestNotSupported = 0x06,
    insufficientAuthorization = 0x08,
    attributeNotFound = 0x0A,
    insufficientEncryptionKeySize = 0x0C,
    invalidAttributeValueLength = 0x0D,
    unlikelyError = 0x0E,
    insufficientEncryption = 0x0F,
    insufficientResources = 0x11,
};

struct CBError {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;

    // An error of the central's domain, with the code's own description unless one is given.
    static CBError central(CBErrorCode code, std::string description = {});
    // An ATT error with any code (peers may send codes this list does not name).
    static CBError att(std::int64_t code, std::string description = {});
    static CBError att(CBATTErrorCode code, std::string description = {}) {
        return att(static_cast<std::int64_t>(code), std::move(description));
    }

    bool isATT(CBATTErrorCode attCode) const {
        return domain == CBATTErrorDomain && code == static_cast<std::int64_t>(attCode);
    }

    friend bool operator==(const CBError&, const CBError&) = default;
};

}  // namespace quillcast::platform
