// Fixed ASCII labels mixed into key derivation, MACs, nonces and associated data, used by the Mac role
// and by the simulated iPad alike. Both ends must use these exact bytes (no terminator, except the
// direction tags, whose fourth byte is a zero). Never change one: a changed label is a new protocol.
#pragma once

#include <string_view>

namespace quillcast::ProtocolLabels {

// Direct pairing key schedule and confirmations.
inline constexpr std::string_view resumeSalt = "quillcast-dp-resume-salt";          // 24 bytes
inline constexpr std::string_view handshake = "quillcast-dp-handshake";             // 22
inline constexpr std::string_view pairingCode = "quillcast-dp-pairing-code";        // 25
inline constexpr std::string_view trust = "quillcast-dp-trust";                     // 18
inline constexpr std::string_view session = "quillcast-dp-session";                 // 20
inline constexpr std::string_view resumeRequest = "quillcast-dp-resume-request";    // 27
inline constexpr std::string_view resumeResponse = "quillcast-dp-resume-response";  // 28
inline constexpr std::string_view confirmByHost = "quillcast-dp-confirm-by-host";   // 28
inline constexpr std::string_view confirmIPad = "quillcast-dp-confirm-ipad";        // 25

// Direct secure frames: associated-data label and the two nonce direction tags.
inline constexpr std::string_view secureFrame = "quillcast-dp-secure-frame";  // 25
inline constexpr std::string_view directionHostToIPad = std::string_view("WTI\0", 4);
inline constexpr std::string_view directionIPadToHost = std::string_view("ITW\0", 4);

// USB trust revocation proof.
inline constexpr std::string_view usbTrustRevoke = "quillcast-usb-trust-revoke-v1";  // 29

// Wireless handshake key derivation.
inline constexpr std::string_view wirelessComparisonCode = "qcw1-sas";           // 8
inline constexpr std::string_view wirelessClient = "qcw1-client";                // 11
inline constexpr std::string_view wirelessServer = "qcw1-server";                // 11
inline constexpr std::string_view wirelessTrust = "qcw1-trust";                  // 10
inline constexpr std::string_view wirelessClientFinish = "qcw1-client-finish";  // 18
inline constexpr std::string_view wirelessServerFinish = "qcw1-server-finish";  // 18
inline constexpr std::string_view wirelessCancel = "qcw1-cancel";                // 11

}  // namespace quillcast::ProtocolLabels
