/*
 * Checks that text is ordered by a locale's collation rules instead of by bytes. Each comparison
 * yields a weak ordering, where equivalent means equal for sorting, not identical bytes: "iPad"
 * and "IPAD" tie, while an accent still separates two words.
 */
#include <gtest/gtest.h>

#include "platform/Foundation/TextCollation.hpp"

using namespace quillcast::platform;

namespace {

TEST(TextCollation, LocalizedCaseInsensitiveCompareIgnoresCaseButNotAccents) {
    struct Case {
        const char* a;
        const char* b;
        std::weak_ordering expected;
    } cases[] = {
        {"iPad", "IPAD", std::weak_ordering::equivalent},
        {"ipad", "iPad Pro", std::weak_ordering::less},
        {"Zebra", "apple", std::weak_ordering::greater},  // not byte order
        {"resume", "résumé", std::weak_ordering::less},
        {"", "a", std::weak_ordering::less},
        {"a\xFF", "a\xEF\xBF\xBD", std::weak_ordering::equivalent},  // ill-formed reads as U+FFFD
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text::localizedCaseInsensitiveCompare(c.a, c.b, "en_US"), c.expected)
            << c.a << " / " << c.b;
}

TEST(TextCollation, FollowsTheLocale) {
    // Swedish sorts "ö" after "z"; English sorts it with "o".
    EXPECT_EQ(Text::localizedCaseInsensitiveCompare("Öl", "zebra", "sv_SE"), std::weak_ordering::greater);
    EXPECT_EQ(Text::localizedCaseInsensitiveCompare("Öl", "zebra", "en_US"), std::weak_ordering::less);
    // Leaves out the locale argument. Byte order would put "B" (0x42) before "a" (0x61), so
    // greater shows that collation still applies.
    EXPECT_EQ(Text::localizedCaseInsensitiveCompare("B", "a"), std::weak_ordering::greater);
}

}  // namespace
