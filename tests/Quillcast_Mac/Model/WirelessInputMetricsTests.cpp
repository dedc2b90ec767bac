/*
 * Checks how a stream turns pen moves and their arrival times into a count, a longest gap, a tally
 * of gaps over 30 ms and a tally of source breaks. Each counted move is compared with the last one
 * kept, so the order of record calls matters: some events replace that sample, some forget it and
 * some leave it alone.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "Quillcast_Mac/Model/WirelessInputMetrics.hpp"

namespace quillcast {
namespace {

// Fixes everything but the flags and the source clock in milliseconds, the two parts these tests
// vary.
PencilEvent move(EventFlags flags, std::uint32_t ms) {
    return PencilEvent(EventType::move, flags, 0, 0, 0, 0, 0, ms);
}

const EventFlags pen = EventFlags::flag1;
const EventFlags penHover = EventFlags::flag1 | EventFlags::flag8;

// Arrival times are in seconds and gaps in milliseconds: 10.031 after 10.0 is a gap of 31, which
// raises over30. The source clock is checked too: 1100 - 1000 = 100 still gives a gap, 101 is a
// break and gives none. Going back from 1000 to 999 wraps to a huge unsigned step, so it is a
// break as well.
TEST(WirelessInputMetrics, ComparableSamplesCountGapsAndSourceBreaks) {
    struct Case {
        const char* name;
        PencilEvent next;
        double time;
        double maximum;
        std::uint64_t over30;
        std::uint64_t breaks;
    } cases[] = {
        {"20 ms", move(pen, 1020), 10.020, 20, 0, 0},
        {"31 ms", move(pen, 1031), 10.031, 31, 1, 0},
        {"source 101 ms apart", move(pen, 1101), 10.001, 0, 0, 1},
        {"source 100 ms apart", move(pen, 1100), 10.040, 40, 1, 0},
        {"source backwards (wraps)", move(pen, 999), 10.001, 0, 0, 1},
        {"hover after contact", move(penHover, 1020), 10.5, 0, 0, 0},
        {"finger after pencil", move(EventFlags{}, 1020), 10.5, 0, 0, 0},
        {"NaN arrival", move(pen, 1020), std::numeric_limits<double>::quiet_NaN(), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WirelessInputMetrics::Stream s;
        s.record(move(pen, 1000), 10.0);
        s.record(c.next, c.time);
        // Times such as 10.031 have no exact binary form, so the gap is compared with a tolerance.
        EXPECT_NEAR(s.maximum, c.maximum, 1e-9);
        EXPECT_EQ(s.over30, c.over30);
        EXPECT_EQ(s.sourceBreaks, c.breaks);
        EXPECT_EQ(s.count, 2u);
        ASSERT_TRUE(s.last);
        // The new move becomes the last sample even when it gave no gap, as after a break or a NaN
        // arrival.
        EXPECT_EQ(s.last->first, c.next);
    }
}

TEST(WirelessInputMetrics, NonMovesAndMissingTimesForgetTheLastSampleAndFlaggedMovesAreIgnored) {
    WirelessInputMetrics::Stream s;
    s.record(move(pen, 0), 1.0);
    s.record(PencilEvent(EventType::tipUp, pen, 0, 0, 0, 0, 0, 1), 1.0);
    EXPECT_FALSE(s.last);
    s.record(move(pen, 2), 2.0);
    s.record(move(pen, 3), std::nullopt);
    EXPECT_FALSE(s.last);
    // The two plain moves with a time were counted; the tipUp and the move without a time were
    // not.
    EXPECT_EQ(s.count, 2u);
    s.record(move(pen, 4), 3.0);
    s.record(move(pen | EventFlags::flag16, 5), 9.0);
    s.record(move(pen | EventFlags::flag32, 5), 9.0);
    EXPECT_EQ(s.count, 3u);
    // Still the move at 3.0: the flagged moves at 9.0 neither replaced it nor made a gap of 6000
    // ms, so the maximum stays 0.
    EXPECT_EQ(s.last->second, 3.0);
    EXPECT_EQ(s.maximum, 0);
}

// Whole sequences into one stream: what each leaves in the counters.
TEST(WirelessInputMetrics, SequencesOfSamples) {
    struct Step {
        PencilEvent event;
        std::optional<double> time;
    };
    struct Counters {
        std::uint64_t count;
        double maximum;
        std::uint64_t over30;
        std::uint64_t breaks;
    };
    const auto tipDown = [](std::uint32_t ms) {
        return PencilEvent(EventType::tipDown, pen, 0, 0, 0, 0, 0, ms);
    };
    // This is 2^32 - 10, so in unsigned arithmetic a move at 10 is 20 ms later and one at 101 is
    // 111 ms later. The first is within the 100 ms limit and its 35 ms arrival gap counts; the
    // second is a break.
    const std::uint32_t beforeWrap = 0xFFFF'FFF6;  // 10 ms before the iPad's clock wraps
    const struct Case {
        const char* name;
        Counters expected;
        std::vector<Step> steps;
    } cases[] = {
        {"a non-move breaks the chain",
         {3, 10, 0, 0},
         {{move(pen, 0), 1.0}, {tipDown(5), 1.5}, {move(pen, 10), 2.0}, {move(pen, 20), 2.010}}},
        {"flagged moves are skipped over",
         {2, 20, 0, 0},
         {{move(pen, 0), 1.0},
          {move(pen | EventFlags::flag16, 8), 1.5},
          {move(pen | EventFlags::flag32, 9), 1.9},
          {move(pen, 20), 1.020}}},
        {"hover to contact and finger to pencil count without a gap",
         {4, 0, 0, 0},
         {{move(penHover, 0), 1.0},
          {move(pen, 10), 1.5},
          {move(EventFlags{}, 20), 2.0},
          {move(pen, 30), 2.5}}},
        {"a small step across the wrap is a gap",
         {2, 35, 1, 0},
         {{move(pen, beforeWrap), 1.0}, {move(pen, 10), 1.035}}},
        {"a jump of over 100 ms across the wrap is a break",
         {2, 0, 0, 1},
         {{move(pen, beforeWrap), 1.0}, {move(pen, 101), 1.010}}},
        {"no time forgets the last sample",
         {2, 0, 0, 0},
         {{move(pen, 0), 1.0}, {move(pen, 10), std::nullopt}, {move(pen, 20), 9.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new stream for each case, so no sample or count carries over.
        WirelessInputMetrics::Stream s;
        for (const Step& step : c.steps) s.record(step.event, step.time);
        EXPECT_EQ(s.count, c.expected.count);
        EXPECT_NEAR(s.maximum, c.expected.maximum, 1e-6);
        EXPECT_EQ(s.over30, c.expected.over30);
        EXPECT_EQ(s.sourceBreaks, c.expected.breaks);
    }
}

}  // namespace
}  // namespace quillcast
