/*
 * Checks how a list of displays becomes a filtered, ordered snapshot, first from rows given
 * directly and then from a simulated system. Unusable displays are dropped, the primary goes first
 * and the others follow in a fixed order that does not depend on the input order. The primary id
 * is kept apart from the list, so it can name a display that is not in it.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Quillcast_Mac/Input/ActiveDisplaySnapshot.hpp"
#include "platform/CoreGraphics/SimulatedDisplays.hpp"
#include "tests/support/CGGeometryPrinters.hpp"

namespace quillcast {
namespace {

using platform::CGRect;
using platform::SimulatedDisplays;
using platform::UUID;

const UUID uuidLow = *UUID::parse("11111111-0000-4000-8000-000000000000");
const UUID uuidHigh = *UUID::parse("AAAAAAAA-0000-4000-8000-000000000000");

// Reduces a snapshot to its ids in display order, so one comparison checks both the filtering and
// the sorting.
std::vector<std::uint32_t> ids(const ActiveDisplaySnapshot& s) {
    std::vector<std::uint32_t> out;
    for (const ActiveDisplay& d : s.displays()) out.push_back(d.id);
    return out;
}

TEST(ActiveDisplaySnapshot, DropsDisplaysWithoutIdOrUsableBoundsButKeepsThePrimaryId) {
    const double inf = std::numeric_limits<double>::infinity();
    const ActiveDisplaySnapshot s(
        {
            {0, {}, {0, 0, 100, 100}, false, 0},    // id 0
            {1, {}, {0, 0, 1920, 0}, true, 0},      // zero height: the primary is dropped
            {2, {}, {inf, 0, 100, 100}, false, 0},  // infinite origin
            {3, {}, CGRect::infinite(), false, 0},
            {4, {}, {1920, 0, 1280, 1024}, false, 90},
        },
        1);
    // Display 4 alone has an id and finite, non-empty bounds. The primary id stays 1 although
    // display 1 was dropped, so callers cannot assume that the primary is listed.
    EXPECT_EQ(ids(s), std::vector<std::uint32_t>{4});
    EXPECT_EQ(s.bounds(), std::vector<CGRect>{CGRect(1920, 0, 1280, 1024)});
    EXPECT_EQ(s.primaryID(), 1u);
}

TEST(ActiveDisplaySnapshot, DisplayOrder) {
    const ActiveDisplaySnapshot s(
        {
            {9, {}, {3000, 0, 100, 100}, false, 0},
            {8, uuidHigh, {-500, 0, 100, 100}, false, 0},
            {7, uuidLow, {-500, 0, 100, 100}, false, 0},  // same origin: smaller UUID text first
            {6, {}, {-500, 0, 100, 100}, false, 0},       // no UUID counts as "": before both
            {5, {}, {-500, -300, 100, 100}, false, 0},    // same x, smaller y
            {4, {}, {3000, 0, 100, 100}, false, 0},       // same origin, no UUIDs: by id
            {2, {}, {100, 0, 100, 100}, false, 0},        // the primary, wherever it is
            {1, {}, {-2000, 0, 100, 100}, false, 0},
        },
        2);
    // Primary 2 comes first, then x decides: 1 at -2000, the four at -500, the two at 3000. Among
    // those at -500, display 5 has the smaller y, then 6, 7 and 8 follow by UUID text. Displays 4
    // and 9 tie on everything but the id.
    EXPECT_EQ(ids(s), (std::vector<std::uint32_t>{2, 1, 5, 6, 7, 8, 4, 9}));
    ASSERT_EQ(s.bounds().size(), s.displays().size());
    // bounds() runs parallel to displays(): index i means the same display in both.
    for (size_t i = 0; i < s.bounds().size(); ++i) EXPECT_EQ(s.bounds()[i], s.displays()[i].bounds);
}

TEST(ActiveDisplaySnapshot, ClampToDisplaysUsesTheSortedBounds) {
    const ActiveDisplaySnapshot s(
        {{2, {}, {1920, 0, 1920, 1080}, false, 0}, {1, {}, {0, 0, 1920, 1080}, true, 0}}, 1);
    // The two displays meet at x = 1920 and end at 3840 and 1080. A far point stops one unit
    // inside those edges, at (3839, 1079), since the edge itself is already outside.
    EXPECT_EQ(s.clampToDisplays({5000, 5000}), platform::CGPoint(3839, 1079));
    EXPECT_EQ(s.clampToDisplays({100, 100}), platform::CGPoint(100, 100));
    // With no displays there is nothing to clamp to, so the result is nullopt and not the point
    // itself.
    EXPECT_EQ(ActiveDisplaySnapshot().clampToDisplays({0, 0}), std::nullopt);
}

TEST(ActiveDisplaySnapshot, ReadsTheSystemDisplays) {
    SimulatedDisplays system(
        {
            {10, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", {0, 0, 1512, 982}, true, 0, true, 0},
            {11, "e621e1f8-0000-495a-93fc-0c247a3e6e5f", {1512, -200, 2560, 1440}, false, 90, true, 0},
            {12, "F00D", {-1920, 0, 1920, 1080}, false, 0, true, 0},      // unreadable UUID text
            {13, std::nullopt, {0, 0, 1512, 982}, false, 0, true, 10},    // mirrors the built-in display
            {14, std::nullopt, {5000, 0, 800, 600}, false, 0, false, 0},  // inactive
            {0, std::nullopt, {6000, 0, 800, 600}, false, 0, true, 0},
        },
        10);
    const ActiveDisplaySnapshot s = ActiveDisplaySnapshot::fromSystem(system);
    EXPECT_EQ(s.primaryID(), 10u);
    // The mirroring, the inactive and the id 0 displays are left out. Display 12 at x = -1920
    // comes before 11 at x = 1512; its unreadable UUID text costs it the UUID, not its place in
    // the list.
    EXPECT_EQ(ids(s), (std::vector<std::uint32_t>{10, 12, 11}));
    EXPECT_EQ(
        s.displays()[0],
        (ActiveDisplay{10, UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), {0, 0, 1512, 982}, true, 0}));
    EXPECT_EQ(s.displays()[1].uuid, std::nullopt);
    // The system gave this UUID in lower case; going through a parsed UUID makes the text upper
    // case, so comparisons do not depend on the spelling.
    EXPECT_EQ(s.displays()[2].uuid->uuidString(), "E621E1F8-0000-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(s.displays()[2].rotation, 90);
}

// Display 20 is the main one but mirrors 21, and mirroring displays are not listed. Keeping 20 as
// primary would name a display that is missing from the list, so 21 takes its place.
TEST(ActiveDisplaySnapshot, MainDisplayMirroringAnotherNamesThatOneAsPrimary) {
    SimulatedDisplays system({{20, std::nullopt, {0, 0, 1920, 1080}, false, 0, true, 21},
                              {21, std::nullopt, {0, 0, 1920, 1080}, true, 0, true, 0}},
                             20);
    const ActiveDisplaySnapshot s = ActiveDisplaySnapshot::fromSystem(system);
    EXPECT_EQ(s.primaryID(), 21u);
    EXPECT_EQ(ids(s), std::vector<std::uint32_t>{21});
}

// A failed read still yields a usable snapshot: no displays, but the main display's id. The read
// count of 1 shows that the list is not asked for again after the failure.
TEST(ActiveDisplaySnapshot, UnreadableListGivesNoDisplays) {
    SimulatedDisplays system({{1, std::nullopt, {0, 0, 1920, 1080}, true, 0, true, 0}}, 1);
    system.setListFails(true);
    const ActiveDisplaySnapshot s = ActiveDisplaySnapshot::fromSystem(system);
    EXPECT_TRUE(s.displays().empty());
    EXPECT_EQ(s.primaryID(), 1u);
    EXPECT_EQ(system.listReads(), 1);
}

}  // namespace
}  // namespace quillcast
