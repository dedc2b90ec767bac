/*
 * Checks the X25519 key pair used for one direct pairing attempt: restoring or generating it,
 * reading its public key and agreeing on a shared secret. A published vector fixes the exact
 * results, seeded random sources make generation repeatable, and the last test checks that
 * failures of the crypto layer arrive as CryptoError with their kind intact.
 */
#include "shared/DirectEphemeralKey.hpp"

#include <gtest/gtest.h>

#include "Thrown.hpp"
#include "platform/Crypto/CryptoError.hpp"
#include "platform/Security/SecRandom.hpp"
#include "tests/platform/Crypto/CryptoTestSupport.hpp"

using namespace quillcast;
using platform::CryptoError;
using platform::SecureBytes;
using quillcast::testing::hex;
using quillcast::testing::thrown;

namespace {

// RFC 7748, section 6.1.
using namespace quillcast::testing::rfc7748;

TEST(DirectEphemeralKey, RestoredKeysFollowThePublishedVector) {
    auto alice = DirectEphemeralKey::restore(hex(alicePrivate));
    auto bob = DirectEphemeralKey::restore(hex(bobPrivate));
    EXPECT_EQ(hexString(alice.publicKey()), alicePublic);
    EXPECT_EQ(hexString(bob.publicKey()), bobPublic);
    const SecureBytes expected(hex(sharedSecret));
    // Each side combines its own private key with the other's public key, and both must reach the
    // same published secret.
    EXPECT_TRUE(alice.sharedSecret(hex(bobPublic)) == expected);
    EXPECT_TRUE(bob.sharedSecret(hex(alicePublic)) == expected);
}

TEST(DirectEphemeralKey, GeneratedKeysAgreeAndRepeatForTheSameSeed) {
    // first and again share the seed 61 but are separate sources, because drawing twice from one
    // source would move it on and give a different key.
    platform::SeededSecRandom first(61), again(61), other(62);
    auto host = DirectEphemeralKey::generate(first);
    auto ipad = DirectEphemeralKey::generate(other);
    EXPECT_EQ(host.publicKey(), DirectEphemeralKey::generate(again).publicKey());
    EXPECT_NE(host.publicKey(), ipad.publicKey());
    auto hostSide = host.sharedSecret(ipad.publicKey());
    EXPECT_EQ(hostSide.size(), 32u);
    EXPECT_TRUE(hostSide == ipad.sharedSecret(host.publicKey()));
    // Restoring from the raw private bytes gives the same key.
    auto restored = DirectEphemeralKey::restore(host.key.rawRepresentation());
    EXPECT_EQ(restored.publicKey(), host.publicKey());
}

TEST(DirectEphemeralKey, FailuresPassThePlatformErrorThrough) {
    using Kind = CryptoError::Kind;
    platform::FailingSecRandom failing(platform::errSecIO);
    auto generated = thrown<CryptoError>([&] { DirectEphemeralKey::generate(failing); });
    ASSERT_TRUE(generated);
    EXPECT_EQ(generated->kind(), Kind::underlyingFailure);
    // The status of the random source is kept as the error's code, so a caller can still tell why
    // generation failed.
    EXPECT_EQ(generated->code(), platform::errSecIO);

    // A private key must be exactly 32 bytes: one less or one more is refused, not padded or cut.
    for (size_t length : {0, 31, 33}) {
        SCOPED_TRACE(length);
        auto restored = thrown<CryptoError>([&] { DirectEphemeralKey::restore(Bytes(length, 0x42)); });
        ASSERT_TRUE(restored);
        EXPECT_EQ(restored->kind(), Kind::incorrectKeySize);
    }

    auto alice = DirectEphemeralKey::restore(hex(alicePrivate));
    struct PeerCase {
        const char* name;
        Bytes peer;
        Kind expected;
    };
    // A peer key can fail in two ways. A wrong length is refused for its size, while the last two
    // have the right length but are low-order points, which give an all-zero secret whatever the
    // private key is, so the agreement itself fails.
    const PeerCase cases[] = {
        {"31 bytes", Bytes(31, 0x09), Kind::incorrectKeySize},
        {"33 bytes", Bytes(33, 0x09), Kind::incorrectKeySize},
        {"zero point", Bytes(32, 0), Kind::keyAgreementFailed},
        {"order-8 point", hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
         Kind::keyAgreementFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto agreed = thrown<CryptoError>([&] { alice.sharedSecret(c.peer); });
        // Stops before the dereference below if the agreement returned a secret instead of
        // throwing.
        ASSERT_TRUE(agreed);
        EXPECT_EQ(agreed->kind(), c.expected);
    }
}

}  // namespace
