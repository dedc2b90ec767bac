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

namespace {

struct Vector {
    const char* name;
    const char* secret;
    const char* publicKey;
    const char* message;
    const char* signature;
};

// RFC 8032, section 7.1, TEST 1 and TEST 2.
const Vector vectors[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
};

TEST(Curve25519Signing, PublishedVectors) {
    for (const auto& v : vectors) {
        PrivateKey key(hex(v.secret));
        EXPECT_EQ(hexString(key.publicKey().rawRepresentation()), v.publicKey) << v.name;
        EXPECT_EQ(hexString(key.signature(hex(v.message))), v.signature) << v.name;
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
    EXPECT_FALSE(key.isValidSignature(good, viewOf("other message")));
}

TEST(Curve25519Signing, UndecodableKeyVerifiesNothing) {
    // y = 2 is not the y coordinate of any curve point.
    Bytes raw(32, 0);
    raw[0] = 2;
    PublicKey key(raw);
    EXPECT_FALSE(key.isValidSignature(hex(vectors[0].signature), {}));
}

TEST(Curve25519Signing, WrongKeyLengthsAndGeneration) {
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
    EXPECT_THROW(PrivateKey::generate(failing), CryptoError);
}

}  // namespace
