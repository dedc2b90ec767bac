/*
 * Builds X25519 keys from raw bytes and derives shared secrets with OpenSSL. A private key
 * prepares its OpenSSL key and public key at construction, so an agreement only reads them and
 * sets up a temporary peer key and context. Wrong lengths end as incorrectKeySize, a refused peer
 * or derivation as keyAgreementFailed.
 */
#include "platform/Crypto/Curve25519KeyAgreement.hpp"

#include "platform/Crypto/OpenSSLSupport.hpp"
#include "platform/Crypto/SymmetricKey.hpp"

namespace quillcast::platform::Curve25519::KeyAgreement {

namespace {

using Kind = CryptoError::Kind;

std::shared_ptr<EVP_PKEY> makePrivateKey(ByteView raw) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, raw.data(), raw.size());
    if (key == nullptr) openssl::fail(Kind::incorrectKeySize);
    // Copies of a private key share this one OpenSSL key, which is freed with the last of them.
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

PublicKey publicKeyOf(EVP_PKEY* key) {
    PublicKey::Raw raw{};
    size_t length = raw.size();
    openssl::check(EVP_PKEY_get_raw_public_key(key, raw.data(), &length));
    // `length` goes in as the room available and comes back as the bytes written.
    if (length != raw.size()) openssl::fail();
    return PublicKey(raw);
}

ByteView checkedSize(ByteView raw, std::size_t size) {
    if (raw.size() != size) throw CryptoError(Kind::incorrectKeySize);
    return raw;
}

}  // namespace

PublicKey::PublicKey(ByteView rawRepresentation) {
    checkedSize(rawRepresentation, byteCount);
    std::copy(rawRepresentation.begin(), rawRepresentation.end(), raw_.begin());
}

// Each initialiser reads the member before it, so the declaration order `raw_`, `key_`,
// `publicKey_` must stay.
PrivateKey::PrivateKey(ByteView rawRepresentation)
    : raw_(checkedSize(rawRepresentation, byteCount)), key_(makePrivateKey(raw_)), publicKey_(publicKeyOf(key_.get())) {}

PrivateKey PrivateKey::generate(SecRandom& random) {
    SecureBytes seed(byteCount);
    fillRandom(random, seed.mutableView());
    return PrivateKey(seed);
}

SecureBytes PrivateKey::sharedSecretFromKeyAgreement(const PublicKey& peer) const {
    const auto& peerRaw = peer.rawRepresentation();
    openssl::Owned<EVP_PKEY> peerKey(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peerRaw.data(), peerRaw.size()));
    if (!peerKey) openssl::fail(Kind::keyAgreementFailed);
    openssl::Owned<EVP_PKEY_CTX> ctx(openssl::checked(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr)));
    openssl::check(EVP_PKEY_derive_init(ctx.get()));
    openssl::check(EVP_PKEY_derive_set_peer(ctx.get(), peerKey.get()), Kind::keyAgreementFailed);
    SecureBytes secret(byteCount);
    size_t length = secret.size();
    // OpenSSL itself fails the derivation when the output is all zero; the check below keeps that
    // promise whatever the library version does.
    openssl::check(EVP_PKEY_derive(ctx.get(), secret.data(), &length), Kind::keyAgreementFailed);
    // An all-zero secret would not depend on our private key, so anyone could know it.
    if (length != byteCount || isAllZero(secret)) throw CryptoError(Kind::keyAgreementFailed);
    return secret;
}

}  // namespace quillcast::platform::Curve25519::KeyAgreement
