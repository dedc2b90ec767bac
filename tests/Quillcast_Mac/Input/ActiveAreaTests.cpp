/*
 * Checks how an area keeps its two unit-square regions valid and how it remembers which display it
 * targets. A target is stored as a UUID or as an older numeric id, and becomes a current id when
 * targetDisplay() is called with a snapshot of the connected displays. Decoding fills in the
 * stored form, resolution may rewrite it, and encoding writes the result back, so the tests follow
 * an area through these three steps. The snapshots are built by hand, so no real display is read.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Quillcast_Mac/Input/ActiveArea.hpp"
#include "Quillcast_Mac/Input/UnitRegion.hpp"
#include "tests/support/CGGeometryPrinters.hpp"

namespace quillcast {
namespace {

using platform::CGRect;
using platform::JSON;
using platform::UUID;

// The parse result is dereferenced unchecked, so these literals must stay well-formed UUID text.
const UUID uuidA = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const UUID uuidB = *UUID::parse("0F8A2B3C-1111-4222-8333-444455556666");

ActiveArea decode(const std::string& text) {
    return platform::decodeJSON<ActiveArea>(text);
}

// A region that does not fit is replaced whole by the unit rectangle, since clipping would
// silently give a different mapping from the one stored. The same input goes into both regions, so
// one table covers both.
TEST(ActiveArea, InvalidRegionsAreReplacedNotClipped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        CGRect in, out;
    };
    const Case cases[] = {
        {{0.1, 0.2, 0.5, 0.5}, {0.1, 0.2, 0.5, 0.5}},
        {{0, 0, 1, 1}, {0, 0, 1, 1}},
        {{0.2, 0.2, 0.9, 0.5}, unitRect},   // x + width = 1.1
        {{0.2, 0.2, 0, 0.5}, unitRect},     // width 0
        {{-0.1, 0.2, 0.5, 0.5}, unitRect},  // negative origin
        {{0.6, 0.2, -0.5, 0.5}, unitRect},  // negative width, even though its standard form fits
        {{0.1, nan, 0.5, 0.5}, unitRect},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const ActiveArea area(cases[i].in, cases[i].in, 3);
        EXPECT_EQ(area.iPadRegion(), cases[i].out) << "case " << i;
        EXPECT_EQ(area.displayRegion(), cases[i].out) << "case " << i;
    }
}

// A non-zero id passed to the constructor is both the current target and the legacy id, because no
// UUID is known for it yet. Zero means no target, so it leaves no legacy id behind.
TEST(ActiveArea, InitKeepsANonZeroIdAsLegacy) {
    const ActiveArea a(unitRect, unitRect, 7);
    EXPECT_EQ(a.targetDisplayID(), 7u);
    EXPECT_EQ(a.legacyDisplayID(), 7u);
    EXPECT_EQ(a.targetDisplayUUID(), std::nullopt);
    const ActiveArea none = ActiveArea::defaultFor(0);
    EXPECT_EQ(none.legacyDisplayID(), std::nullopt);
    EXPECT_EQ(none.iPadRegion(), unitRect);
}

// Bad fields never make decoding fail here: each falls back by itself, a region to the unit
// rectangle and an id or UUID to nothing. Regions are written as [[x, y], [width, height]].
TEST(ActiveArea, DecodingTable) {
    struct Case {
        std::string json;
        CGRect iPad, display;
        std::optional<UUID> uuid;
        std::optional<std::uint32_t> legacy;
    };
    const CGRect custom{0.1, 0.2, 0.5, 0.5};
    // The first row has 0.2 + 0.9 = 1.1 and falls back; in the second, the extra [9, 9] pair is
    // ignored. An id has to be a whole number that fits 32 unsigned bits: 7.0 counts as 7 and
    // 4294967295 is the largest accepted, while 4294967296, -1, 7.5, true and "7" give no id. When
    // the UUID key is present, the id is not taken over, even if the UUID is null or unreadable.
    const Case cases[] = {
        {R"({"iPadRegion": [[0.2, 0.2], [0.9, 0.5]]})", unitRect, unitRect, {}, {}},
        {R"({"iPadRegion": [[0.1, 0.2], [0.5, 0.5]], "displayRegion": [[0.1, 0.2], [0.5, 0.5], [9, 9]]})",
         custom,
         custom,
         {},
         {}},
        {R"({"iPadRegion": "wide", "displayRegion": [[0.1, true], [0.5, 0.5]]})", unitRect, unitRect, {}, {}},
        {R"({"iPadRegion": [[0.1, 0.2]]})", unitRect, unitRect, {}, {}},
        {R"({"targetDisplayUUID": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "targetDisplayID": 7})",
         unitRect,
         unitRect,
         uuidA,
         {}},
        {R"({"targetDisplayUUID": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})", unitRect, unitRect, uuidA, {}},
        // A UUID key that fails to decode still hides the id.
        {R"({"targetDisplayUUID": "display-1", "targetDisplayID": 7})", unitRect, unitRect, {}, {}},
        {R"({"targetDisplayUUID": null, "targetDisplayID": 7})", unitRect, unitRect, {}, {}},
        {R"({"targetDisplayID": 7})", unitRect, unitRect, {}, 7u},
        {R"({"targetDisplayID": 7.0})", unitRect, unitRect, {}, 7u},
        {R"({"targetDisplayID": 4294967295})", unitRect, unitRect, {}, 4294967295u},
        {R"({"targetDisplayID": 4294967296})", unitRect, unitRect, {}, {}},
        {R"({"targetDisplayID": -1})", unitRect, unitRect, {}, {}},
        {R"({"targetDisplayID": 7.5})", unitRect, unitRect, {}, {}},
        {R"({"targetDisplayID": true})", unitRect, unitRect, {}, {}},
        {R"({"targetDisplayID": "7", "unknown": 1})", unitRect, unitRect, {}, {}},
    };
    for (const Case& c : cases) {
        const ActiveArea a = decode(c.json);
        EXPECT_EQ(a.iPadRegion(), c.iPad) << c.json;
        EXPECT_EQ(a.displayRegion(), c.display) << c.json;
        EXPECT_EQ(a.targetDisplayUUID(), c.uuid) << c.json;
        EXPECT_EQ(a.legacyDisplayID(), c.legacy) << c.json;
        // A decoded id lands in the legacy field alone; the current id stays 0 until
        // targetDisplay() has matched it against a snapshot.
        EXPECT_EQ(a.targetDisplayID(), 0u) << c.json;
    }
}

// Falling back field by field needs an object to read from, so an array, string, number or null at
// the top throws.
TEST(ActiveArea, OnlyANonObjectTopLevelIsAnError) {
    for (const char* text : {"[]", "\"area\"", "7", "null"})
        EXPECT_THROW(decode(text), platform::JSONDecodingError) << text;
}

TEST(ActiveArea, EncodingWritesTheIdByTheRule) {
    // With no UUID, the id written is the legacy one, 9.
    ActiveArea legacyOnly(CGRect(0.25, 0, 0.5, 1), unitRect, 9);
    EXPECT_EQ(legacyOnly.toJSON(), JSON::parse(R"({"iPadRegion": [[0.25, 0], [0.5, 1]],
        "displayRegion": [[0, 0], [1, 1]], "targetDisplayID": 9})"));

    // A UUID with a resolved id writes the resolved id.
    ActiveArea resolved = ActiveArea::defaultFor(0);
    // Retargeting supplies the UUID, and the lookup in a snapshot that lists display 5 makes 5 the
    // resolved id, so both keys are written.
    resolved.retarget({5, uuidA, {0, 0, 100, 100}, false, 0});
    resolved.targetDisplay(ActiveDisplaySnapshot({{5, uuidA, {0, 0, 100, 100}, false, 0}}, 5));
    EXPECT_EQ(resolved.toJSON(),
              JSON::parse(R"({"iPadRegion": [[0, 0], [1, 1]], "displayRegion": [[0, 0], [1, 1]],
        "targetDisplayUUID": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "targetDisplayID": 5})"));

    // A UUID, id 0 and no legacy id: no "targetDisplayID" key at all.
    const ActiveArea unresolved = decode(R"({"targetDisplayUUID": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");
    // Comparing text, not parsed JSON, also pins the sorted keys and the "0.0" form of whole
    // numbers, and shows that the id key is absent, not null or 0.
    EXPECT_EQ(platform::encodeJSONString(unresolved),
              R"({"displayRegion":[[0.0,0.0],[1.0,1.0]],"iPadRegion":[[0.0,0.0],[1.0,1.0]],)"
              R"("targetDisplayUUID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");

    // Round trip: the resolved id comes back as nothing (resolved again later), the UUID stays.
    const ActiveArea back = decode(platform::encodeJSONString(resolved));
    // The encoded id 5 is dropped on the way back because the UUID key is present beside it.
    EXPECT_EQ(back.targetDisplayUUID(), uuidA);
    EXPECT_EQ(back.targetDisplayID(), 0u);
    EXPECT_EQ(back.legacyDisplayID(), std::nullopt);
}

// Three displays with different origins: the primary and the external one have UUIDs, the third
// has none and can be found by its id alone.
class ActiveAreaResolution : public ::testing::Test {
protected:
    const ActiveDisplay primary{1, uuidB, {0, 0, 1920, 1080}, true, 0};
    const ActiveDisplay external{2, uuidA, {1920, 0, 2560, 1440}, false, 0};
    const ActiveDisplay noUUID{3, std::nullopt, {-1440, 0, 1440, 900}, false, 0};
};

// A missing target must not be forgotten. The first snapshot lacks uuidA, so the primary stands in
// and the current id becomes 1; the second lists the external display again, and the kept UUID
// finds it with id 2.
TEST_F(ActiveAreaResolution, MissingUUIDFallsBackToPrimaryAndFindsTheDisplayAgain) {
    ActiveArea area = decode(R"({"targetDisplayUUID": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");
    EXPECT_EQ(area.targetDisplay(ActiveDisplaySnapshot({primary, noUUID}, 1)), primary);
    EXPECT_EQ(area.targetDisplayID(), 1u);
    EXPECT_EQ(area.targetDisplayUUID(), uuidA);  // kept: the display may come back
    EXPECT_EQ(area.targetDisplay(ActiveDisplaySnapshot({primary, external}, 1)), external);
    EXPECT_EQ(area.targetDisplayID(), 2u);
}

// Once id 2 matches a display that has a UUID, the area stores that UUID and drops the legacy id,
// so later lookups no longer depend on the number.
TEST_F(ActiveAreaResolution, LegacyIdMovesOverToTheDisplaysUUID) {
    ActiveArea area = decode(R"({"targetDisplayID": 2})");
    EXPECT_EQ(area.targetDisplay(ActiveDisplaySnapshot({primary, external}, 1)), external);
    EXPECT_EQ(area.targetDisplayUUID(), uuidA);
    EXPECT_EQ(area.legacyDisplayID(), std::nullopt);
    EXPECT_EQ(area.targetDisplayID(), 2u);
}

// With no UUID to move over to, clearing the legacy id would lose the target, so 3 is kept.
TEST_F(ActiveAreaResolution, LegacyIdOfADisplayWithoutUUIDStaysLegacy) {
    ActiveArea area = decode(R"({"targetDisplayID": 3})");
    EXPECT_EQ(area.targetDisplay(ActiveDisplaySnapshot({primary, noUUID}, 1)), noUUID);
    EXPECT_EQ(area.targetDisplayUUID(), std::nullopt);
    EXPECT_EQ(area.legacyDisplayID(), 3u);
}

// An empty list proves nothing about display 42, so the legacy id survives it and no display is
// returned. A list with displays but without 42 settles the matter: the id is cleared and the
// primary is used.
TEST_F(ActiveAreaResolution, UnmatchedLegacyIdIsClearedOnlyWhenDisplaysAreListed) {
    ActiveArea area = decode(R"({"targetDisplayID": 42})");
    EXPECT_EQ(area.targetDisplay(ActiveDisplaySnapshot({}, 1)), std::nullopt);
    EXPECT_EQ(area.targetDisplayID(), 0u);
    EXPECT_EQ(area.legacyDisplayID(), 42u);
    EXPECT_EQ(area.targetDisplay(ActiveDisplaySnapshot({external, primary}, 1)), primary);
    EXPECT_EQ(area.legacyDisplayID(), std::nullopt);
}

// The snapshot names primary id 1 but lists display 2 alone. The fallback does not pick some other
// listed display; it returns nothing and the current id is 0.
TEST_F(ActiveAreaResolution, NothingWhenThePrimaryIsNotListedEither) {
    ActiveArea area = ActiveArea::defaultFor(0);
    EXPECT_EQ(area.targetDisplay(ActiveDisplaySnapshot({external}, 1)), std::nullopt);
    EXPECT_EQ(area.targetDisplayID(), 0u);
}

TEST(ActiveAreaEquality, ComparesRegionsAsRectangles) {
    const ActiveArea a(CGRect(0.1, 0.1, 0.5, 0.5), unitRect, 2);
    EXPECT_EQ(a, ActiveArea(CGRect(0.1, 0.1, 0.5, 0.5), unitRect, 2));
    EXPECT_NE(a, ActiveArea(CGRect(0.1, 0.1, 0.5, 0.5), unitRect, 3));
    EXPECT_NE(a, ActiveArea(CGRect(0.1, 0.1, 0.5, 0.6), unitRect, 2));
}

}  // namespace
}  // namespace quillcast
