#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/Foundation/IntegerParsing.hpp"

using namespace quillcast::platform;

namespace {

TEST(IntegerParsing, DecimalSignsDigitsAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<int> asInt;
        std::optional<unsigned> asUnsigned;
    };
    const std::optional<int> noInt;
    const std::optional<unsigned> noUnsigned;
    const Case cases[] = {
        {"7", 7, 7u},
        {"+7", 7, 7u},
        {"-7", -7, noUnsigned},
        {"-0", 0, 0u},  // minus zero is zero, even unsigned
        {"+0", 0, 0u},
        {"007", 7, 7u},
        {"7 ", noInt, noUnsigned},
        {" 7", noInt, noUnsigned},
        {"--7", noInt, noUnsigned},
        {"+-7", noInt, noUnsigned},
        {"", noInt, noUnsigned},
        {"+", noInt, noUnsigned},
        {"-", noInt, noUnsigned},
        {"1_000", noInt, noUnsigned},
        {"0x10", noInt, noUnsigned},
        {"1.0", noInt, noUnsigned},
        {"\xD9\xA3", noInt, noUnsigned},  // ٣: digits are ASCII only
        {"2147483647", 2147483647, 2147483647u},
        {"2147483648", noInt, 2147483648u},
        {"-2147483648", std::numeric_limits<int>::min(), noUnsigned},
        {"-2147483649", noInt, noUnsigned},
        {"4294967295", noInt, 4294967295u},
        {"4294967296", noInt, noUnsigned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseInteger<int>(c.text), c.asInt);
        EXPECT_EQ(parseInteger<unsigned>(c.text), c.asUnsigned);
    }
    EXPECT_EQ(parseInteger<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(parseInteger<std::int64_t>("9223372036854775808"), std::nullopt);
    EXPECT_EQ(parseInteger<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(parseInteger<std::uint64_t>("18446744073709551616"), std::nullopt);
}

TEST(IntegerParsing, OtherRadixes) {
    EXPECT_EQ(parseInteger<int>("ff", 16), 255);
    EXPECT_EQ(parseInteger<int>("FF", 16), 255);
    EXPECT_EQ(parseInteger<int>("g", 16), std::nullopt);
    EXPECT_EQ(parseInteger<int>("z", 36), 35);
    EXPECT_EQ(parseInteger<int>("101", 2), 5);
    EXPECT_EQ(parseInteger<int>("2", 2), std::nullopt);
    EXPECT_EQ(parseInteger<std::int8_t>("-80", 16), -128);
    EXPECT_EQ(parseInteger<std::int8_t>("80", 16), std::nullopt);
    EXPECT_EQ(parseInteger<std::uint8_t>("ff", 16), 255);
    EXPECT_EQ(parseInteger<std::uint8_t>("100", 16), std::nullopt);
}

}  // namespace
