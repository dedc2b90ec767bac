/*
 * Checks HKDF with SHA-256: published vectors first, then empty inputs, the two ways to pass key
 * material, and the limits on output length. A length outside the limits ends the process and is
 * not reported as a CryptoError.
 */
#include <gtest/gtest.h>

#include "platform/Crypto/HKDF.hpp"
#include "tests/platform/Crypto/CryptoTestSupport.hpp"

using namespace quillcast;
using namespace quillcast::platform;
using quillcast::testing::byteRange;
using quillcast::testing::hex;

namespace {

struct Vector {
    const char* name;
    Bytes ikm;
    Bytes salt;
    Bytes info;
    size_t length;
    const char* okm;
};

// RFC 5869, appendix A.1 to A.3 (the SHA-256 cases).
TEST(HKDF, PublishedVectors) {
    // The lengths are not multiples of the 32-byte hash, so the last block must be cut: 42 is 32 +
    // 10, and 82 is 32 + 32 + 18.
    Vector vectors[] = {
        {"A.1", Bytes(22, 0x0b), byteRange(0x00, 0x0c), byteRange(0xf0, 0xf9), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"A.2", byteRange(0x00, 0x4f), byteRange(0x60, 0xaf), byteRange(0xb0, 0xff), 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
         "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
         "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"A.3", Bytes(22, 0x0b), {}, {}, 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& v : vectors) {
        SymmetricKey derived = HKDF<SHA256>::deriveKey(v.ikm, v.salt, v.info, v.length);
        EXPECT_EQ(derived, SymmetricKey(hex(v.okm))) << v.name;
        EXPECT_EQ(derived.byteCount(), v.length) << v.name;
    }
}

TEST(HKDF, EmptyInputKeyMaterialAndSymmetricKeyInput) {
    // HKDF-SHA256 of nothing, with no salt and no info, 32 bytes (computed independently).
    EXPECT_EQ(HKDF<SHA256>::deriveKey(ByteView{}, {}, {}, 32),
              SymmetricKey(hex("eb70f01dede9afafa449eee1b1286504e1f62388b3f7dd4f956697b0e828fe18")));
    SymmetricKey ikm(Bytes(22, 0x0b));
    // A SymmetricKey and a plain view of its bytes must derive the same key.
    EXPECT_EQ(HKDF<SHA256>::deriveKey(ikm, {}, {}, 42), HKDF<SHA256>::deriveKey(ikm.view(), {}, {}, 42));
    // The maximum itself is allowed: 255 blocks of 32 bytes, 8160 in all.
    EXPECT_EQ(HKDF<SHA256>::deriveKey(ikm, {}, {}, HKDF<SHA256>::maximumOutputByteCount).byteCount(), 255u * 32);
}

// GoogleTest runs suites whose names end in DeathTest before the others, ahead of tests that may
// start threads.
TEST(HKDFDeathTest, OutputLengthOutOfRangeIsACallerFault) {
    EXPECT_DEATH(HKDF<SHA256>::deriveKey(ByteView{}, {}, {}, 0), "HKDF output length");
    // 8161, one byte past the maximum; the text is matched against what the dying process writes
    // to stderr.
    EXPECT_DEATH(HKDF<SHA256>::deriveKey(ByteView{}, {}, {}, 255 * 32 + 1), "HKDF output length");
}

}  // namespace
