#include <gtest/gtest.h>

#include "platform/Foundation/Regex.hpp"

using namespace quillcast::platform;

namespace {

TEST(Regex, ReplacesAllWithGroupTemplates) {
    // The model-name shortening steps: strip the size, keep the generation number or the chip.
    const Regex size("^\\S+-inch "), generation(" \\((\\d+)\\w+ generation\\)"), chip(" \\(([AM]\\d+)\\)");
    struct Case {
        const char* name;
        const char* shortened;
    };
    const Case cases[] = {
        {"11-inch iPad Pro (M4)", "iPad Pro M4"},
        {"12.9-inch iPad Pro (M2)", "iPad Pro M2"},
        {"iPad Air (5th generation)", "iPad Air 5"},
        {"iPad (10th generation)", "iPad 10"},
        {"iPad mini (A17 Pro)", "iPad mini (A17 Pro)"},  // "(A17 Pro)" is not a bare chip
        {"iPad (A16)", "iPad A16"},
        {"my 11-inch iPad", "my 11-inch iPad"},  // the size only counts at the start
    };
    for (const Case& c : cases) {
        std::string s = size.replacingAll(c.name, "");
        s = generation.replacingAll(s, " $1");
        s = chip.replacingAll(s, " $1");
        EXPECT_EQ(s, c.shortened) << c.name;
    }
}

TEST(Regex, TemplateSyntax) {
    const Regex one("(b+)");
    EXPECT_EQ(one.replacingAll("abbcb", "[$1]"), "a[bb]c[b]");
    EXPECT_EQ(one.replacingAll("ab", "$12"), "ab2");       // only as many digits as name a group
    EXPECT_EQ(one.replacingAll("ab", "\\$1"), "a$1");      // escaped
    EXPECT_EQ(one.replacingAll("ab", "<$0>"), "a<b>");
    EXPECT_EQ(Regex("aa").replacingAll("aaa", "X"), "Xa");  // matches do not overlap
    EXPECT_EQ(Regex("x*").replacingAll("ab", "-"), "-a-b-");
    EXPECT_EQ(one.replacingAll("none here \xFF", "X"), "none here \xFF");  // untouched without a match
}

TEST(Regex, WholeMatchesWithUnicodeClasses) {
    const Regex shortName("iPad( mini| Air| Pro)?( [AM]?\\d{1,4})?");
    struct Case {
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"iPad", true},
        {"iPad Pro M4", true},
        {"iPad mini 6", true},
        {"iPad Pro 2018", true},
        {"iPad Air M2", true},
        {"iPad \xD9\xA3", true},  // ICU's \d is any decimal digit (ARABIC-INDIC THREE)
        {"iPad Pro (M4)", false},
        {"iPad 12345", false},
        {"iPad ", false},
        {"xiPad", false},
        {"ipad", false},
    };
    for (const Case& c : cases) EXPECT_EQ(shortName.matchesWhole(c.text), c.matches) << c.text;
    EXPECT_TRUE(Regex("ipad", {.caseInsensitive = true}).matchesWhole("iPad"));
}

TEST(Regex, FirstMatchReportsGroupsAndByteOffsets) {
    auto match = Regex("(a)|(b)").firstMatch("\xC3\xA9xb a");
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->text, "b");
    EXPECT_EQ(match->offset, 3u);  // after the two bytes of "é" and the "x"
    ASSERT_EQ(match->groups.size(), 2u);
    EXPECT_EQ(match->groups[0], std::nullopt);
    EXPECT_EQ(match->groups[1], "b");
    EXPECT_FALSE(Regex("z").firstMatch("abc").has_value());
    EXPECT_EQ(Regex("(a)(b)?").captureGroupCount(), 2u);
}

TEST(Regex, BacktrackingBeyondTheLimitIsNoMatch) {
    // Each repetition of the group keeps a backtracking frame; two million exceed ICU's 8 MB stack.
    std::string text;
    for (int i = 0; i < 1000000; ++i) text += "ab";
    text += "c";
    const Regex greedy("(a|b)*c");
    EXPECT_TRUE(greedy.matchesWhole("ababc"));
    EXPECT_FALSE(greedy.matchesWhole(text));
    EXPECT_FALSE(greedy.firstMatch(text).has_value());
    EXPECT_EQ(greedy.replacingAll(text, "x"), text);
}

TEST(Regex, InvalidPatternsCompileToNothing) {
    EXPECT_FALSE(Regex::compile("(").has_value());
    EXPECT_FALSE(Regex::compile("[a-").has_value());
    EXPECT_TRUE(Regex::compile("\\p{Nd}+").has_value());
}

TEST(Regex, IllFormedUTF8IsSearchedRepaired) {
    // ICU's UTF-8 access loses its indexes on bad bytes; a replace over them used to abort.
    const Regex prefix(R"(^\S+-inch )");
    EXPECT_EQ(prefix.replacingAll("12\x9b-inch \x8fPro", ""), "\xef\xbf\xbdPro");
    EXPECT_EQ(prefix.replacingAll("\xff no match", ""), "\xff no match");  // untouched when nothing matches
    auto match = Regex(R"(\d+)").firstMatch("\xc3" "12");
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->text, "12");
    EXPECT_EQ(match->offset, 3u);  // after the three bytes of U+FFFD
}

TEST(Regex, MatchingWorkIsBoundedOnHostileText) {
    // Quadratic backtracking: every start inside the digit run retries the whole run.
    const std::string hostile = " (" + std::string(64 * 1024, '7') + "x generation";
    const Regex bounded(R"( \((\d+)\w+ generation\))", {.timeLimit = 1});
    EXPECT_FALSE(bounded.firstMatch(hostile).has_value());
    EXPECT_EQ(bounded.replacingAll(hostile, " $1"), hostile);
    EXPECT_EQ(bounded.replacingAll("iPad (6th generation)", " $1"), "iPad 6");  // ordinary text is unaffected
}

}  // namespace
