/*
 * Checks HMAC-SHA256 in its one-shot and incremental forms against the same published cases. The
 * vectors are rebuilt on each call of rfc4231(), and the later tests reuse its second entry as a
 * known good code, which they then alter or feed in pieces.
 */
#include <gtest/gtest.h>

#include "platform/Crypto/HMAC.hpp"
#include "tests/platform/Crypto/CryptoTestSupport.hpp"

using namespace quillcast;
using namespace quillcast::platform;
using quillcast::testing::byteRange;
using quillcast::testing::hex;

namespace {

using HMACSHA256 = HMAC<SHA256>;

struct Vector {
    const char* name;
    Bytes key;
    Bytes data;
    const char* mac;
};

// RFC 4231, section 4, test cases 1 to 4 (HMAC-SHA-256 rows).
std::vector<Vector> rfc4231() {
    return {
        {"case 1", Bytes(20, 0x0b), bytesOf("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"case 2", bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"case 3", Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"case 4", byteRange(0x01, 0x19), Bytes(50, 0xcd), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    };
}

TEST(HMAC, PublishedVectors) {
    // The loop keeps the returned vector alive until it ends, so v stays valid.
    for (const auto& v : rfc4231()) {
        SymmetricKey key(v.key);
        EXPECT_EQ(hexString(HMACSHA256::authenticationCode(v.data, key)), v.mac) << v.name;
        EXPECT_TRUE(HMACSHA256::isValidAuthenticationCode(hex(v.mac), v.data, key)) << v.name;
    }
}

TEST(HMAC, EmptyKeyAndMessage) {
    // HMAC-SHA256 with an empty key over an empty message.
    EXPECT_EQ(hexString(HMACSHA256::authenticationCode({}, SymmetricKey(ByteView{}))),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(HMAC, ValidityCheckRefusesAlteredAndWrongLengthCodes) {
    // Held in a named variable because v refers into it; a reference into the temporary result
    // would dangle after the statement.
    const auto vectors = rfc4231();
    const auto& v = vectors[1];
    SymmetricKey key(v.key);
    Bytes good = hex(v.mac);
    Bytes flipped = good;
    flipped[31] ^= 0x01;
    // All 31 bytes match the genuine code, so a check that compared only the supplied length would
    // wrongly accept it.
    Bytes shorter(good.begin(), good.end() - 1);
    Bytes longer = good;
    longer.push_back(0);
    struct Case {
        const char* name;
        Bytes code;
    } cases[] = {{"flipped last bit", flipped}, {"31-byte prefix", shorter}, {"33 bytes", longer}, {"empty", {}}};
    for (const auto& c : cases) EXPECT_FALSE(HMACSHA256::isValidAuthenticationCode(c.code, v.data, key)) << c.name;
    EXPECT_FALSE(HMACSHA256::isValidAuthenticationCode(good, viewOf("other data"), key));
    // Same length as the real key "Jefe", with just the last two letters swapped for others.
    EXPECT_FALSE(HMACSHA256::isValidAuthenticationCode(good, v.data, SymmetricKey(viewOf("Jeff"))));
}

TEST(HMAC, PartsAreAuthenticatedAsTheirConcatenation) {
    const auto vectors = rfc4231();
    const auto& v = vectors[1];
    HMACSHA256 mac{SymmetricKey(v.key)};
    mac.update(viewOf("what do ya "));
    // An empty part must change nothing: 11 + 0 + 17 bytes make up the 28-byte message.
    mac.update({});
    mac.update(viewOf("want for nothing?"));
    EXPECT_EQ(hexString(mac.finalize()), v.mac);
    // The instance starts over with the same key.
    mac.update(v.data);
    // Data left over from the first run would change this code.
    EXPECT_EQ(hexString(mac.finalize()), v.mac);
}

}  // namespace
