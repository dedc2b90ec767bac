/*
 * Builds Bluetooth errors in two domains, filling in a default description when the caller gives
 * none. The domain matters as much as the code: 6 is connectionTimeout in the central's domain but
 * requestNotSupported in the ATT one.
 */
#include "platform/CoreBluetooth/CBError.hpp"

namespace quillcast::platform {

namespace {

std::string centralDescription(CBErrorCode code) {
    switch (code) {
        case CBErrorCode::connectionTimeout:
            return "The Bluetooth connection timed out.";
        case CBErrorCode::peripheralDisconnected:
            return "The Bluetooth device disconnected.";
        case CBErrorCode::connectionFailed:
            return "The Bluetooth connection failed.";
        case CBErrorCode::peerRemovedPairingInformation:
            return "The Bluetooth device removed its pairing information.";
        case CBErrorCode::encryptionTimedOut:
            return "Encrypting the Bluetooth connection timed out.";
        case CBErrorCode::tooManyLEPairedDevices:
            return "Too many Bluetooth devices are paired.";
        // Leaves the switch for the general text below, as does a value outside the enumeration.
        case CBErrorCode::unknown:
            break;
    }
    return "An unknown Bluetooth error occurred.";
}

std::string attDescription(std::int64_t code) {
    // The cast is well defined for any code because the enumeration has a fixed underlying type;
    // unlisted values reach the default.
    switch (static_cast<CBATTErrorCode>(code)) {
        case CBATTErrorCode::writeNotPermitted:
            return "Writing is not permitted.";
        case CBATTErrorCode::requestNotSupported:
            return "The request is not supported.";
        case CBATTErrorCode::invalidAttributeValueLength:
            return "The value's length is invalid.";
        case CBATTErrorCode::insufficientEncryption:
            return "Encryption is insufficient.";
        case CBATTErrorCode::insufficientResources:
            return "Resources are insufficient.";
        default:
            break;
    }
    // Keeps the number in the text, in decimal: unlikelyError (0x0E) reads as "attribute error
    // 14."
    return "The Bluetooth device reported attribute error " + std::to_string(code) + ".";
}

}  // namespace

CBError CBError::central(CBErrorCode code, std::string description) {
    if (description.empty()) description = centralDescription(code);
    return CBError{std::string(CBErrorDomain), static_cast<std::int64_t>(code), std::move(description)};
}

// The code is stored as given, so one without an enumerator survives unchanged.
CBError CBError::att(std::int64_t code, std::string description) {
    if (description.empty()) description = attDescription(code);
    return CBError{std::string(CBATTErrorDomain), code, std::move(description)};
}

}  // namespace quillcast::platform
