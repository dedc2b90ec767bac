// The 102-byte pairing request (host) or response (iPad) of the direct pairing handshake over
// Bluetooth. Both roles build, parse and hash it here; a plain value, safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/Foundation/Bytes.hpp"
#include "shared/DirectPairingMode.hpp"

namespace quillcast {

struct DirectPairingMessage {
    static constexpr std::array<std::uint8_t, 4> magic{'Q', 'C', 'P', '1'};
    static constexpr std::uint8_t version = 1;
    static constexpr size_t byteCount = 102;
    // Everything but `authentication`: what the transcript hash and the resume proofs cover.
    static constexpr size_t transcriptByteCount = 70;

    using PeerID = std::array<std::uint8_t, 16>;
    using PublicKey = std::array<std::uint8_t, 32>;
    using Nonce = std::array<std::uint8_t, 16>;
    using Authentication = std::array<std::uint8_t, 32>;
    using TranscriptForm = std::array<std::uint8_t, transcriptByteCount>;
    using Encoded = std::array<std::uint8_t, byteCount>;

    DirectPairingMode mode;
    PeerID peerID;              // the sender's own identifier
    PublicKey ephemeralPublic;  // raw X25519 public key of the sender's attempt
    Nonce nonce;
    Authentication authentication;  // zeros in pair mode; the resume proof in resume mode
    // Set by the host on a resume request of a user-started connection attempt. Only a resume
    // message carries it on the wire; a pair message is written without it.
    bool manualTakeover = false;

    // REQUIRES: 16, 32, 16 and 32 bytes; another length is a caller fault and aborts.
    DirectPairingMessage(DirectPairingMode mode, ByteView peerID, ByteView ephemeralPublic, ByteView nonce,
                         ByteView authentication);

    // Nothing unless the input is exactly 102 bytes with the magic, version 1 and flags 0x00, 0x01
    // or 0x03.
    static std::optional<DirectPairingMessage> parse(ByteView bytes);

    // The first 70 bytes of the encoded form.
    TranscriptForm transcriptForm() const;
    // The transcript form followed by `authentication`.
    Encoded encoded() const;

    friend bool operator==(const DirectPairingMessage&, const DirectPairingMessage&) = default;
};

}  // namespace quillcast
