/*
 * Pins the text form of BluetoothEndpoint in both directions, its list of cases, and its JSON
 * form. The raw text is matched exactly, with no folding of case, trimming or stopping at a NUL,
 * and JSON carries that same text as a plain string.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/Foundation/JSONCoding.hpp"
#include "shared/BluetoothEndpoint.hpp"

using namespace quillcast;
using platform::decodeJSON;
using platform::encodeJSONString;
using platform::JSONDecodingError;

namespace {

TEST(BluetoothEndpoint, RawTextsAreExact) {
    struct Case {
        std::string_view text;
        std::optional<BluetoothEndpoint> expected;
    };
    const Case cases[] = {
        {"production", BluetoothEndpoint::production},
        {"lab", BluetoothEndpoint::lab},
        {"Production", std::nullopt},
        {"LAB", std::nullopt},
        {"production ", std::nullopt},
        {"", std::nullopt},
        {std::string_view("lab\0", 4), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        // A refused text has to come back as nullopt rather than as a default endpoint. The
        // four-byte "lab\0" shows that the whole view is compared, not a C string.
        EXPECT_EQ(bluetoothEndpointFromRaw(c.text), c.expected);
    }
    EXPECT_EQ(rawValue(BluetoothEndpoint::production), "production");
    EXPECT_EQ(rawValue(BluetoothEndpoint::lab), "lab");
}

TEST(BluetoothEndpoint, AllCasesInOrder) {
    ASSERT_EQ(allBluetoothEndpoints.size(), 2u);
    EXPECT_EQ(allBluetoothEndpoints[0], BluetoothEndpoint::production);
    EXPECT_EQ(allBluetoothEndpoints[1], BluetoothEndpoint::lab);
    // Two cases that compared equal would collapse to one entry here.
    std::unordered_set<BluetoothEndpoint> hashed(allBluetoothEndpoints.begin(), allBluetoothEndpoints.end());
    EXPECT_EQ(hashed.size(), 2u);
}

TEST(BluetoothEndpoint, JSONIsTheRawText) {
    EXPECT_EQ(encodeJSONString(BluetoothEndpoint::lab), "\"lab\"");
    EXPECT_EQ(encodeJSONString(BluetoothEndpoint::production), "\"production\"");
    EXPECT_EQ(decodeJSON<BluetoothEndpoint>("\"production\""), BluetoothEndpoint::production);
    EXPECT_THROW(decodeJSON<BluetoothEndpoint>("\"Lab\""), JSONDecodingError);
    // A number is refused by its JSON type, while "Lab" above is a string with no matching case.
    EXPECT_THROW(decodeJSON<BluetoothEndpoint>("1"), JSONDecodingError);
}

}  // namespace
