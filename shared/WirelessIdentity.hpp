// This host's long-lived signing identity on the Wi-Fi link: its 16-byte id and an Ed25519 private key,
// made once per host and endpoint and kept in the keychain. An immutable value, safe from any thread;
// `load` and `generate` touch the keychain store and the random source synchronously.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/Crypto/Curve25519Signing.hpp"
#include "platform/Foundation/Bytes.hpp"

namespace quillcast {

class AppleKeychainStore;

class WirelessIdentity {
  public:
    static constexpr size_t idByteCount = 16;
    using ID = std::array<std::uint8_t, idByteCount>;
    using PublicKey = platform::Curve25519::Signing::PublicKey::Raw;

    // The keychain item: service servicePrefix + the endpoint name ("production" or "lab"), this account.
    static constexpr std::string_view servicePrefix = "com.quillcast.mac.wifi.";
    static constexpr std::string_view keychainAccount = "wireless-ed25519-v1";

    // Throws WirelessError invalidHandshake when the id is not 16 bytes, CryptoError incorrectKeySize
    // when the raw key (the 32-byte Ed25519 seed) has another length.
    WirelessIdentity(ByteView id, ByteView rawPrivateKey);

    // A new identity from 32 bytes of the store's random source; its errors pass through.
    static WirelessIdentity generate(ByteView id, const AppleKeychainStore& store);
    // The identity kept under `service` and keychainAccount. A stored key that is not a valid key throws
    // its error and no new key is made; when there is none, a new one is made and written back (a
    // failed write throws and gives no identity). Keychain and random errors pass through.
    static WirelessIdentity load(ByteView id, const std::string& service, const AppleKeychainStore& store);

    const ID& id() const { return id_; }
    const platform::Curve25519::Signing::PrivateKey& key() const { return key_; }
    // The key's 32-byte raw public form.
    const PublicKey& publicKey() const { return key_.publicKey().rawRepresentation(); }

  private:
    ID id_;
    platform::Curve25519::Signing::PrivateKey key_;
};

// The id and the public key, never the private key.
std::ostream& operator<<(std::ostream& out, const WirelessIdentity& identity);

}  // namespace quillcast
