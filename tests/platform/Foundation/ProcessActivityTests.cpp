/*
 * Checks that activities are counted as they begin and end, and that each keeps its reason and
 * options while it is active.
 */
#include <gtest/gtest.h>

#include "platform/Foundation/ProcessActivity.hpp"

using namespace quillcast::platform;

namespace {

TEST(ProcessActivities, CountsBeginsAndEndsAndKeepsReasonsAndOptions) {
    ProcessActivities activities;
    auto input = activities.beginActivity(
        {.userInitiatedAllowingIdleSystemSleep = true, .latencyCritical = true}, "Bluetooth pointer input");
    auto other = activities.beginActivity({}, "other");
    EXPECT_EQ(input->reason(), "Bluetooth pointer input");
    EXPECT_TRUE(input->options().latencyCritical);
    EXPECT_EQ(activities.activeReasons(), (std::vector<std::string>{"Bluetooth pointer input", "other"}));
    activities.endActivity(input);
    activities.endActivity(input);  // a second end is ignored
    activities.endActivity(nullptr);
    // Two begins but one end: the repeated end and the null one are not counted, and neither
    // disturbs the activity still running.
    EXPECT_EQ(activities.begunCount(), 2u);
    EXPECT_EQ(activities.endedCount(), 1u);
    EXPECT_EQ(activities.activeReasons(), std::vector<std::string>{"other"});
}

}  // namespace
