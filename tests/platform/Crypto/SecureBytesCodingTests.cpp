/*
 * Checks that SecureBytes passes through JSON as Base64 text, and that the strings of a parsed
 * JSON value can be wiped. Holder runs the encoder and decoder with one required and one optional
 * secret.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/Crypto/SecureBytesCoding.hpp"

namespace quillcast::platform {
namespace {

struct Holder {
    SecureBytes secret;
    std::optional<SecureBytes> spare;

    static Holder fromJSON(const JSONDecoder& d) {
        return {d.require<SecureBytes>("secret"), d.optional<SecureBytes>("spare")};
    }
    JSON toJSON() const { return JSONEncoder().set("secret", secret).set("spare", spare).take(); }
};

TEST(SecureBytesCodingTest, TravelsAsPaddedBase64LikeBytes) {
    const Holder holder{SecureBytes(Bytes{1, 2, 3, 4}), std::nullopt};
    // The empty optional leaves no "spare" key at all. Bytes 1 to 3 become AQID, and the lone
    // fourth becomes BA with two padding signs.
    EXPECT_EQ(encodeJSONString(holder), R"({"secret":"AQIDBA=="})");
    const Holder read = decodeJSON<Holder>(std::string_view(R"({"secret":"AQIDBA==","spare":""})"));
    EXPECT_TRUE(read.secret == holder.secret);
    ASSERT_TRUE(read.spare);
    // An empty string is a present value of zero bytes, distinct from a missing key.
    EXPECT_TRUE(read.spare->empty());
}

TEST(SecureBytesCodingTest, RefusesWhatBytesRefuse) {
    for (const char* bad : {R"({"secret":"AQIDBA="})", R"({"secret":"AQID BA=="})", R"({"secret":1})",
                            R"({"secret":null})", R"({})"}) {
        EXPECT_THROW(decodeJSON<Holder>(std::string_view(bad)), JSONDecodingError) << bad;
    }
}

TEST(SecureBytesCodingTest, WipingAJSONValueZeroesEveryStringInIt) {
    JSON value = parseJSON(std::string_view(R"({"a":"secret text","b":["x",{"c":"yz"}],"n":5,"t":true})"));
    secureWipe(value);
    auto zeroed = [](const JSON& text, std::size_t length) {
        // A reference, so the check reads the wiped string itself; the length must survive the
        // wipe.
        const auto& s = text.get_ref<const std::string&>();
        return s.size() == length && std::all_of(s.begin(), s.end(), [](char c) { return c == '\0'; });
    };
    EXPECT_TRUE(zeroed(value["a"], 11));
    EXPECT_TRUE(zeroed(value["b"][0], 1));
    EXPECT_TRUE(zeroed(value["b"][1]["c"], 2));
    EXPECT_EQ(value["n"], 5) << "numbers and Booleans stay";
    EXPECT_EQ(value["t"], true);
}

}  // namespace
}  // namespace quillcast::platform
