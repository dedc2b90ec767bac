/*
 * Checks Ed25519 signing and verification against published vectors, then against altered input.
 * Signing is deterministic, so a signature can be compared byte for byte. A bad signature,
 * whatever its length, makes isValidSignature return false, while a key of the wrong length throws
 * already on construction.
 */
#include <gtest/gtest.h>

#include "platform/Crypto/CryptoError.hpp"
#include "platform/Crypto/Curve25519Signing.hpp"
#include "platform/Security/SecRandom.hpp"
#include "tests/platform/Crypto/CryptoTestSupport.hpp"

using namespace quillcast;
using namespace quillcast::platform;
using namespace quillcast::platform::Curve25519::Signing;
using quillcast::testing::cryptoErrorOf;
using quillcast::testing::hex;
namespace rfc8032 = quillcast::testing::rfc8032;

namespace {

// The byte values are hex text, decoded by each test, so results can be compared as strings and
// printed readably.
struct Vector {
    const char* name;
    const char* secret;
    const char* publicKey;
    const char* message;
    const char* signature;
};

// RFC 8032, section 7.1, TEST 1 and TEST 2.
const Vector vectors[] = {
    {"TEST 1", rfc8032::test1Seed, rfc8032::test1Public, rfc8032::test1Message, rfc8032::test1Signature},
    {"TEST 2", rfc8032::test2Seed, rfc8032::test2Public, rfc8032::test2Message, rfc8032::test2Signature},
};

TEST(Curve25519Signing, PublishedVectors) {
    for (const auto& v : vectors) {
        PrivateKey key(hex(v.secret));
        EXPECT_EQ(hexString(key.publicKey().rawRepresentation()), v.publicKey) << v.name;
        EXPECT_EQ(hexString(key.signature(hex(v.message))), v.signature) << v.name;
        // Verifies with a key built from the published bytes, independent of the one derived from
        // the secret.
        EXPECT_TRUE(PublicKey(hex(v.publicKey)).isValidSignature(hex(v.signature), hex(v.message))) << v.name;
    }
}

TEST(Curve25519Signing, InvalidSignaturesAreRefused) {
    const auto& v = vectors[1];
    PublicKey key(hex(v.publicKey));
    Bytes message = hex(v.message);
    Bytes good = hex(v.signature);
    Bytes flipped = good;
    flipped[10] ^= 0x20;
    // The first three have a wrong length and the last two the right 64 bytes; the length must be
    // checked without throwing.
    struct Case {
        const char* name;
        Bytes signature;
    } cases[] = {
        {"63 bytes", Bytes(good.begin(), good.end() - 1)},
        {"65 bytes", [&] { Bytes b = good; b.push_back(0); return b; }()},
        {"empty", {}},
        {"one bit flipped", flipped},
        {"other key's signature", hex(vectors[0].signature)},
    };
    for (const auto& c : cases) EXPECT_FALSE(key.isValidSignature(c.signature, message)) << c.name;
    // The signature is genuine here, so only the message can cause the refusal.
    EXPECT_FALSE(key.isValidSignature(good, viewOf("other message")));
}

TEST(Curve25519Signing, UndecodableKeyVerifiesNothing) {
    // y = 2 is not the y coordinate of any curve point.
    Bytes raw(32, 0);
    raw[0] = 2;
    // Construction must succeed, since the 32-byte length is right; that the bytes name no point
    // shows only when verifying.
    PublicKey key(raw);
    EXPECT_FALSE(key.isValidSignature(hex(vectors[0].signature), {}));
}

TEST(Curve25519Signing, WrongKeyLengthsAndGeneration) {
    // 64 is included because some libraries store a private key as seed plus public key; here only
    // the 32-byte seed is accepted.
    for (size_t length : {0, 31, 33, 64}) {
        Bytes raw(length, 0x42);
        EXPECT_EQ(cryptoErrorOf([&] { PrivateKey{raw}; }), CryptoError::Kind::incorrectKeySize) << length;
        EXPECT_EQ(cryptoErrorOf([&] { PublicKey{raw}; }), CryptoError::Kind::incorrectKeySize) << length;
    }
    SeededSecRandom random(1), again(1);
    PrivateKey generated = PrivateKey::generate(random);
    EXPECT_EQ(generated.rawRepresentation(), PrivateKey::generate(again).rawRepresentation());
    EXPECT_TRUE(generated.publicKey().isValidSignature(generated.signature(viewOf("hello")), viewOf("hello")));
    FailingSecRandom failing(-1);
    // The source's failure must surface as an exception and not as a key made from unfilled bytes.
    EXPECT_THROW(PrivateKey::generate(failing), CryptoError);
}

}  // namespace
