/*
 * Exercises the TXT record both as a map with case-insensitive keys and as length-prefixed strings
 * on the wire. Encoding may refuse a record, while decoding accepts the malformed input used here
 * and keeps what it can. The last test joins the two directions.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Network/NWTXTRecord.hpp"
#include "tests/support/Hex.hpp"

namespace quillcast::platform {
namespace {

using quillcast::testing::hex;

// A plain literal converts to string_view up to its first NUL, so cases with zero bytes use hex()
// instead. Callers write lengths in octal, which ends after three digits; "\x04busy" would swallow
// the b.
Bytes wire(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

TEST(NWTXTRecord, KeysIgnoreASCIICaseAndKeepTheirFirstSpelling) {
    NWTXTRecord txt{{"Model", "iPad13,4"}, {"v", "1"}};
    EXPECT_EQ(txt.get("model"), "iPad13,4");
    txt.set("MODEL", "iPad8,1");
    ASSERT_EQ(txt.entries().size(), 2u);
    EXPECT_EQ(txt.entries()[0], (NWTXTRecord::Entry{"Model", "iPad8,1"}));
    txt.remove("V");
    EXPECT_FALSE(txt.contains("v"));
    EXPECT_EQ(txt, (NWTXTRecord{{"model", "iPad8,1"}}));
    EXPECT_EQ((NWTXTRecord{{"a", "1"}, {"b", "2"}}), (NWTXTRecord{{"b", "2"}, {"a", "1"}}));
    EXPECT_NE((NWTXTRecord{{"a", "1"}}), (NWTXTRecord{{"a", "2"}}));
}

TEST(NWTXTRecord, EncodesLengthPrefixedStrings) {
    EXPECT_EQ((NWTXTRecord{{"v", "1"}, {"p", "80"}}).encode(), hex("03 763d31 04 703d3830"));
    EXPECT_EQ(NWTXTRecord().encode(), hex("00"));
    // "k=" plus 253 characters is 255, the most one length byte can state; with that byte the
    // record is 256 long. One more character no longer fits.
    EXPECT_EQ((NWTXTRecord{{"k", std::string(253, 'x')}}).encode()->size(), 256u);
    EXPECT_FALSE((NWTXTRecord{{"k", std::string(254, 'x')}}).encode());
    // Written out, this entry would be "a=b=1", which decodes as key "a" with value "b=1".
    EXPECT_FALSE((NWTXTRecord{{"a=b", "1"}}).encode());
    EXPECT_FALSE((NWTXTRecord{{"", "1"}}).encode());
}

TEST(NWTXTRecord, DecodesWhateverTheBytes) {
    struct Case {
        const char* name;
        Bytes bytes;
        NWTXTRecord expected;
    };
    // In the "length past the end" case \011 promises 9 bytes and 4 follow, so decoding stops
    // there and keeps v=1.
    const Case cases[] = {
        {"two entries", hex("03 763d31 04 703d3830"), {{"v", "1"}, {"p", "80"}}},
        {"empty record", hex("00"), {}},
        {"nothing", {}, {}},
        {"key without =", wire("\004busy"), {{"busy", ""}}},
        {"empty value", wire("\002v="), {{"v", ""}}},
        {"value holding =", wire("\005a=b=c"), {{"a", "b=c"}}},
        {"empty key skipped", wire("\002=1\003v=1"), {{"v", "1"}}},
        {"first of a repeated key wins", wire("\003v=1\003V=2"), {{"v", "1"}}},
        {"length past the end ends it", wire("\003v=1\011p=80"), {{"v", "1"}}},
        {"zero lengths skipped", hex("00 00 03 763d31"), {{"v", "1"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(NWTXTRecord::decode(c.bytes), c.expected) << c.name;
}

TEST(NWTXTRecord, RoundTripsThroughTheWire) {
    // The id ends in "==" and the model is empty, so both the split at the first = and the empty
    // value must survive.
    NWTXTRecord txt{{"v", "1"}, {"id", "GissTQARIjNEVWZ3iJmquw=="}, {"model", ""}, {"instance", "A-B"}};
    auto bytes = txt.encode();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(NWTXTRecord::decode(*bytes), txt);
}

}  // namespace
}  // namespace quillcast::platform
