/*
 * Checks authenticated encryption with ChaChaPoly against one published vector, through three
 * interfaces: whole boxes, caller-supplied buffers and keys bound to a reusable context. The
 * fixture supplies the vector's key, nonce and associated data, so a test changes just the input
 * it is about. Sealed output is compared as hex text, then opened again or altered first. Refusals
 * are compared by CryptoError kind, which keeps a failed authentication apart from a wrong size.
 * The last test covers the texts of CryptoError itself.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "platform/Crypto/ChaChaPoly.hpp"
#include "platform/Crypto/CryptoError.hpp"
#include "tests/platform/Crypto/CryptoTestSupport.hpp"

using namespace quillcast;
using namespace quillcast::platform;
using quillcast::testing::byteRange;
using quillcast::testing::cryptoErrorOf;
using quillcast::testing::hex;

namespace {

// RFC 8439, section 2.8.2.
const char* const plaintext =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
    "would be it.";
const char* const aad = "50515253c0c1c2c3c4c5c6c7";
// The space here and the colons in the tag are separators that hex() has to skip; the digits alone
// give the 12 bytes of a nonce.
const char* const nonce = "07000000 4041424344454647";
const char* const ciphertext =
    "d3 1a 8d 34 64 8e 60 db 7b 86 af bc 53 ef 7e c2 a4 ad ed 51 29 6e 08 fe a9 e2 b5 a7 36 ee 62 d6"
    "3d be a4 5e 8c a9 67 12 82 fa fb 69 da 92 72 8b 1a 71 de 0a 9e 06 0b 29 05 d6 a5 b6 7e cd 3b 36"
    "92 dd bd 7f 2d 77 8b 8c 98 03 ae e3 28 09 1b 58 fa b3 24 e4 fa d6 75 94 55 85 80 8b 48 31 d7 bc"
    "3f f4 de f0 8e 4b 7a 9d e5 76 d2 65 86 ce c6 4b 61 16";
const char* const tag = "1a:e1:0b:59:4f:09:e2:6a:7e:90:2e:cb:d0:60:06:91";

// If open succeeds, cryptoErrorOf records a test failure and returns underlyingFailure, so a
// comparison with authenticationFailure fails as well.
CryptoError::Kind openError(const ChaChaPoly::SealedBox& box, const SymmetricKey& key,
                            ByteView authenticated) {
    return cryptoErrorOf([&] { ChaChaPoly::open(box, key, authenticated); });
}

class ChaChaPolyTest : public ::testing::Test {
  protected:
    // Both ends are included: 0x9f - 0x80 + 1 = 32 bytes, the key size the cipher accepts.
    SymmetricKey key{byteRange(0x80, 0x9f)};
    // The trailing underscore keeps the file-level constant visible in the test bodies, which
    // still call hex(nonce).
    ChaChaPoly::Nonce nonce_{hex(nonce)};
    Bytes aad_ = hex(aad);
};

TEST_F(ChaChaPolyTest, PublishedVector) {
    auto box = ChaChaPoly::seal(viewOf(plaintext), key, nonce_, aad_);
    EXPECT_EQ(hexString(box.ciphertext), hexString(hex(ciphertext)));
    EXPECT_EQ(hexString(box.tag), hexString(hex(tag)));
    // Built from the published bytes and not from the result of seal, so an error shared by seal
    // and open can't cancel out here.
    ChaChaPoly::SealedBox received(ChaChaPoly::Nonce(hex(nonce)), hex(ciphertext), hex(tag));
    EXPECT_EQ(stringOf(ChaChaPoly::open(received, key, aad_)), plaintext);
}

// Each case alters one input of an otherwise valid open, and all must give the same error kind.
// The truncated ciphertext, 113 bytes in place of 114, counts as a failed authentication and not
// as a wrong size.
TEST_F(ChaChaPolyTest, TamperingFailsToOpen) {
    auto box = ChaChaPoly::seal(viewOf(plaintext), key, nonce_, aad_);
    struct Case {
        const char* name;
        // Takes the box, the associated data and the raw key bytes by reference; a case changes
        // one and ignores the others.
        std::function<void(ChaChaPoly::SealedBox&, Bytes&, Bytes&)> tamper;
    } cases[] = {
        {"ciphertext bit", [](auto& b, auto&, auto&) { b.ciphertext[5] ^= 0x01; }},
        {"last ciphertext byte", [](auto& b, auto&, auto&) { b.ciphertext.back() ^= 0x80; }},
        {"truncated ciphertext", [](auto& b, auto&, auto&) { b.ciphertext.pop_back(); }},
        {"tag bit", [](auto& b, auto&, auto&) { b.tag[15] ^= 0x01; }},
        {"associated data bit", [](auto&, auto& a, auto&) { a[0] ^= 0x01; }},
        {"associated data missing", [](auto&, auto& a, auto&) { a.clear(); }},
        {"nonce",
         [](auto& b, auto&, auto&) { b.nonce = ChaChaPoly::Nonce(hex("080000004041424344454647")); }},
        {"key", [](auto&, auto&, auto& k) { k[0] ^= 0x01; }},
    };
    for (const auto& c : cases) {
        // Fresh copies for each case, so that an earlier alteration can't be the reason a later
        // case fails to open.
        auto altered = box;
        Bytes authenticated = aad_;
        Bytes keyBytes = byteRange(0x80, 0x9f);
        c.tamper(altered, authenticated, keyBytes);
        EXPECT_EQ(openError(altered, SymmetricKey(keyBytes), authenticated),
                  CryptoError::Kind::authenticationFailure)
            << c.name;
    }
}

TEST_F(ChaChaPolyTest, FailedOpenIntoWipesTheOutput) {
    Bytes buffer = bytesOf(plaintext);
    // Source and destination are the same buffer: the plaintext is replaced by ciphertext of equal
    // length, and the tag is returned separately.
    auto tagBytes = ChaChaPoly::sealInto(buffer, buffer, key, nonce_, aad_);  // in place
    EXPECT_EQ(hexString(buffer), hexString(hex(ciphertext)));
    tagBytes[0] ^= 0x01;
    // Filled with 0x55 so that the zeros expected below prove a write; a zeroed buffer would pass
    // even if openInto left it alone.
    Bytes output(buffer.size(), 0x55);
    // The failing call writes to a separate output. Opening in place here would wipe the
    // ciphertext that the last step still needs.
    EXPECT_THROW(ChaChaPoly::openInto(buffer, tagBytes, output, key, nonce_, aad_), CryptoError);
    EXPECT_EQ(output, Bytes(buffer.size(), 0));
    // The same XOR a second time restores the genuine tag.
    tagBytes[0] ^= 0x01;
    ChaChaPoly::openInto(buffer, tagBytes, buffer, key, nonce_, aad_);  // in place
    EXPECT_EQ(stringOf(buffer), plaintext);
}

TEST_F(ChaChaPolyTest, EmptyMessageCarriesOnlyATag) {
    // The associated data is left out here and in the open below; the failing open passes an empty
    // view, which must mean the same.
    auto box = ChaChaPoly::seal({}, key, nonce_);
    EXPECT_TRUE(box.ciphertext.empty());
    EXPECT_TRUE(ChaChaPoly::open(box, key).empty());
    box.tag[3] ^= 0x04;
    EXPECT_EQ(openError(box, key, {}), CryptoError::Kind::authenticationFailure);
}

TEST_F(ChaChaPolyTest, WrongSizesAreTypedErrors) {
    using Kind = CryptoError::Kind;
    // SymmetricKey itself takes other lengths, as the HMAC and HKDF tests show, so the 32-byte
    // rule is enforced by the cipher.
    EXPECT_EQ(cryptoErrorOf([&] { ChaChaPoly::seal({}, SymmetricKey(Bytes(31, 1)), nonce_); }),
              Kind::incorrectKeySize);
    EXPECT_EQ(cryptoErrorOf([&] { ChaChaPoly::seal({}, SymmetricKey(Bytes(33, 1)), nonce_); }),
              Kind::incorrectKeySize);
    EXPECT_EQ(cryptoErrorOf([&] { ChaChaPoly::Nonce(Bytes(11)); }), Kind::incorrectParameterSize);
    EXPECT_EQ(cryptoErrorOf([&] { ChaChaPoly::Nonce(Bytes(13)); }), Kind::incorrectParameterSize);
    EXPECT_EQ(cryptoErrorOf([&] { ChaChaPoly::SealedBox(nonce_, Bytes(4), Bytes(15)); }),
              Kind::incorrectParameterSize);
    // As long as the 4-byte ciphertext, which leaves the 17-byte tag as the one wrong size in the
    // call.
    Bytes out(4);
    EXPECT_EQ(cryptoErrorOf([&] { ChaChaPoly::openInto(Bytes(4), Bytes(17), out, key, nonce_, {}); }),
              Kind::incorrectParameterSize);
}

// A bound key seals and opens message after message on one context: every message must come out as
// a fresh context would make it, including after a message that failed to open.
TEST_F(ChaChaPolyTest, BoundKeysReproduceThePublishedVectorOnEveryUse) {
    // Both are made once, outside the loop, so that state left by one round would show in the
    // next.
    ChaChaPoly::SealingKey sealing(key);
    ChaChaPoly::OpeningKey opening(key);
    const Bytes message = bytesOf(plaintext);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Bytes buffer = message;
        auto sealedTag = sealing.seal(buffer, buffer, nonce_, aad_);
        EXPECT_EQ(hexString(buffer), hexString(hex(ciphertext)));
        EXPECT_EQ(hexString(sealedTag), hexString(hex(tag)));

        ChaChaPoly::Tag forged = sealedTag;
        forged[0] ^= 0x01;
        Bytes output(buffer.size(), 0x55);
        // The forged tag comes before the genuine one on purpose: the open that follows shows that
        // a failure leaves the context usable.
        EXPECT_EQ(cryptoErrorOf([&] { opening.open(buffer, forged, output, nonce_, aad_); }),
                  CryptoError::Kind::authenticationFailure);
        EXPECT_EQ(output, Bytes(buffer.size(), 0));
        opening.open(buffer, sealedTag, output, nonce_, aad_);
        EXPECT_EQ(stringOf(output), plaintext);
    }
    // Another nonce on the same context gives another ciphertext, which still opens.
    ChaChaPoly::Nonce other(hex("080000004041424344454647"));
    Bytes buffer = message;
    auto otherTag = sealing.seal(buffer, buffer, other, aad_);
    EXPECT_NE(hexString(buffer), hexString(hex(ciphertext)));
    opening.open(buffer, otherTag, buffer, other, aad_);
    EXPECT_EQ(buffer, message);
}

TEST_F(ChaChaPolyTest, BoundKeysAreMoveOnlyAndRefuseWrongKeySizes) {
    static_assert(!std::is_copy_constructible_v<ChaChaPoly::SealingKey>);
    static_assert(!std::is_copy_assignable_v<ChaChaPoly::OpeningKey>);
    // Containers such as std::vector move elements when they grow only if the move can't throw or
    // no copy exists.
    static_assert(std::is_nothrow_move_constructible_v<ChaChaPoly::SealingKey>);
    ChaChaPoly::SealingKey first(key);
    // The key must travel with the move: sealing through the new object still yields the published
    // tag.
    ChaChaPoly::SealingKey moved(std::move(first));
    Bytes buffer = bytesOf(plaintext);
    EXPECT_EQ(hexString(moved.seal(buffer, buffer, nonce_, aad_)), hexString(hex(tag)));
    EXPECT_EQ(cryptoErrorOf([] { ChaChaPoly::SealingKey(SymmetricKey(Bytes(31, 1))); }),
              CryptoError::Kind::incorrectKeySize);
    EXPECT_EQ(cryptoErrorOf([] { ChaChaPoly::OpeningKey(SymmetricKey(Bytes(33, 1))); }),
              CryptoError::Kind::incorrectKeySize);
}

TEST(CryptoError, DescriptionsAreFixedTexts) {
    using Kind = CryptoError::Kind;
    for (Kind kind : {Kind::incorrectKeySize, Kind::incorrectParameterSize, Kind::authenticationFailure,
                      Kind::keyAgreementFailed, Kind::underlyingFailure}) {
        EXPECT_STRNE(CryptoError(kind).what(), "") << static_cast<int>(kind);
        // A status code passed with the kind must not change the text, so what() equals the fixed
        // description of the kind.
        EXPECT_STREQ(CryptoError(kind, -36).what(), CryptoError::description(kind));
    }
    EXPECT_STREQ(CryptoError(Kind::authenticationFailure).what(), "The message could not be authenticated.");
}

}  // namespace
