#include <gtest/gtest.h>

#include "shared/NumericVersion.hpp"

using namespace quillcast;

namespace {

using Components = std::vector<std::int64_t>;

TEST(NumericVersion, ParseCases) {
    struct Case {
        const char* text;
        std::optional<Components> expected;
    };
    const Case cases[] = {
        {"1", Components{1}},
        {"2.10", Components{2, 10}},
        {"1.2.0", Components{1, 2}},
        {"1.2.0.0", Components{1, 2}},
        {"0.0", Components{0}},
        {"0", Components{0}},
        {"0.1", Components{0, 1}},
        {"+3.1", Components{3, 1}},
        {"-0.1", Components{0, 1}},
        {"007.08", Components{7, 8}},
        {"9223372036854775807", Components{INT64_MAX}},
        {"9223372036854775808", std::nullopt},
        {"1..2", std::nullopt},
        {"1.", std::nullopt},
        {".1", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"1.a", std::nullopt},
        {"1.-2", std::nullopt},
        {"1. 2", std::nullopt},
        {"1.2 ", std::nullopt},
        {"+", std::nullopt},
        {"1.+", std::nullopt},
        {"1.0x10", std::nullopt},
        {"\xd9\xa1", std::nullopt},  // an Arabic-Indic one: digits are ASCII only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = NumericVersion::parse(c.text);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->components, *c.expected);
        }
    }
}

TEST(NumericVersion, Ordering) {
    auto v = [](const char* text) { return *NumericVersion::parse(text); };
    EXPECT_LT(v("2.9"), v("2.10"));
    EXPECT_GT(v("2.10"), v("2.9"));
    EXPECT_EQ(v("1.2"), v("1.2.0"));
    EXPECT_EQ(v("1.2"), v("1.2.0.0"));
    EXPECT_LT(v("1.2"), v("1.2.1"));
    EXPECT_LE(v("1.2"), v("1.2.0"));
    EXPECT_GE(v("1.2"), v("1.2.0"));
    EXPECT_FALSE(v("1.2") < v("1.2.0"));
    EXPECT_LT(v("1.10.0"), v("10.1"));
    EXPECT_LT(v("0"), v("0.0.1"));
    // Built directly, a proper prefix still orders first.
    EXPECT_LT((NumericVersion{{1, 2}}), (NumericVersion{{1, 2, 0}}));
}

}  // namespace
