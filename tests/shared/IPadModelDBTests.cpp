#include <gtest/gtest.h>

#include <set>

#include "shared/IPadModelDB.hpp"

using namespace quillcast;

namespace {

using BodyStyle = IPadModelDB::BodyStyle;

// Every identifier with the short name its row gives (transcribed from the model list by hand).
TEST(IPadModelDB, ShortNameOfEveryKnownIdentifier) {
    const std::pair<const char*, const char*> cases[] = {
        {"iPad11,1", "iPad mini 5"},   {"iPad11,2", "iPad mini 5"},   {"iPad14,1", "iPad mini 6"},
        {"iPad14,2", "iPad mini 6"},   {"iPad16,1", "iPad mini 7"},   {"iPad16,2", "iPad mini 7"},
        {"iPad11,3", "iPad Air 3"},    {"iPad11,4", "iPad Air 3"},    {"iPad13,1", "iPad Air 4"},
        {"iPad13,2", "iPad Air 4"},    {"iPad13,16", "iPad Air 5"},   {"iPad13,17", "iPad Air 5"},
        {"iPad14,8", "iPad Air M2"},   {"iPad14,9", "iPad Air M2"},   {"iPad14,10", "iPad Air M2"},
        {"iPad14,11", "iPad Air M2"},  {"iPad15,3", "iPad Air M3"},   {"iPad15,4", "iPad Air M3"},
        {"iPad15,5", "iPad Air M3"},   {"iPad15,6", "iPad Air M3"},   {"iPad8,1", "iPad Pro 2018"},
        {"iPad8,2", "iPad Pro 2018"},  {"iPad8,5", "iPad Pro 2018"},  {"iPad8,6", "iPad Pro 2018"},
        {"iPad8,9", "iPad Pro 2020"},  {"iPad8,10", "iPad Pro 2020"}, {"iPad8,11", "iPad Pro 2020"},
        {"iPad8,12", "iPad Pro 2020"}, {"iPad13,4", "iPad Pro M1"},   {"iPad13,5", "iPad Pro M1"},
        {"iPad13,6", "iPad Pro M1"},   {"iPad13,7", "iPad Pro M1"},   {"iPad13,8", "iPad Pro M1"},
        {"iPad13,9", "iPad Pro M1"},   {"iPad13,10", "iPad Pro M1"},  {"iPad13,11", "iPad Pro M1"},
        {"iPad14,3", "iPad Pro M2"},   {"iPad14,4", "iPad Pro M2"},   {"iPad14,5", "iPad Pro M2"},
        {"iPad14,6", "iPad Pro M2"},   {"iPad16,3", "iPad Pro M4"},   {"iPad16,4", "iPad Pro M4"},
        {"iPad16,5", "iPad Pro M4"},   {"iPad16,6", "iPad Pro M4"},   {"iPad13,18", "iPad 10"},
        {"iPad13,19", "iPad 10"},      {"iPad15,7", "iPad A16"},      {"iPad15,8", "iPad A16"},
        {"iPad16,8", "iPad"},          {"iPad16,9", "iPad"},          {"iPad16,10", "iPad"},
        {"iPad16,11", "iPad"},         {"iPad17,1", "iPad"},          {"iPad17,2", "iPad"},
    };
    std::set<std::string> identifiers;
    for (auto [id, expected] : cases) {
        EXPECT_EQ(IPadModelDB::shortName(id), expected) << id;
        EXPECT_NE(IPadModelDB::find(id), nullptr) << id;
        identifiers.insert(id);
    }
    EXPECT_EQ(identifiers.size(), 54u);
}

TEST(IPadModelDB, EntriesAndFallback) {
    const IPadModelDB::Entry pro{"11-inch iPad Pro (M1)", PencilType::pencil2, BodyStyle::modernThin};
    EXPECT_EQ(IPadModelDB::entry("iPad13,4"), pro);
    EXPECT_EQ(IPadModelDB::entry("iPad11,1"),
              (IPadModelDB::Entry{"iPad mini (5th generation)", PencilType::pencil2,
                                  BodyStyle::classicHomeButton}));
    EXPECT_EQ(IPadModelDB::entry("iPad16,2"),
              (IPadModelDB::Entry{"iPad mini (A17 Pro)", PencilType::pro, BodyStyle::mini}));
    EXPECT_EQ(IPadModelDB::entry("iPad17,2"),
              (IPadModelDB::Entry{"iPad", PencilType::pro, BodyStyle::modernThin}));

    const IPadModelDB::Entry fallback{"iPad", PencilType::pencil2, BodyStyle::modernThin};
    for (const char* id : {"iPad 13,4", "ipad13,4", "iPad13,4 ", "iPad8,3", "", "iPad99,1"}) {
        EXPECT_EQ(IPadModelDB::entry(id), fallback) << id;
        EXPECT_EQ(IPadModelDB::find(id), nullptr) << id;
    }
}

TEST(IPadModelDB, ShortNameCases) {
    const std::pair<const char*, const char*> cases[] = {
        {"  iPad13,4 \n", "iPad Pro M1"},
        {"\xc2\xa0iPad13,4\xe2\x80\xa8", "iPad Pro M1"},  // no-break space, line separator
        {"iPad Air (5th generation)", "iPad Air 5"},
        {"12.9-inch iPad Pro (M2)", "iPad Pro M2"},
        {"13-inch iPad Air (M3)", "iPad Air M3"},
        {"11-inch iPad Pro (1st generation)", "iPad Pro 2018"},
        {"12.9-inch iPad Pro (4th generation)", "iPad Pro 2020"},
        {"iPad mini (A17 Pro)", "iPad mini 7"},
        {"iPad8,3", "iPad Pro 2018"},
        {"iPad8,8", "iPad Pro 2018"},
        {" iPad7,12", "iPad 7"},
        {"iPad11,6", "iPad 8"},
        {"iPad12,2", "iPad 9"},
        {"iPad99,1", "iPad"},
        {"iPad16,8", "iPad"},
        {"Galaxy Tab S9", "iPad"},
        {"", "iPad"},
        {" \t\n", "iPad"},
        {"iPad", "iPad"},
        {"iPad Pro", "iPad Pro"},
        {"iPad Air (12345th generation)", "iPad"},  // five digits: not a known shape
        {"iPad Air 5 cellular", "iPad"},
        {"ipad air (5th generation)", "iPad"},
        {"iPad (A16) ", "iPad A16"},
        // Digits and word characters are Unicode classes: Arabic-Indic six is a digit.
        {"iPad mini (\xd9\xa6th generation)", "iPad mini \xd9\xa6"},
        {"iPad\xff Air", "iPad"},  // ill-formed UTF-8 never throws
    };
    for (auto [text, expected] : cases) EXPECT_EQ(IPadModelDB::shortName(text), expected) << text;
}

// A model text from the iPad may be long: a 64 KiB run of digits that never closes as a generation
// (which a naive backtracking match retries at every split, minutes of work) gives "iPad" at once, and
// a long word before " generation)" is still shortened.
TEST(IPadModelDB, ShortNameOfLongHostileTexts) {
    const std::string digits(64 * 1024, '1');
    EXPECT_EQ(IPadModelDB::shortName("iPad Air (" + digits + "x generation"), "iPad");
    EXPECT_EQ(IPadModelDB::shortName("iPad Air (" + digits + "x generation]"), "iPad");
    EXPECT_EQ(IPadModelDB::shortName("iPad Air (" + digits + " generation)"), "iPad");  // over 4 digits
    EXPECT_EQ(IPadModelDB::shortName("iPad Air (5" + std::string(64 * 1024, 'x') + " generation)"), "iPad Air 5");
    EXPECT_EQ(IPadModelDB::shortName("iPad mini (66 generation)"), "iPad mini 6");  // all digits: one is the word
}

TEST(IPadModelDB, IsModelIdentifier) {
    const std::pair<const char*, bool> cases[] = {
        {"iPad13,4", true},
        {"iPad1,1", true},
        {"iPad13", false},
        {"iPad13,", false},
        {"iPad,4", false},
        {"iPad,", false},
        {"iPad", false},
        {"iPad13,4,1", false},
        {"iPad13a,4", false},
        {"iPad13,4b", false},
        {"ipad13,4", false},
        {" iPad13,4", false},
        {"iPad13,4 ", false},
        {"iPad-1,4", false},
        {"iPad\xd9\xa1\xd9\xa3,\xd9\xa4", true},  // Arabic-Indic digits are numbers
        {"iPad\xe2\x91\xa0,\xc2\xbd", true},      // circled one, one half: numeric characters
        {"iPhone13,4", false},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(IPadModelDB::isModelIdentifier(text), expected) << text;
}

}  // namespace
