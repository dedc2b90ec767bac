// The per-frame AEAD inputs of the sealed frames written out by hand (label text, direction tags,
// little-endian numbers byte by byte), so the frame tests check the sender and receiver against a
// second construction rather than against themselves.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Crypto/ChaChaPoly.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "shared/DirectSecureReceiver.hpp"
#include "shared/DirectSecureSender.hpp"

namespace quillcast {

// Moves a record's counter next to its limit, which no session reaches.
struct DirectSecureTesting {
    static void setNextSequence(DirectSecureSender& sender, std::uint64_t next) {
        sender.nextSequence_ = next;
    }
    static void setNextSequence(DirectSecureReceiver& receiver, std::uint64_t next) {
        receiver.nextSequence_ = next;
    }
};

}  // namespace quillcast

namespace quillcast::testing {

inline constexpr std::string_view hostToIPadTag{"WTI\0", 4};
inline constexpr std::string_view iPadToHostTag{"ITW\0", 4};

inline Bytes littleEndian64(std::uint64_t value) {
    Bytes out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

inline platform::ChaChaPoly::Nonce handNonce(std::string_view tag, std::uint64_t sequence) {
    Bytes nonce = bytesOf(tag);
    Bytes number = littleEndian64(sequence);
    nonce.insert(nonce.end(), number.begin(), number.end());
    return platform::ChaChaPoly::Nonce(nonce);
}

inline Bytes handAssociatedData(std::uint64_t sequence) {
    Bytes data = bytesOf("quillcast-dp-secure-frame");
    Bytes number = littleEndian64(sequence);
    data.insert(data.end(), number.begin(), number.end());
    return data;
}

// A sealed frame built straight from the cipher: sequence, ciphertext of `plaintext`, tag.
inline Bytes handSealed(const platform::SymmetricKey& key, std::string_view tag, std::uint64_t sequence,
                        ByteView plaintext) {
    auto box =
        platform::ChaChaPoly::seal(plaintext, key, handNonce(tag, sequence), handAssociatedData(sequence));
    Bytes frame = littleEndian64(sequence);
    frame.insert(frame.end(), box.ciphertext.begin(), box.ciphertext.end());
    frame.insert(frame.end(), box.tag.begin(), box.tag.end());
    return frame;
}

}  // namespace quillcast::testing
