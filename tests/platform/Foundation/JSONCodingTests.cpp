#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/Foundation/JSONCoding.hpp"

using namespace quillcast;
using namespace quillcast::platform;
using Kind = JSONDecodingError::Kind;

namespace {

// Records shaped like the system's messages, to exercise the helpers the way record code uses them.
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    static Rect fromJSON(const JSONDecoder& d) {
        return {d.require<double>("x"), d.require<double>("y"), d.require<double>("width"), d.require<double>("height")};
    }
    JSON toJSON() const { return JSONEncoder().set("x", x).set("y", y).set("width", width).set("height", height).take(); }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Info {
    std::string model;
    std::int64_t storage = 0;
    std::optional<std::string> os;
    std::optional<float> battery;
    std::optional<bool> charging;
    static Info fromJSON(const JSONDecoder& d) {
        return {d.require<std::string>("model"), d.require<std::int64_t>("storage"), d.optional<std::string>("os"),
                d.optional<float>("battery"), d.optional<bool>("charging")};
    }
    JSON toJSON() const {
        return JSONEncoder()
            .set("model", model)
            .set("storage", storage)
            .set("os", os)
            .set("battery", battery)
            .set("charging", charging)
            .take();
    }
};

struct Overlay {
    Rect region;
    std::vector<Rect> extras;
    std::optional<std::string> host;
    static Overlay fromJSON(const JSONDecoder& d) {
        return {d.require<Rect>("region"), d.require<std::vector<Rect>>("extras"), d.optional<std::string>("host")};
    }
    JSON toJSON() const { return JSONEncoder().set("region", region).set("extras", extras).set("host", host).take(); }
};

enum class Side { mac, windows };
std::optional<Side> sideFromRaw(std::string_view raw) {
    if (raw == "mac") return Side::mac;
    if (raw == "windows") return Side::windows;
    return std::nullopt;
}
std::string_view rawValue(Side side) { return side == Side::mac ? "mac" : "windows"; }

}  // namespace

template <>
struct quillcast::platform::JSONCoding<Side> : JSONRawValueCoding<Side, &sideFromRaw, &rawValue> {};

