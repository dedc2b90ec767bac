/*
 * Checks SHA-256 against published digests, then checks that hashing in pieces gives the one-shot
 * result and that a hasher can be used again after finalize.
 */
#include <gtest/gtest.h>

#include "platform/Crypto/SHA256.hpp"
#include "tests/platform/Crypto/CryptoTestSupport.hpp"

using namespace quillcast;
using namespace quillcast::platform;
using quillcast::testing::hex;

namespace {

// FIPS 180-2, appendix B.1, and the digest of the empty message.
TEST(SHA256, PublishedDigests) {
    EXPECT_EQ(hexString(SHA256::hash(viewOf("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexString(SHA256::hash({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    static_assert(SHA256::byteCount == 32);
}

TEST(SHA256, IncrementalMatchesOneShotAndStartsOverAfterFinalize) {
    Bytes message = bytesOf("a transcript made of several parts, hashed piece by piece");
    auto expected = SHA256::hash(message);
    // The message has 57 bytes: 0 makes the first piece empty, 57 the second, and 17 splits it
    // into 17 and 40.
    for (size_t split : {size_t{0}, size_t{1}, size_t{17}, message.size()}) {
        SHA256 hasher;
        hasher.update(ByteView(message).first(split));
        hasher.update(ByteView(message).subspan(split));
        EXPECT_EQ(hasher.finalize(), expected) << "split at " << split;
        // Bytes or a length count kept from the first message would give a different digest here.
        hasher.update(viewOf("abc"));
        EXPECT_EQ(hasher.finalize(), SHA256::hash(viewOf("abc")));
    }
}

}  // namespace
