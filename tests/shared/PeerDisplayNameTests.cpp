#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shared/PeerDisplayName.hpp"

namespace quillcast {
namespace {

TEST(PeerDisplayNameTest, ControlAndFormatCharactersGoAndABlankNameIsNone) {
    struct Case {
        const char* name;
        std::string given;
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {"plain", "Kitchen iPad", "Kitchen iPad"},
        {"accents and emoji stay", "Ana\xC3\xAF\x73 iPad \xF0\x9F\x8E\xA8",
         "Ana\xC3\xAF\x73 iPad \xF0\x9F\x8E\xA8"},
        {"right-to-left override",
         "Kitchen \xE2\x80\xAE"
         "dapi",
         "Kitchen dapi"},
        {"isolates and marks",
         "\xE2\x81\xA6"
         "A\xE2\x80\x8F"
         "B\xE2\x81\xA9",
         "AB"},
        {"zero-width characters",
         "i\xE2\x80\x8B"
         "Pad\xEF\xBB\xBF",
         "iPad"},
        {"line breaks and tabs", "Line\none\tand\rtwo", "Lineoneandtwo"},
        {"outer white space", "  iPad \xC2\xA0", "iPad"},
        {"only format characters", "\xE2\x80\x8F\xE2\x80\x8F", std::nullopt},
        {"only white space once stripped", " \xE2\x80\xAE ", std::nullopt},
        {"empty", "", std::nullopt},
        {"ill-formed UTF-8 is replaced", "i\xFFPad", "i\xEF\xBF\xBDPad"},
    };
    for (const Case& c : cases) EXPECT_EQ(PeerDisplayName::sanitized(c.given), c.shown) << c.name;
}

}  // namespace
}  // namespace quillcast
