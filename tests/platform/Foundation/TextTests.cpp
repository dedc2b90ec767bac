#include <gtest/gtest.h>

#include "platform/Foundation/Text.hpp"

using namespace quillcast::platform;
using Text::GeneralCategory;

namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(Text, ValidatesUTF8) {
    struct Case {
        const char* bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"\xC3\xA9", true},               // U+00E9
        {"\xED\x9F\xBF", true},           // U+D7FF, the last scalar before the surrogates
        {"\xEF\xBF\xBE", true},           // U+FFFE: a noncharacter, still a scalar
        {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
        {"\xED\xA0\x80", false},          // a lone surrogate, U+D800
        {"\xED\xBF\xBF", false},          // U+DFFF
        {"\xC0\x80", false},              // overlong NUL
        {"\xE0\x80\xAF", false},          // overlong "/"
        {"\xF4\x90\x80\x80", false},      // above U+10FFFF
        {"\xF0\x9F\x98", false},          // truncated
        {"\x80", false},                  // a stray continuation byte
        {"ok\xFF", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Text::isValidUTF8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
}

TEST(Text, ReplacesEachMaximalIllFormedSubpart) {
    // The Unicode standard's own example (chapter 3, "U+FFFD Substitution of Maximal Subparts").
    EXPECT_EQ(Text::replacingInvalidUTF8("\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"),
              "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d");
    EXPECT_EQ(Text::replacingInvalidUTF8("\xC0\xAF"), fffd + fffd);  // C0 never starts a sequence
    EXPECT_EQ(Text::replacingInvalidUTF8("\xED\xA0\x80"), fffd + fffd + fffd);
    EXPECT_EQ(Text::replacingInvalidUTF8("\xF0\x9F\x98!"), fffd + "!");
    EXPECT_EQ(Text::replacingInvalidUTF8("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Text, IteratesScalarsWithTheirBytes) {
    std::string text = "a\xC3\xA9\xF0\x9F\x98\x80\xFF";
    EXPECT_EQ(Text::scalars(text), (std::u32string{U'a', 0xE9, 0x1F600, 0xFFFD}));
    Text::ScalarReader reader(text);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::vector<bool> wellFormed;
    while (auto scalar = reader.next()) {
        spans.emplace_back(scalar->offset, scalar->length);
        wellFormed.push_back(scalar->wellFormed);
    }
    EXPECT_EQ(spans, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 2}, {3, 4}, {7, 1}}));
    EXPECT_EQ(wellFormed, (std::vector<bool>{true, true, true, false}));

    std::string out;
    for (char32_t c : {U'a', char32_t{0x7FF}, char32_t{0xFFFF}, char32_t{0x10FFFF}}) Text::appendUTF8(out, c);
    EXPECT_EQ(out, "a\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF");
}

TEST(Text, GeneralCategoriesAndTheWhitespaceSet) {
    struct Case {
        char32_t scalar;
        GeneralCategory category;
        bool whitespace;
        bool controlOrFormat;
    };
    const Case cases[] = {
        {U' ', GeneralCategory::spaceSeparator, true, false},
        {0x00A0, GeneralCategory::spaceSeparator, true, false},      // no-break space
        {0x3000, GeneralCategory::spaceSeparator, true, false},      // ideographic space
        {0x2028, GeneralCategory::lineSeparator, true, false},
        {0x2029, GeneralCategory::paragraphSeparator, true, false},
        {U'\t', GeneralCategory::control, true, true},
        {U'\n', GeneralCategory::control, true, true},
        {0x000D, GeneralCategory::control, true, true},
        {0x0085, GeneralCategory::control, true, true},              // next line
        {0x001C, GeneralCategory::control, false, true},             // a control outside the set
        {0x200B, GeneralCategory::format, false, true},              // zero-width space is Cf, not Z
        {0x200D, GeneralCategory::format, false, true},              // zero-width joiner
        {0x00AD, GeneralCategory::format, false, true},              // soft hyphen
        {U'A', GeneralCategory::uppercaseLetter, false, false},
        {U'5', GeneralCategory::decimalNumber, false, false},
        {0xE000, GeneralCategory::privateUse, false, false},
        {0x0378, GeneralCategory::unassigned, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.scalar));
        EXPECT_EQ(Text::generalCategory(c.scalar), c.category);
        EXPECT_EQ(Text::isWhitespaceOrNewline(c.scalar), c.whitespace);
        EXPECT_EQ(Text::isControlOrFormat(c.scalar), c.controlOrFormat);
    }
    EXPECT_TRUE(Text::containsControlOrFormat("host\tname"));
    EXPECT_TRUE(Text::containsControlOrFormat("host\xE2\x80\x8Dname"));  // ZWJ
    EXPECT_FALSE(Text::containsControlOrFormat("host name \xC3\xA9"));
}

