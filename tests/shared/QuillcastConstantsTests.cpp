#include <gtest/gtest.h>

#include "platform/Foundation/UUID.hpp"
#include "shared/QuillcastConstants.hpp"

using namespace quillcast;

namespace {

TEST(QuillcastConstants, UUIDsAreCanonicalUpperCaseTextsWithTheSharedSuffix) {
    const std::string_view uuids[] = {
        QuillcastConstants::serviceUUID,
        QuillcastConstants::legacyEventCharacteristicUUID,
        QuillcastConstants::legacyControlCharacteristicUUID,
        QuillcastConstants::eventCharacteristicUUID,
        QuillcastConstants::controlCharacteristicUUID,
        QuillcastConstants::labServiceUUID,
        QuillcastConstants::labEventCharacteristicUUID,
        QuillcastConstants::labControlCharacteristicUUID,
    };
    for (std::string_view text : uuids) {
        SCOPED_TRACE(std::string(text));
        auto parsed = platform::UUID::parse(text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->uuidString(), text);
        EXPECT_TRUE(text.ends_with("-6C1B-4C8D-9E2A-11A0B1C2D3E4"));
    }
    EXPECT_EQ(QuillcastConstants::serviceUUID.substr(0, 8), "7F3A0001");
    EXPECT_EQ(QuillcastConstants::eventCharacteristicUUID.substr(0, 8), "7F3A0004");
    EXPECT_EQ(QuillcastConstants::labControlCharacteristicUUID.substr(0, 8), "7F3A1003");
}

}  // namespace
