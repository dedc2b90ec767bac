/*
 * Makes and checks Ed25519 signatures with OpenSSL. A private key is built in a chain from seed to
 * OpenSSL key to public key bytes, from which `PublicKey` makes an OpenSSL key of its own. Signing
 * throws when a step fails, while verification answers false.
 */
#include "platform/Crypto/Curve25519Signing.hpp"

#include "platform/Crypto/OpenSSLSupport.hpp"
#include "platform/Crypto/SymmetricKey.hpp"

namespace quillcast::platform::Curve25519::Signing {

namespace {

using Kind = CryptoError::Kind;

ByteView checkedSize(ByteView raw, std::size_t size) {
    if (raw.size() != size) throw CryptoError(Kind::incorrectKeySize);
    return raw;
}

std::shared_ptr<EVP_PKEY> makePrivateKey(ByteView seed) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key_ex(nullptr, "ED25519", nullptr, seed.data(), seed.size());
    if (key == nullptr) openssl::fail(Kind::incorrectKeySize);
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

PublicKey::Raw publicBytesOf(EVP_PKEY* key) {
    PublicKey::Raw raw{};
    size_t length = raw.size();
    openssl::check(EVP_PKEY_get_raw_public_key(key, raw.data(), &length));
    if (length != raw.size()) openssl::fail();
    return raw;
}

}  // namespace

PublicKey::PublicKey(ByteView rawRepresentation) {
    checkedSize(rawRepresentation, byteCount);
    std::copy(rawRepresentation.begin(), rawRepresentation.end(), raw_.begin());
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, raw_.data(), raw_.size());
    if (key == nullptr) {
        // Construction still succeeds with `key_` left null, and `isValidSignature` then returns
        // false for whatever it is given.
        openssl::clearErrors();
        return;
    }
    key_ = std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

bool PublicKey::isValidSignature(ByteView signature, ByteView data) const {
    if (signature.size() != signatureByteCount || !key_) return false;
    openssl::Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing and takes the whole message in one
    // call. Only a result of 1 counts as valid, since OpenSSL can report errors with 0 or a
    // negative value.
    bool valid = ctx && EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key_.get(), nullptr) == 1 &&
                 EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), openssl::pointer(data), data.size()) == 1;
    if (!valid) openssl::clearErrors();
    return valid;
}

// The members are initialised in declaration order, each from the one before, so reordering them
// in the class would read an unset value.
PrivateKey::PrivateKey(ByteView rawRepresentation)
    : raw_(checkedSize(rawRepresentation, byteCount)), key_(makePrivateKey(raw_)), publicKey_(publicBytesOf(key_.get())) {}

PrivateKey PrivateKey::generate(SecRandom& random) {
    SecureBytes seed(byteCount);
    fillRandom(random, seed.mutableView());
    return PrivateKey(seed);
}

Signature PrivateKey::signature(ByteView data) const {
    openssl::Owned<EVP_MD_CTX> ctx(openssl::checked(EVP_MD_CTX_new()));
    openssl::check(EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key_.get(), nullptr));
    Signature signature{};
    size_t length = signature.size();
    openssl::check(EVP_DigestSign(ctx.get(), signature.data(), &length, openssl::pointer(data), data.size()));
    // `length` went in as 64, the room available, and must come back as 64 for the array to be
    // completely filled.
    if (length != signature.size()) openssl::fail();
    return signature;
}

}  // namespace quillcast::platform::Curve25519::Signing