TEST(Text, Trims) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
    const Case cases[] = {
        {" \tABC\n", "ABC"},
        {"\xC2\xA0x y\xE2\x80\xA8", "x y"},          // NBSP and LINE SEPARATOR
        {"\xC2\x85x\x0B", "x"},                      // NEL and vertical tab
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // zero-width space stays
        {"\x1Cx", "\x1Cx"},
        {" \n ", ""},
        {"", ""},
        {"\xFF x ", "\xFF x"},                       // an ill-formed byte is not whitespace
    };
    for (const Case& c : cases) EXPECT_EQ(Text::trimmingWhitespaceAndNewlines(c.text), c.trimmed) << c.text;
}

TEST(Text, NumbersByNumericType) {
    struct Case {
        const char* text;
        bool number;
    };
    const Case cases[] = {
        {"7", true},
        {"\xE2\x91\xA0", true},   // ① CIRCLED DIGIT ONE (numeric type digit)
        {"\xD9\xA3", true},       // ٣ ARABIC-INDIC DIGIT THREE (decimal)
        {"\xC2\xBD", true},       // ½ (numeric)
        {"\xE2\x85\xAB", true},   // Ⅻ ROMAN NUMERAL TWELVE (numeric)
        {"a", false},
        {"-", false},
        {"\xEF\xBC\xA1", false},  // fullwidth A
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Text::isNumber(Text::scalars(c.text).front()), c.number);
        EXPECT_EQ(Text::allCharactersAreNumbers(c.text), c.number);
    }
    EXPECT_TRUE(Text::allCharactersAreNumbers("13"));
    EXPECT_TRUE(Text::allCharactersAreNumbers("1\xCC\x81"));  // a digit with a combining accent is one character
    EXPECT_FALSE(Text::allCharactersAreNumbers("1a"));
    EXPECT_FALSE(Text::allCharactersAreNumbers("1 "));
    EXPECT_FALSE(Text::allCharactersAreNumbers(""));
}

TEST(Text, CountsGraphemeClusters) {
    struct Case {
        const char* text;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\xCC\x81", 1},                                                  // e + COMBINING ACUTE
        {"\r\n", 1},
        {"\xE1\x84\x80\xE1\x85\xA1", 1},                                   // Hangul L + V jamo
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},  // family ZWJ sequence
        {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 2},          // two flags
        {"a\xFF" "b", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(Text::graphemeCount(c.text), c.count) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(Text::graphemeCount(std::string(256, 'x')), 256u);
}

TEST(Text, FoldsCaseFully) {
    EXPECT_EQ(Text::caseFolded("Stra\xC3\x9F" "e"), "strasse");                 // ß folds to ss
    EXPECT_EQ(Text::caseFolded("\xCE\xA3\xCE\x91\xCF\x82"), "\xCF\x83\xCE\xB1\xCF\x83");  // ΣΑς -> σασ
    EXPECT_EQ(Text::caseFolded("\xC4\xB0"), "i\xCC\x87");                       // İ -> i + COMBINING DOT ABOVE
    EXPECT_EQ(Text::caseFolded("MiXeD 123"), "mixed 123");
}

TEST(Text, NormalizesToNFC) {
    EXPECT_EQ(Text::nfc("e\xCC\x81"), "\xC3\xA9");
    EXPECT_EQ(Text::nfc("\xE2\x84\xAB"), "\xC3\x85");  // ANGSTROM SIGN -> Å
    EXPECT_EQ(Text::nfc("already \xC3\xA9"), "already \xC3\xA9");
    EXPECT_EQ(Text::nfc("x\xFF"), "x" + fffd);
    EXPECT_TRUE(Text::canonicallyEquivalent("\xC3\x85", "A\xCC\x8A"));
    EXPECT_FALSE(Text::canonicallyEquivalent("\xEF\xAC\x81", "fi"));  // the ligature is only compatibly equal
    EXPECT_FALSE(Text::canonicallyEquivalent("a", "A"));
}

}  // namespace
