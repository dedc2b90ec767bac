/*
 * Checks that the simulated screen list and display modes are derived from the simulated displays,
 * with names, modes and hidden screens laid over them.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/AppKit/SimulatedScreens.hpp"

namespace quillcast::platform {
namespace {

TEST(SimulatedScreensTest, ScreensAndModesFollowTheDisplays) {
    auto displays = std::make_shared<SimulatedDisplays>(
        std::vector<SimulatedDisplays::Display>{
            {1, std::nullopt, {0, 0, 1512, 982}, true, 0, true, kCGNullDirectDisplay},
            {2, std::nullopt, {1512, 0, 1920, 1080}, false, 0, true, kCGNullDirectDisplay},
            {3, std::nullopt, {0, 0, 1512, 982}, false, 0, true, 1},                     // mirrors display 1
            {4, std::nullopt, {0, 0, 800, 600}, false, 0, false, kCGNullDirectDisplay},  // inactive
        },
        1);
    SimulatedScreens screens(displays);
    screens.setName(2, "LG UltraFine");
    // Display 3 mirrors and display 4 is inactive, so neither is a screen; display 1 has no name
    // set and gets one made from its number.
    EXPECT_EQ(screens.screens(), (std::vector<NSScreen>{{1, "Display 1", {0, 0, 1512, 982}},
                                                        {2, "LG UltraFine", {1512, 0, 1920, 1080}}}));
    EXPECT_EQ(screens.copyDisplayMode(2), (CGDisplayMode{1920, 1080}));
    EXPECT_EQ(screens.copyDisplayMode(3), std::nullopt);  // mirrored
    EXPECT_EQ(screens.copyDisplayMode(9), std::nullopt);  // unknown

    // The mode and the screen's frame are independent: display 2 reports 3840 by 2160 below while
    // its screen stays 1920 by 1080.
    screens.setMode(2, {3840, 2160});
    screens.removeMode(1);
    screens.hideScreen(1);
    EXPECT_EQ(screens.copyDisplayMode(2), (CGDisplayMode{3840, 2160}));
    EXPECT_EQ(screens.copyDisplayMode(1), std::nullopt);
    EXPECT_EQ(screens.screens(), (std::vector<NSScreen>{{2, "LG UltraFine", {1512, 0, 1920, 1080}}}));

    // A failing display list gives no screens at all, not the last known ones.
    displays->setListFails(true);
    EXPECT_TRUE(screens.screens().empty());
}

}  // namespace
}  // namespace quillcast::platform
