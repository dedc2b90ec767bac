/*
 * Checks a sliding window that accepts each packet number at most once, and only while it is no
 * more than 63 behind the highest number accepted so far. The window carries its state in latest
 * and bitmap from one accept call to the next, so the outcome of a call depends on the calls
 * before it.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "shared/WirelessReplayWindow.hpp"

using namespace quillcast;

namespace {

struct Step {
    std::uint64_t packet;
    bool accepted;
};

// No number follows this one, so the steps near it show that distances still hold at the limit:
// top - 63 is accepted, top - 64 is not.
constexpr std::uint64_t top = UINT64_MAX;

TEST(WirelessReplayWindow, NumberedCasesAroundTheEdgeAndTheLimit) {
    // One window fed in this order; each step's expectation follows from the ones before it.
    // clang-format off
    const Step steps[] = {
        {1, true}, {1, false}, {9, true}, {8, true}, {7, true}, {7, false},
        {64, true}, {63, true},
        {1, false},                   // 63 behind, seen
        {0, false},                   // 64 behind
        {65, true}, {2, true},        // 2 is now 63 behind and was never seen
        {1, false},
        {100, true}, {37, true}, {36, false}, {37, false},
        {1000, true}, {999, true}, {1000, false}, {936, false}, {937, true},
        {1064, true},                 // a jump of exactly 64 forgets every mark
        {1000, false}, {1001, true},  // 64 behind; 63 behind and never seen
        {1127, true},                 // a jump of 63 keeps 1064 as the oldest mark
        {1064, false}, {1065, true},
        {top - 1, true}, {top, true}, {top, false}, {top - 1, false},
        {top - 63, true}, {top - 64, false}, {top - 2, true},
    };
    // clang-format on
    WirelessReplayWindow window;
    for (size_t i = 0; i < std::size(steps); ++i) {
        // EXPECT_EQ lets the loop go on after a mismatch, so the first step reported is the one to
        // look at; later ones may only follow from it.
        SCOPED_TRACE(testing::Message() << "step " << i << " packet " << steps[i].packet);
        EXPECT_EQ(window.accept(steps[i].packet), steps[i].accepted);
    }
}

TEST(WirelessReplayWindow, JumpKeepsOnlyTheNewNumber) {
    WirelessReplayWindow window;
    ASSERT_TRUE(window.accept(100));
    ASSERT_TRUE(window.accept(37));
    // 1000 is 900 ahead, so the marks for 100 and 37 must both go, leaving just the lowest bit,
    // which stands for latest itself.
    ASSERT_TRUE(window.accept(1000));
    EXPECT_EQ(window, (WirelessReplayWindow{.latest = 1000, .bitmap = 1}));
}

TEST(WirelessReplayWindow, RefusedNumbersLeaveTheWindowAlone) {
    WirelessReplayWindow window;
    ASSERT_TRUE(window.accept(100));
    ASSERT_TRUE(window.accept(90));
    const WirelessReplayWindow before = window;
    EXPECT_FALSE(window.accept(90));
    // 90 was refused as a repeat; 36 was never seen but is 64 behind 100.
    EXPECT_FALSE(window.accept(36));
    EXPECT_EQ(window, before);
}

TEST(WirelessReplayWindow, FillsForwardsAndBackwards) {
    WirelessReplayWindow forwards;
    for (std::uint64_t n = 1; n <= 64; ++n) EXPECT_TRUE(forwards.accept(n)) << n;
    EXPECT_EQ(forwards.bitmap, UINT64_MAX);
    for (std::uint64_t n = 1; n <= 64; ++n) EXPECT_FALSE(forwards.accept(n)) << n;

    WirelessReplayWindow backwards;
    // n is unsigned, so the loop must stop at 1; a condition of n >= 0 would never end.
    for (std::uint64_t n = 64; n >= 1; --n) EXPECT_TRUE(backwards.accept(n)) << n;
    EXPECT_EQ(backwards, (WirelessReplayWindow{.latest = 64, .bitmap = UINT64_MAX}));
    for (std::uint64_t n = 64; n >= 1; --n) EXPECT_FALSE(backwards.accept(n)) << n;
    EXPECT_FALSE(backwards.accept(0));
}

}  // namespace
