/*
 * Pins down how a display mapping, two regions plus a mode, is read from JSON, written back and
 * built from older separate values. Regions are settled first and the mode second, because the
 * fallback mode depends on whether both regions are the unit square. The same rules show up in
 * decoding, in the constructor and in migrateLegacy, so a change to one of them usually has to
 * hold for the others too.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Quillcast_Mac/Input/DisplayMappingRegions.hpp"
#include "Quillcast_Mac/Input/UnitRegion.hpp"
#include "tests/support/CGGeometryPrinters.hpp"

namespace quillcast {
namespace {

using platform::CGRect;
using platform::JSON;

// Throws on unreadable input, which the EXPECT_THROW checks rely on; the map test uses
// decodeJSONIfValid to get nullopt instead.
DisplayMappingRegions decode(const std::string& text) {
    return platform::decodeJSON<DisplayMappingRegions>(text);
}

// A mode spelled exactly as a known one stands, whatever lockAspect says. A missing mode, "Custom"
// with a capital or the number 2 falls back to lockAspect: true, missing or not a boolean gives
// matchAspect, while false gives full if both regions are the unit square and custom otherwise.
TEST(DisplayMappingRegions, DecodingTable) {
    // In JSON a region is an origin pair followed by a size pair, not two corners. So [[0.5, 0],
    // [0.6, 1]] would reach x = 0.5 + 0.6 = 1.1, outside the unit square, and is invalid.
    const CGRect small{0.1, 0.1, 0.5, 0.5};
    const CGRect half{0.25, 0, 0.5, 1};
    struct Case {
        std::string json;
        CGRect iPad, display;
        DisplayMappingMode mode;
    };
    const Case cases[] = {
        // No mode and no lockAspect: lockAspect counts as true.
        {R"({"iPadRegion": [[0, 0], [1, 1]], "displayRegion": [[0, 0], [1, 1]]})", unitRect, unitRect,
         DisplayMappingMode::matchAspect},
        {R"({"iPadRegion": [[0, 0], [1, 1]], "displayRegion": [[0, 0], [1, 1]], "lockAspect": false})",
         unitRect, unitRect, DisplayMappingMode::full},
        {R"({"iPadRegion": [[0.1, 0.1], [0.5, 0.5]], "displayRegion": [[0, 0], [1, 1]], "lockAspect": false})",
         small, unitRect, DisplayMappingMode::custom},
        {R"({"iPadRegion": [[0.1, 0.1], [0.5, 0.5]], "lockAspect": "no"})", small, unitRect,
         DisplayMappingMode::matchAspect},
        // A mode stands; full resets both regions.
        {R"({"iPadRegion": [[0.1, 0.1], [0.5, 0.5]], "displayRegion": [[0.25, 0], [0.5, 1]], "mode": "full"})",
         unitRect, unitRect, DisplayMappingMode::full},
        {R"({"iPadRegion": [[0.1, 0.1], [0.5, 0.5]], "displayRegion": [[0.25, 0], [0.5, 1]], "mode": "custom",
             "lockAspect": true})",
         small, half, DisplayMappingMode::custom},
        {R"({"displayRegion": [[0.25, 0], [0.5, 1]], "mode": "Custom", "lockAspect": true})", unitRect, half,
         DisplayMappingMode::matchAspect},
        {R"({"displayRegion": [[0.25, 0], [0.5, 1]], "mode": 2, "lockAspect": false})", unitRect, half,
         DisplayMappingMode::custom},
        // Invalid regions become the unit square, then the mode is resolved.
        {R"({"iPadRegion": [[0.5, 0], [0.6, 1]], "displayRegion": [[0, 0], [0, 1]], "lockAspect": false})",
         unitRect, unitRect, DisplayMappingMode::full},
        {R"({"iPadRegion": [[-0.1, 0], [0.5, 1]], "displayRegion": [[0.25, 0], [0.5, 1]], "lockAspect": false})",
         unitRect, half, DisplayMappingMode::custom},
        {R"({"iPadRegion": [0.1, 0.1, 0.5, 0.5], "displayRegion": {"x": 0}, "mode": "matchAspect", "extra": 1})",
         unitRect, unitRect, DisplayMappingMode::matchAspect},
    };
    for (const Case& c : cases) {
        const DisplayMappingRegions r = decode(c.json);
        EXPECT_EQ(r.iPadRegion(), c.iPad) << c.json;
        EXPECT_EQ(r.displayRegion(), c.display) << c.json;
        EXPECT_EQ(r.mode(), c.mode) << c.json;
    }
    // Bad members inside an object are tolerated, but the top level has to be an object: an array
    // or a bare string throws.
    EXPECT_THROW(decode("[]"), platform::JSONDecodingError);
    EXPECT_THROW(decode("\"full\""), platform::JSONDecodingError);
}

// The written lockAspect follows from the mode alone, so a reader that knows only lockAspect still
// tells matchAspect from the other two.
TEST(DisplayMappingRegions, EncodingWritesLockAspectForMatchAspectOnly) {
    const CGRect small{0.25, 0.25, 0.5, 0.5};
    EXPECT_EQ(DisplayMappingRegions(small, unitRect, DisplayMappingMode::matchAspect).toJSON(),
              JSON::parse(R"({"iPadRegion": [[0.25, 0.25], [0.5, 0.5]], "displayRegion": [[0, 0], [1, 1]],
                              "mode": "matchAspect", "lockAspect": true})"));
    EXPECT_EQ(
        DisplayMappingRegions(small, small, DisplayMappingMode::custom).toJSON(),
        JSON::parse(R"({"iPadRegion": [[0.25, 0.25], [0.5, 0.5]], "displayRegion": [[0.25, 0.25], [0.5, 0.5]],
                              "mode": "custom", "lockAspect": false})"));
    // Compared as text, not as parsed JSON, so this also fixes the key order and the 0.0 number
    // form. Both regions come out as the unit square although small was passed in, since full
    // discards them.
    EXPECT_EQ(
        platform::encodeJSONString(DisplayMappingRegions(small, small, DisplayMappingMode::full)),
        R"({"displayRegion":[[0.0,0.0],[1.0,1.0]],"iPadRegion":[[0.0,0.0],[1.0,1.0]],"lockAspect":false,)"
        R"("mode":"full"})");
}

// For full the round trip holds only because the constructor already replaces a and b with the
// unit square; had it kept them, the decoded value would differ from r.
TEST(DisplayMappingRegions, RoundTripsEveryMode) {
    const CGRect a{0.1, 0.2, 0.3, 0.4}, b{0.5, 0, 0.5, 1};
    for (DisplayMappingMode mode :
         {DisplayMappingMode::full, DisplayMappingMode::matchAspect, DisplayMappingMode::custom}) {
        const DisplayMappingRegions r(a, b, mode);
        EXPECT_EQ(decode(platform::encodeJSONString(r)), r) << rawValue(mode);
    }
}

TEST(DisplayMappingRegions, ConstantsAndMigration) {
    EXPECT_EQ(DisplayMappingRegions::full(),
              DisplayMappingRegions(unitRect, unitRect, DisplayMappingMode::full));
    EXPECT_EQ(DisplayMappingRegions::defaultForDisplay().mode(), DisplayMappingMode::matchAspect);
    const CGRect small{0.1, 0.1, 0.5, 0.5};
    EXPECT_EQ(DisplayMappingRegions::migrateLegacy(small, unitRect, std::nullopt, false).mode(),
              DisplayMappingMode::custom);
    EXPECT_EQ(DisplayMappingRegions::migrateLegacy(small, unitRect, std::nullopt, true),
              DisplayMappingRegions(small, unitRect, DisplayMappingMode::matchAspect));
    EXPECT_EQ(DisplayMappingRegions::migrateLegacy(CGRect(0.9, 0, 0.2, 1), unitRect, std::nullopt, false),
              DisplayMappingRegions::full());
    EXPECT_EQ(DisplayMappingRegions::migrateLegacy(small, small, DisplayMappingMode::full, true),
              DisplayMappingRegions::full());
}

// A bad entry is not skipped: the string "custom" in place of an object costs the valid entry
// beside it as well.
TEST(DisplayMappingRegions, OneBadMemberMakesTheWholeMapUnreadable) {
    using Map = std::map<std::string, DisplayMappingRegions>;
    // An object without regions or mode is a good member, because every absent part has a
    // fallback.
    const auto good = platform::decodeJSONIfValid<Map>(viewOf(
        R"({"E621E1F8-C36C-495A-93FC-0C247A3E6E5F": {"mode": "full"},
            "0F8A2B3C-1111-4222-8333-444455556666": {"lockAspect": false}})"));
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->size(), 2u);
    EXPECT_EQ(platform::decodeJSONIfValid<Map>(viewOf(
                  R"({"E621E1F8-C36C-495A-93FC-0C247A3E6E5F": {"mode": "full"},
                      "0F8A2B3C-1111-4222-8333-444455556666": "custom"})")),
              std::nullopt);
}

}  // namespace
}  // namespace quillcast
