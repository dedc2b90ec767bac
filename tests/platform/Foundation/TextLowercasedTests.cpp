#include <gtest/gtest.h>

#include "platform/Foundation/Text.hpp"

namespace quillcast::platform {
namespace {

TEST(TextLowercased, RootLocaleFullMappings) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"MiXeD 123", "mixed 123"},
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας, final sigma
        {"STRA\xC3\x9F" "E", "stra\xC3\x9F" "e"},                  // ß stays (folding would give ss)
        {"\xC4\xB0", "i\xCC\x87"},                                  // İ -> i + COMBINING DOT ABOVE
        {"I", "i"},                                                 // not Turkish dotless ı
        {"\xC5\xBF", "\xC5\xBF"},                                   // long s is already lower case
        {"", ""},
        {"A\xFF" "B", "a\xEF\xBF\xBD" "b"},                         // ill-formed byte read as U+FFFD
    };
    for (const auto& [text, lower] : cases)
        EXPECT_EQ(Text::lowercased(text), lower) << ::testing::PrintToString(std::string(text));
}

}  // namespace
}  // namespace quillcast::platform