namespace {

template <class T>
std::optional<Kind> failureKind(std::string_view text) {
    try {
        decodeJSON<T>(text);
        return std::nullopt;
    } catch (const JSONDecodingError& e) {
        return e.kind();
    }
}

JSONDecodingError decodingError(auto&& body) {
    try {
        body();
    } catch (const JSONDecodingError& e) {
        return e;
    }
    ADD_FAILURE() << "no decoding error";
    return JSONDecodingError(Kind::dataCorrupted, "none");
}

TEST(JSONCoding, ScalarKindsAreStrict) {
    struct Case {
        const char* text;
        std::optional<Kind> asInt64, asBool, asDouble, asString;
    };
    const std::optional<Kind> ok;
    const Kind mismatch = Kind::typeMismatch, corrupted = Kind::dataCorrupted, missing = Kind::valueNotFound;
    const Case cases[] = {
        {"true", mismatch, ok, mismatch, mismatch},   // a Boolean is never a number
        {"1", ok, mismatch, ok, mismatch},            // and a number never a Boolean
        {"0", ok, mismatch, ok, mismatch},
        {"\"1\"", mismatch, mismatch, mismatch, ok},  // nor is a numeric text a number
        {"256.5", corrupted, mismatch, ok, mismatch},
        {"256.0", ok, mismatch, ok, mismatch},
        {"null", missing, missing, missing, missing},
        {"[1]", mismatch, mismatch, mismatch, mismatch},
        {"{}", mismatch, mismatch, mismatch, mismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(failureKind<std::int64_t>(c.text), c.asInt64);
        EXPECT_EQ(failureKind<bool>(c.text), c.asBool);
        EXPECT_EQ(failureKind<double>(c.text), c.asDouble);
        EXPECT_EQ(failureKind<std::string>(c.text), c.asString);
    }
}

TEST(JSONCoding, IntegersTakeIntegralFloatsInRange) {
    EXPECT_EQ(decodeJSON<std::int64_t>("1e2"), 100);
    EXPECT_EQ(decodeJSON<std::int64_t>("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(decodeJSON<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(decodeJSON<std::int64_t>("-9.223372036854775808e18"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(decodeJSON<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(decodeJSON<std::uint32_t>("4294967295"), 4294967295u);
    EXPECT_EQ(decodeJSON<std::uint8_t>("-0.0"), 0);
    EXPECT_EQ(decodeJSON<std::int8_t>("-128"), -128);
    // 2^63 and 2^64 as integers and as floats, one past each end, and fractions.
    for (const char* text : {"9223372036854775808", "9.223372036854775808e18", "-9.2233720368547778e18", "1.5", "-0.5"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(failureKind<std::int64_t>(text), Kind::dataCorrupted);
    }
    for (const char* text : {"18446744073709551616", "1.8446744073709551616e19", "-1", "4294967296"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(failureKind<std::uint32_t>(text), Kind::dataCorrupted);
    }
    EXPECT_EQ(failureKind<std::int8_t>("128"), Kind::dataCorrupted);
    EXPECT_EQ(decodeInteger<int>(JSON(true)), std::nullopt);
}

TEST(JSONCoding, FloatsAndDoubles) {
    EXPECT_EQ(decodeJSON<double>("3"), 3.0);
    EXPECT_EQ(decodeJSON<double>("18446744073709551615"), 18446744073709551615.0);
    EXPECT_EQ(decodeJSON<float>("0.1"), 0.1f);
    EXPECT_EQ(failureKind<float>("1e39"), Kind::dataCorrupted);  // beyond the largest float
    EXPECT_EQ(failureKind<double>("1e400"), Kind::dataCorrupted);  // beyond the largest double
    // A float is written as its own shortest decimal, not the double it widens to.
    EXPECT_EQ(encodeJSONString(0.1f), "0.1");
    EXPECT_EQ(encodeJSONString(1.5f), "1.5");
    EXPECT_EQ(encodeJSONString(0.1), "0.1");
}

TEST(JSONCoding, RecordWithOptionalsReadsMissingOrNullAsAbsent) {
    Info info = decodeJSON<Info>(R"({"model":"iPad13,4","storage":256,"battery":null,"future":{"x":[1]}})");
    EXPECT_EQ(info.model, "iPad13,4");
    EXPECT_EQ(info.storage, 256);
    EXPECT_FALSE(info.os.has_value());
    EXPECT_FALSE(info.battery.has_value());
    EXPECT_FALSE(info.charging.has_value());

    info = decodeJSON<Info>(R"({"model":"m","storage":1.0,"os":"17.4","battery":0.5,"charging":false})");
    EXPECT_EQ(info.storage, 1);
    EXPECT_EQ(info.os, "17.4");
    EXPECT_EQ(info.battery, 0.5f);
    EXPECT_EQ(info.charging, false);
}

TEST(JSONCoding, RecordFailuresCarryKindAndPath) {
    struct Case {
        const char* text;
        Kind kind;
        const char* path;
    };
    const Case cases[] = {
        {R"({"model":"m"})", Kind::keyNotFound, "storage"},
        {R"({"model":"m","storage":256.5})", Kind::dataCorrupted, "storage"},
        {R"({"model":"m","storage":null})", Kind::valueNotFound, "storage"},
        {R"({"model":true,"storage":1})", Kind::typeMismatch, "model"},
        {R"({"model":"m","storage":1,"charging":1})", Kind::typeMismatch, "charging"},  // present optionals are checked
        {R"({"model":"m","storage":1,"battery":true})", Kind::typeMismatch, "battery"},
        {R"(["model"])", Kind::typeMismatch, ""},
        {"null", Kind::valueNotFound, ""},
        {"{", Kind::dataCorrupted, ""},
        {"", Kind::dataCorrupted, ""},
        {R"({"model":"m","storage":1} x)", Kind::dataCorrupted, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        JSONDecodingError e = decodingError([&] { decodeJSON<Info>(c.text); });
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(describeCodingPath(e.codingPath()), c.path);
    }
}

TEST(JSONCoding, NestedFailuresNameTheWholePath) {
    const char* text = R"({"region":{"x":0,"y":0,"width":1,"height":1},
                          "extras":[{"x":0,"y":0,"width":1,"height":1},{"x":0,"y":0,"width":"1","height":1}]})";
    JSONDecodingError e = decodingError([&] { decodeJSON<Overlay>(text); });
    EXPECT_EQ(e.kind(), Kind::typeMismatch);
    ASSERT_EQ(e.codingPath().size(), 3u);
    EXPECT_EQ(e.codingPath()[0], CodingKey::key("extras"));
    EXPECT_EQ(e.codingPath()[1].intValue, 1u);
    EXPECT_EQ(e.codingPath()[2], CodingKey::key("width"));
    EXPECT_EQ(describeCodingPath(e.codingPath()), "extras[1].width");
    EXPECT_EQ(e.description(), "The data couldn't be read because it isn't in the correct format.");
    EXPECT_NE(std::string(e.what()).find("extras[1].width"), std::string::npos);

    e = decodingError([&] { decodeJSON<Overlay>(R"({"region":{"x":0,"y":0,"width":1},"extras":[]})"); });
    EXPECT_EQ(e.kind(), Kind::keyNotFound);
    EXPECT_EQ(describeCodingPath(e.codingPath()), "region.height");
    EXPECT_EQ(e.description(), "The data couldn't be read because it is missing.");
}

TEST(JSONCoding, ErrorTextsNeverQuoteValues) {
    // A secret in a field of the wrong kind or shape must not reach a log line through the error.
    for (const char* text : {R"({"model":"m","storage":"s3cr3t-value"})", R"({"model":"m","storage":987654.25})",
                             R"({"model":"m","storage":1,"charging":"s3cr3t-value"})"}) {
        JSONDecodingError e = decodingError([&] { decodeJSON<Info>(text); });
        std::string what = e.what();
        EXPECT_EQ(what.find("s3cr3t"), std::string::npos) << text;
        EXPECT_EQ(what.find("987654"), std::string::npos) << text;
    }
}

TEST(JSONCoding, EncodingOmitsAbsentOptionalsAndSortsKeys) {
    Info info{"iPad8,1", 64, std::nullopt, std::nullopt, true};
    EXPECT_EQ(encodeJSONString(info), R"({"charging":true,"model":"iPad8,1","storage":64})");

    Overlay overlay{{0, 0, 1, 1}, {}, std::nullopt};
    EXPECT_EQ(encodeJSONString(overlay), R"({"extras":[],"region":{"height":1.0,"width":1.0,"x":0.0,"y":0.0}})");
    EXPECT_EQ(encodeJSONString(Rect{0.25, 0, 0.5, 1}, {.prettyPrinted = true}),
              "{\n  \"height\": 1.0,\n  \"width\": 0.5,\n  \"x\": 0.25,\n  \"y\": 0.0\n}");

    // Round trip through bytes.
    Overlay back = decodeJSON<Overlay>(encodeJSON(Overlay{{0.1, 0.2, 0.3, 0.4}, {{0, 0, 1, 1}}, "Mac"}));
    EXPECT_EQ(back.region, (Rect{0.1, 0.2, 0.3, 0.4}));
    ASSERT_EQ(back.extras.size(), 1u);
    EXPECT_EQ(back.host, "Mac");
}

TEST(JSONCoding, NonFiniteNumbersMakeEncodingFail) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (double bad : {nan, inf, -inf}) {
        try {
            encodeJSON(Overlay{{0, 0, 1, 1}, {{0, 0, bad, 1}}, std::nullopt});
            ADD_FAILURE() << "encoded " << bad;
        } catch (const JSONEncodingError& e) {
            EXPECT_EQ(e.kind(), JSONEncodingError::Kind::invalidValue);
            EXPECT_EQ(describeCodingPath(e.codingPath()), "extras[0].width");
        }
    }
    EXPECT_THROW(encodeJSON(Info{"m", 1, std::nullopt, std::numeric_limits<float>::quiet_NaN(), std::nullopt}),
                 JSONEncodingError);
    // A value built by hand is checked before it is written: nlohmann alone would print null.
    JSON raw = {{"a", {1, 2, {{"b", nan}}}}};
    EXPECT_THROW(dumpJSON(raw), JSONEncodingError);
}

TEST(JSONCoding, IllFormedUTF8IsReplacedNotThrown) {
    // Reading: each maximal ill-formed subpart becomes U+FFFD.
    std::string text = "\"a\xFF" "b\xE2\x82" "c\"";
    EXPECT_EQ(decodeJSON<std::string>(text), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
    // Writing: strings and keys alike.
    JSON value = {{"k\xC3", "v\xED\xA0\x80"}};
    EXPECT_EQ(dumpJSON(value), "{\"k\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}");
    EXPECT_EQ(encodeJSONString(std::string("ok \xF0\x9F\x98\x80")), "\"ok \xF0\x9F\x98\x80\"");
}

TEST(JSONCoding, NestingIsBounded) {
    auto nested = [](int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); };
    EXPECT_NO_THROW(parseJSON(nested(maximumJSONDepth)));
    EXPECT_EQ(decodingError([&] { parseJSON(nested(maximumJSONDepth + 1)); }).kind(), Kind::dataCorrupted);
    EXPECT_EQ(decodingError([&] { parseJSON(std::string(100000, '{')); }).kind(), Kind::dataCorrupted);
}

TEST(JSONCoding, BytesUUIDsAndEnumerations) {
    EXPECT_EQ(encodeJSONString(bytesOf("foob")), "\"Zm9vYg==\"");
    EXPECT_EQ(decodeJSON<Bytes>("\"Zm9vYg==\""), bytesOf("foob"));
    EXPECT_EQ(failureKind<Bytes>("\"Zm9vYg\""), Kind::dataCorrupted);
    EXPECT_EQ(failureKind<Bytes>("[102]"), Kind::typeMismatch);

    UUID uuid = decodeJSON<UUID>("\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\"");
    EXPECT_EQ(encodeJSONString(uuid), "\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\"");
    EXPECT_EQ(failureKind<UUID>("\"E621E1F8C36C495A93FC0C247A3E6E5F\""), Kind::dataCorrupted);

    EXPECT_EQ(decodeJSON<Side>("\"windows\""), Side::windows);
    EXPECT_EQ(failureKind<Side>("\"Mac\""), Kind::dataCorrupted);  // raw values are exact
    EXPECT_EQ(encodeJSONString(std::vector<Side>{Side::mac}), "[\"mac\"]");
}

TEST(JSONCoding, FixedArraysReadTheirLengthAndIgnoreTheRest) {
    using Pair = std::array<std::array<double, 2>, 2>;
    EXPECT_EQ(decodeJSON<Pair>("[[0.5,0],[0.25,1,9]]"), (Pair{{{0.5, 0}, {0.25, 1}}}));
    JSONDecodingError e = decodingError([] { decodeJSON<Pair>("[[0,0],[1]]"); });
    EXPECT_EQ(e.kind(), Kind::valueNotFound);
    EXPECT_EQ(describeCodingPath(e.codingPath()), "[1][1]");
    EXPECT_EQ(encodeJSONString(Pair{{{0, 0}, {1, 0.5}}}), "[[0.0,0.0],[1.0,0.5]]");
}

TEST(JSONCoding, DictionariesFailAsAWhole) {
    using Map = std::map<std::string, Rect>;
    Map map = decodeJSON<Map>(R"({"B":{"x":0,"y":0,"width":1,"height":1},"A":{"x":0,"y":0,"width":1,"height":1}})");
    EXPECT_EQ(map.size(), 2u);
    JSONDecodingError e = decodingError([] { decodeJSON<Map>(R"({"A":{"x":0,"y":0,"width":1,"height":1},"B":"x"})"); });
    EXPECT_EQ(e.kind(), Kind::typeMismatch);
    EXPECT_EQ(describeCodingPath(e.codingPath()), "B");
    EXPECT_EQ(decodeJSONIfValid<Map>(viewOf(R"({"B":"x"})")), std::nullopt);
}

TEST(JSONCoding, LenientReadsFallBackWithoutThrowing) {
    JSON value = parseJSON(R"({"mode":7,"region":[[0,0]],"flag":true})");
    JSONDecoder d(value);
    EXPECT_EQ(d.lenient<std::string>("mode"), std::nullopt);
    EXPECT_EQ((d.lenient<std::array<std::array<double, 2>, 2>>("region")), std::nullopt);
    EXPECT_EQ(d.lenient<bool>("missing"), std::nullopt);
    EXPECT_EQ(d.lenient<bool>("flag"), true);
    EXPECT_TRUE(d.contains("flag"));
    EXPECT_FALSE(d.contains("Flag"));  // keys are case-sensitive
}

}  // namespace
