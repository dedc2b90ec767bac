// ChaCha20-Poly1305 (RFC 8439) over OpenSSL, shaped like the platform's `ChaChaPoly`: 32-byte key,
// 12-byte nonce, 16-byte tag, ciphertext as long as the plaintext. Sealed boxes are detached (nonce,
// ciphertext and tag apart), since our wire formats rebuild the nonce from a counter and never carry
// it. `sealInto`/`openInto` work on the caller's buffers (in place when they alias); the static
// functions are thread-safe. A record that seals or opens many messages under one key holds a
// `SealingKey` or `OpeningKey` instead: the key bound to one cipher context, set up once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/Crypto/SymmetricKey.hpp"
#include "platform/Foundation/Bytes.hpp"

struct evp_cipher_ctx_st;  // OpenSSL's EVP_CIPHER_CTX; only ChaChaPoly.cpp looks inside

namespace quillcast::platform {

class ChaChaPoly {
  public:
    static constexpr std::size_t keyByteCount = 32;
    static constexpr std::size_t nonceByteCount = 12;
    static constexpr std::size_t tagByteCount = 16;
    using Tag = std::array<std::uint8_t, tagByteCount>;

    class Nonce {
      public:
        // Throws CryptoError incorrectParameterSize unless the input is 12 bytes.
        explicit Nonce(ByteView bytes);
        const std::array<std::uint8_t, nonceByteCount>& bytes() const { return bytes_; }
        friend bool operator==(const Nonce&, const Nonce&) = default;

      private:
        std::array<std::uint8_t, nonceByteCount> bytes_;
    };

    struct SealedBox {
        // Throws CryptoError incorrectParameterSize unless the tag is 16 bytes.
        SealedBox(Nonce nonce, ByteView ciphertext, ByteView tag);
        Nonce nonce;
        Bytes ciphertext;
        Tag tag;
    };

    // Throws CryptoError incorrectKeySize for a key that is not 32 bytes.
    static SealedBox seal(ByteView message, const SymmetricKey& key, const Nonce& nonce,
                          ByteView authenticatedData = {});
    // The plaintext; throws CryptoError authenticationFailure when the tag does not verify for this
    // key, nonce, ciphertext and authenticated data, incorrectKeySize for a wrong key length.
    static Bytes open(const SealedBox& box, const SymmetricKey& key, ByteView authenticatedData = {});

    // Encrypts `message` into `ciphertext` and returns the tag.
    // REQUIRES: ciphertext.size() == message.size(); the two are the same buffer or do not overlap.
    static Tag sealInto(ByteView message, std::span<std::uint8_t> ciphertext, const SymmetricKey& key,
                        const Nonce& nonce, ByteView authenticatedData);
    // Decrypts `ciphertext` into `plaintext`. On any failure `plaintext` is wiped and CryptoError is
    // thrown: incorrectParameterSize for a tag that is not 16 bytes, authenticationFailure,
    // incorrectKeySize. REQUIRES: as for sealInto.
    static void openInto(ByteView ciphertext, ByteView tag, std::span<std::uint8_t> plaintext,
                         const SymmetricKey& key, const Nonce& nonce, ByteView authenticatedData);

    // A 32-byte key bound to one OpenSSL cipher context for one direction, so sealing or opening costs
    // no context setup and no allocation per message. The context keeps its own copy of the key, freed
    // with its owner; OpenSSL clears the cipher state when it frees the context. Move-only (a copy would let
    // two owners seal under one key and nonce); a moved-from key may only be destroyed or assigned to. Not
    // synchronised: one owner, on one queue.
    class BoundKey {
      public:
        BoundKey(BoundKey&& other) noexcept;
        BoundKey& operator=(BoundKey&& other) noexcept;
        BoundKey(const BoundKey&) = delete;
        BoundKey& operator=(const BoundKey&) = delete;
        ~BoundKey();

      protected:
        // Throws CryptoError incorrectKeySize for a key that is not 32 bytes.
        BoundKey(const SymmetricKey& key, bool encrypt);
        evp_cipher_ctx_st* context() const;

      private:
        evp_cipher_ctx_st* context_ = nullptr;
    };

    class SealingKey : public BoundKey {
      public:
        explicit SealingKey(const SymmetricKey& key) : BoundKey(key, true) {}
        // As sealInto, under this key.
        Tag seal(ByteView message, std::span<std::uint8_t> ciphertext, const Nonce& nonce,
                 ByteView authenticatedData);
    };

    class OpeningKey : public BoundKey {
      public:
        explicit OpeningKey(const SymmetricKey& key) : BoundKey(key, false) {}
        // As openInto, under this key: on any failure `plaintext` is wiped and CryptoError is thrown.
        void open(ByteView ciphertext, ByteView tag, std::span<std::uint8_t> plaintext, const Nonce& nonce,
                  ByteView authenticatedData);
    };
};

}  // namespace quillcast::platform
