/*
 * Builds the host's signing identity from a caller's id and a private key that is read from the
 * keychain or drawn at random. Loading tries the stored key first and generates and writes one
 * only when none is found. Both paths end in the same constructor, which checks the id before it
 * parses the key.
 */
#include "shared/WirelessIdentity.hpp"

#include <algorithm>
#include <ostream>

#include "shared/AppleKeychainStore.hpp"
#include "shared/WirelessError.hpp"

namespace quillcast {

namespace {

// The size check must precede the copy, which would otherwise overrun or part-fill the fixed
// array.
WirelessIdentity::ID checkedID(ByteView id) {
    if (id.size() != WirelessIdentity::idByteCount)
        throw WirelessError(WirelessError::Kind::invalidHandshake);
    WirelessIdentity::ID out;
    std::copy(id.begin(), id.end(), out.begin());
    return out;
}

constexpr size_t rawKeyByteCount = platform::Curve25519::Signing::PrivateKey::byteCount;

}  // namespace

WirelessIdentity::WirelessIdentity(ByteView id, ByteView rawPrivateKey)
    : id_(checkedID(id)), key_(rawPrivateKey) {}

WirelessIdentity WirelessIdentity::generate(ByteView id, const AppleKeychainStore& store) {
    return WirelessIdentity(id, store.randomBytes(rawKeyByteCount));
}

WirelessIdentity WirelessIdentity::load(ByteView id, const std::string& service,
                                        const AppleKeychainStore& store) {
    const std::string account(keychainAccount);
    // Only the key is stored, so the id comes from the caller on each load.
    if (auto stored = store.read(service, account)) return WirelessIdentity(id, *stored);
    WirelessIdentity identity = generate(id, store);
    store.write(identity.key().rawRepresentation(), service, account);
    return identity;
}

std::ostream& operator<<(std::ostream& out, const WirelessIdentity& identity) {
    return out << "WirelessIdentity{id: " << hexString(identity.id())
               << ", publicKey: " << hexString(identity.publicKey()) << "}";
}

}  // namespace quillcast
