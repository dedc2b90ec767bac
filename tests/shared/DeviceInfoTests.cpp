/*
 * Checks the JSON form of DeviceInfo in both directions. The model identifier and the storage size
 * are required; the system version, battery level and charging state may be missing or null, and
 * are left out when encoding. Types are strict, so a present value of the wrong type fails the
 * whole object even in an optional field.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/Foundation/JSONCoding.hpp"
#include "shared/DeviceInfo.hpp"

using namespace quillcast;
using platform::JSONDecodingError;

namespace {

TEST(DeviceInfo, DecodeCases) {
    struct Case {
        const char* json;
        std::optional<DeviceInfo> expected;
    };
    // The fields are, in order, modelIdentifier, storageGB, osVersion, batteryLevel and
    // isCharging. Absent keys, null optionals and unknown extra keys all have to lead to this same
    // value.
    const DeviceInfo minimal{"iPad13,4", 256, std::nullopt, std::nullopt, std::nullopt};
    // Storage is judged by its numeric value, not its spelling: 256.0 and 2.56e2 are whole and
    // accepted, 256.5 is not. 9223372036854775808 is 2^63, one more than a signed 64-bit integer
    // can hold. No range is applied beyond that, so -1 passes.
    const Case cases[] = {
        {R"({"modelIdentifier":"iPad13,4","storageGB":256})", minimal},
        {R"({"modelIdentifier":"iPad13,4","storageGB":256,"batteryLevel":null,"osVersion":null})", minimal},
        {R"({"storageGB":256,"modelIdentifier":"iPad13,4","extra":[1,{"a":2}]})", minimal},
        {R"({"modelIdentifier":"iPad13,4","storageGB":256.0})", minimal},
        {R"({"modelIdentifier":"iPad13,4","storageGB":2.56e2})", minimal},
        {R"({"modelIdentifier":"iPad13,4","storageGB":-1})", DeviceInfo{"iPad13,4", -1, {}, {}, {}}},
        {R"({"modelIdentifier":"iPad8,1","storageGB":1024,"osVersion":"17.4.1","batteryLevel":0.85,"isCharging":true})",
         DeviceInfo{"iPad8,1", 1024, "17.4.1", 0.85f, true}},
        {R"({"modelIdentifier":"iPad8,1","storageGB":64,"batteryLevel":1})",
         DeviceInfo{"iPad8,1", 64, {}, 1.0f, {}}},
        {R"({"modelIdentifier":"iPad13,4"})", std::nullopt},
        {R"({"storageGB":256})", std::nullopt},
        {R"({"modelIdentifier":"iPad13,4","storageGB":256.5})", std::nullopt},
        {R"({"modelIdentifier":"iPad13,4","storageGB":"256"})", std::nullopt},
        {R"({"modelIdentifier":"iPad13,4","storageGB":true})", std::nullopt},
        {R"({"modelIdentifier":"iPad13,4","storageGB":null})", std::nullopt},
        {R"({"modelIdentifier":"iPad13,4","storageGB":9223372036854775808})", std::nullopt},
        {R"({"modelIdentifier":13,"storageGB":256})", std::nullopt},
        {R"({"modelIdentifier":"iPad13,4","storageGB":256,"isCharging":1})", std::nullopt},
        {R"({"modelIdentifier":"iPad13,4","storageGB":256,"batteryLevel":false})", std::nullopt},
        {R"({"modelIdentifier":"iPad13,4","storageGB":256,"osVersion":17})", std::nullopt},
        {R"([{"modelIdentifier":"iPad13,4","storageGB":256}])", std::nullopt},
        {R"("iPad13,4")", std::nullopt},
        {R"({"modelIdentifier":"iPad13,4","storageGB":256)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // This form of decoding turns an error into nullopt, so malformed text, an empty input and
        // a wrong type look alike here.
        EXPECT_EQ(platform::decodeJSONIfValid<DeviceInfo>(viewOf(c.json)), c.expected);
    }
}

TEST(DeviceInfo, MissingRequiredKeyIsTheDecodersTypedError) {
    try {
        platform::decodeJSON<DeviceInfo>(R"({"modelIdentifier":"iPad13,4"})");
        // Reached only if decoding did not throw, which would otherwise let the test pass without
        // checking anything.
        FAIL() << "decoded without storageGB";
    } catch (const JSONDecodingError& e) {
        EXPECT_EQ(e.kind(), JSONDecodingError::Kind::keyNotFound);
        // back() on an empty path would be undefined behaviour, so the test stops here first. The
        // last element names the missing key.
        ASSERT_FALSE(e.codingPath().empty());
        EXPECT_EQ(e.codingPath().back().stringValue, "storageGB");
    }
}

TEST(DeviceInfo, EncodesPresentFieldsOnly) {
    const DeviceInfo minimal{"iPad13,4", 256, {}, {}, {}};
    // Keys come out in alphabetical order, not in the order of the fields, which the full object
    // below shows: batteryLevel is first and storageGB last.
    EXPECT_EQ(platform::encodeJSONString(minimal), R"({"modelIdentifier":"iPad13,4","storageGB":256})");
    const DeviceInfo full{"iPad8,1", 1024, "17.4.1", 0.5f, false};
    EXPECT_EQ(
        platform::encodeJSONString(full),
        R"({"batteryLevel":0.5,"isCharging":false,"modelIdentifier":"iPad8,1","osVersion":"17.4.1","storageGB":1024})");
    // 0.85f has no exact binary form, so the text must carry enough digits to give the same float
    // back. The empty version string must also return as present, not as a missing value.
    const DeviceInfo odd{"iPad8,1", -5, "", 0.85f, true};
    EXPECT_EQ(platform::decodeJSON<DeviceInfo>(platform::encodeJSON(odd)), odd);
}

TEST(DeviceInfo, NonFiniteBatteryLevelFailsToEncode) {
    const DeviceInfo info{"iPad8,1", 64, {}, std::nanf(""), {}};
    // JSON has no way to write NaN, so encoding throws instead of putting null or invalid text in
    // the output.
    EXPECT_THROW(platform::encodeJSON(info), platform::JSONEncodingError);
}

}  // namespace
