/*
 * Checks X25519 key agreement from both sides of an exchange. Private keys come from published
 * bytes or from an injected random source, and each side combines its own private key with the
 * other's public key to reach the same secret. Refusals are told apart by kind: a wrong length, a
 * peer point that yields no usable secret, and a random source that fails.
 */
#include <gtest/gtest.h>

#include "platform/Crypto/CryptoError.hpp"
#include "platform/Crypto/Curve25519KeyAgreement.hpp"
#include "platform/Security/SecRandom.hpp"
#include "tests/platform/Crypto/CryptoTestSupport.hpp"

using namespace quillcast;
using namespace quillcast::platform;
using namespace quillcast::platform::Curve25519::KeyAgreement;
using quillcast::testing::cryptoErrorOf;
using quillcast::testing::hex;

namespace {

// RFC 7748, section 6.1.
using namespace quillcast::testing::rfc7748;

TEST(Curve25519KeyAgreement, PublishedVector) {
    PrivateKey alice(hex(alicePrivate));
    PrivateKey bob(hex(bobPrivate));
    EXPECT_EQ(hexString(alice.publicKey().rawRepresentation()), alicePublic);
    EXPECT_EQ(hexString(bob.publicKey().rawRepresentation()), bobPublic);
    SecureBytes expected(hex(sharedSecret));
    EXPECT_EQ(alice.sharedSecretFromKeyAgreement(PublicKey(hex(bobPublic))), expected);
    EXPECT_EQ(bob.sharedSecretFromKeyAgreement(PublicKey(hex(alicePublic))), expected);
    // The bytes come back as given, without the bit clamping X25519 applies when it computes: the
    // first byte stays 0x77, where clamping would make it 0x70.
    EXPECT_EQ(alice.rawRepresentation(), SecureBytes(hex(alicePrivate)));
}

TEST(Curve25519KeyAgreement, LowOrderPeerPointsFailAgreement) {
    // Points of small order (and their non-canonical encodings): the X25519 output is all zero.
    const char* points[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    };
    PrivateKey alice(hex(alicePrivate));
    for (const char* point : points) {
        // These points have the right length, so the expected kind is keyAgreementFailed and not
        // incorrectKeySize.
        EXPECT_EQ(cryptoErrorOf([&] { alice.sharedSecretFromKeyAgreement(PublicKey(hex(point))); }),
                  CryptoError::Kind::keyAgreementFailed)
            << point;
    }
}

TEST(Curve25519KeyAgreement, WrongKeyLengthsAreTypedErrors) {
    for (size_t length : {0, 31, 33}) {
        Bytes raw(length, 0x42);
        // The braces matter: PrivateKey(raw); as a statement would declare a new variable named
        // raw.
        EXPECT_EQ(cryptoErrorOf([&] { PrivateKey{raw}; }), CryptoError::Kind::incorrectKeySize) << length;
        EXPECT_EQ(cryptoErrorOf([&] { PublicKey{raw}; }), CryptoError::Kind::incorrectKeySize) << length;
    }
}

TEST(Curve25519KeyAgreement, GeneratedKeysComeFromTheInjectedSource) {
    // Two sources with seed 7, because a key must be compared with one drawn from the same
    // starting state.
    SeededSecRandom first(7), again(7), other(8);
    PrivateKey a = PrivateKey::generate(first);
    PrivateKey b = PrivateKey::generate(other);
    EXPECT_EQ(a.publicKey(), PrivateKey::generate(again).publicKey());
    EXPECT_NE(a.publicKey(), b.publicKey());
    EXPECT_EQ(a.sharedSecretFromKeyAgreement(b.publicKey()), b.sharedSecretFromKeyAgreement(a.publicKey()));

    FailingSecRandom failing(errSecIO);
    // Caught by hand because cryptoErrorOf returns only the kind, and the source's status must be
    // compared too.
    try {
        PrivateKey::generate(failing);
        FAIL() << "generation succeeded without randomness";
    } catch (const CryptoError& e) {
        EXPECT_EQ(e, CryptoError(CryptoError::Kind::underlyingFailure, errSecIO));
    }
}

}  // namespace
