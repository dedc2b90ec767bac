/*
 * Checks the two fixed credit request messages and the parser that turns them back into a credit
 * count. A message is eight ASCII bytes and one code byte, and parse takes nothing but an exact
 * match of all nine.
 */
#include <gtest/gtest.h>

#include "ReaderBounds.hpp"
#include "shared/BluetoothV3CreditRequest.hpp"
#include "tests/support/Hex.hpp"

using namespace quillcast;

namespace {

using quillcast::testing::hex;

TEST(BluetoothV3CreditRequest, MessagesByteForByte) {
    // "QCCredit" in ASCII, then the code byte.
    EXPECT_EQ(hexString(BluetoothV3CreditRequest::eightCredits),
              "51434372656469740"
              "1");
    EXPECT_EQ(hexString(BluetoothV3CreditRequest::tenCredits),
              "51434372656469740"
              "a");
}

TEST(BluetoothV3CreditRequest, ParseCases) {
    struct Case {
        const char* name;
        std::string hex;
        std::optional<int> expected;
    };
    // The code is not always the count: 0x01 stands for 8 credits while 0x0a stands for 10. Code 8
    // is therefore refused, and a parser that returned the code byte itself would fail on the
    // first case.
    const Case cases[] = {
        {"eight", "514343726564697401", 8},
        {"ten", "51434372656469740a", 10},
        {"code 8 is not the count", "514343726564697408", std::nullopt},
        {"code 0", "514343726564697400", std::nullopt},
        {"prefix", "5143437265646974", std::nullopt},
        {"one extra byte", "51434372656469740a00", std::nullopt},
        {"lower-case q", "714343726564697401", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BluetoothV3CreditRequest::parse(hex(c.hex)), c.expected);
    }
}

TEST(BluetoothV3CreditRequest, NeverReadsPastItsInput) {
    // The valid message is cut to shorter lengths, and the parse result is ignored because only
    // its reads matter here.
    quillcast::testing::readEveryLength(BluetoothV3CreditRequest::tenCredits,
                                        [](ByteView bytes) { (void)BluetoothV3CreditRequest::parse(bytes); });
}

}  // namespace
