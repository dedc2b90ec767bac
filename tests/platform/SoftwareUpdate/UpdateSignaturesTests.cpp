#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/SoftwareUpdate/SoftwareUpdateError.hpp"
#include "platform/SoftwareUpdate/UpdateSignatures.hpp"
#include "tests/support/UpdateFeedSupport.hpp"

using namespace quillcast;
using namespace quillcast::platform;
using quillcast::testing::hex;
using Code = SoftwareUpdateError::Code;
using Curve25519::Signing::PublicKey;
namespace rfc8032 = quillcast::testing::rfc8032;

namespace {

std::optional<Code> errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const SoftwareUpdateError& e) {
        return e.code();
    }
    return std::nullopt;
}

Bytes withTrailer(ByteView document, const char* signatureHex, const char* end = "\n") {
    Bytes out(document.begin(), document.end());
    const std::string trailer = std::string(UpdateSignatures::feedTrailerPrefix) +
                                Base64::encode(hex(signatureHex)) +
                                std::string(UpdateSignatures::feedTrailerSuffix) + end;
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

// RFC 8032 section 7.1 TESTs 1 and 2 as signed feeds: the document is the test's message.
TEST(UpdateSignatures, PublishedVectorsVerifyAsFeeds) {
    struct Vector {
        const char* name;
        const char* publicKey;
        const char* message;
        const char* signature;
    } vectors[] = {
        {"TEST 1", rfc8032::test1Public, rfc8032::test1Message, rfc8032::test1Signature},
        {"TEST 2", rfc8032::test2Public, rfc8032::test2Message, rfc8032::test2Signature},
    };
    for (const auto& v : vectors) {
        const Bytes message = hex(v.message);
        for (const char* end : {"\n", ""}) {
            const Bytes feed = withTrailer(message, v.signature, end);
            const ByteView signedPart = UpdateSignatures::verifiedFeed(feed, PublicKey(hex(v.publicKey)));
            EXPECT_EQ(Bytes(signedPart.begin(), signedPart.end()), message) << v.name;
        }
    }
    // The other test's key does not verify.
    const Bytes feed = withTrailer(hex(rfc8032::test2Message), rfc8032::test2Signature);
    EXPECT_EQ(errorOf([&] { UpdateSignatures::verifiedFeed(feed, PublicKey(hex(rfc8032::test1Public))); }),
              Code::feedSignatureInvalid);
}

TEST(UpdateSignatures, PublishedVectorsVerifyAsArchives) {
    AppcastItem item;
    item.contentLength = 1;
    item.edSignature = Base64::encode(hex(rfc8032::test2Signature));
    const PublicKey key(hex(rfc8032::test2Public));
    EXPECT_EQ(errorOf([&] { UpdateSignatures::verifyArchive(hex(rfc8032::test2Message), item, key); }),
              std::nullopt);

    struct Case {
        const char* name;
        Bytes archive;
        std::function<void(AppcastItem&)> change;
        Code expected;
    };
    const Case cases[] = {
        {"other byte", hex("73"), [](AppcastItem&) {}, Code::archiveSignatureInvalid},
        {"short", {}, [](AppcastItem&) {}, Code::downloadIncomplete},
        {"long", hex("7272"), [](AppcastItem&) {}, Code::downloadTooLarge},
        {"no signature", hex("72"), [](AppcastItem& i) { i.edSignature.reset(); },
         Code::archiveSignatureInvalid},
        {"63-byte signature", hex("72"),
         [](AppcastItem& i) {
             Bytes shorter = hex(rfc8032::test2Signature);
             shorter.pop_back();
             i.edSignature = Base64::encode(shorter);
         },
         Code::archiveSignatureInvalid},
        {"not Base64", hex("72"), [](AppcastItem& i) { i.edSignature = "?"; }, Code::archiveSignatureInvalid},
        {"TEST 1's signature", hex("72"),
         [](AppcastItem& i) { i.edSignature = Base64::encode(hex(rfc8032::test1Signature)); },
         Code::archiveSignatureInvalid},
    };
    for (const auto& c : cases) {
        AppcastItem changed = item;
        c.change(changed);
        EXPECT_EQ(errorOf([&] { UpdateSignatures::verifyArchive(c.archive, changed, key); }), c.expected)
            << c.name;
    }
}

TEST(UpdateSignatures, BadFeedTrailersAreRefused) {
    const auto key = quillcast::testing::releaseKey();
    const Bytes good = UpdateSignatures::signFeed(viewOf("<rss/>\n"), key);
    EXPECT_EQ(errorOf([&] { UpdateSignatures::verifiedFeed(good, key.publicKey()); }), std::nullopt);

    const auto changed = [&](const std::function<void(Bytes&)>& f) {
        Bytes b = good;
        f(b);
        return b;
    };
    const struct {
        const char* name;
        Bytes feed;
    } cases[] = {
        {"no trailer", Bytes(good.begin(), good.begin() + 7)},
        {"empty", {}},
        {"document byte changed", changed([](Bytes& b) { b[1] ^= 1; })},
        {"signature changed",
         changed([](Bytes& b) { b[b.size() - 10] = b[b.size() - 10] == 'A' ? 'B' : 'A'; })},
        {"two newlines at the end", changed([](Bytes& b) { b.push_back('\n'); })},
        {"bytes after the trailer", changed([](Bytes& b) { b.push_back(' '); })},
        {"trailer cut", Bytes(good.begin(), good.end() - 3)},
        {"trailer prefix changed", changed([](Bytes& b) { b[b.size() - 109 + 5] = 'X'; })},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { UpdateSignatures::verifiedFeed(c.feed, key.publicKey()); }),
                  Code::feedSignatureInvalid)
            << c.name;
    }
}

}  // namespace
