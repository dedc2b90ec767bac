// The simulated workspace's application list and desktop pictures, and the open panel where no GTK
// runs (every sheet ends at once as cancelled).
#include <gtest/gtest.h>

#include "platform/AppKit/NSOpenPanel.hpp"
#include "platform/AppKit/NSWindow.hpp"
#include "platform/AppKit/SimulatedWorkspace.hpp"

namespace quillcast::platform {
namespace {

TEST(SimulatedWorkspaceTest, ListsRunningApplicationsWithTheirNamesAndDropsEndedOnes) {
    auto workspace = SimulatedWorkspace::make();
    // Launched as 30, 20, 40 but expected back in ascending process number, so list[0] is 20 and
    // list[1] is 30.
    workspace->launch(30, "com.example.b")->setLocalizedName("B");
    workspace->launch(20, "com.example.a");
    // An accessory application launched with nullopt in place of the string is still listed, which
    // makes three.
    workspace->launch(40, std::nullopt, NSApplicationActivationPolicy::accessory);
    auto list = workspace->runningApplications();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->processIdentifier(), 20);
    // The name is separate from the string passed to launch: without setLocalizedName it is
    // nullopt rather than that string.
    EXPECT_EQ(list[0]->localizedName(), std::nullopt);
    EXPECT_EQ(list[1]->localizedName(), "B");
    workspace->terminate(30);
    EXPECT_EQ(workspace->runningApplications().size(), 2u);
}

TEST(SimulatedWorkspaceTest, DesktopPicturesFollowTheScreensNumber) {
    auto workspace = SimulatedWorkspace::make();
    const NSScreen screen{5, "Studio", {}};
    EXPECT_FALSE(workspace->desktopImageURL(screen));
    workspace->setDesktopImageURL(5, URL::fileURL("/Library/Desktop Pictures/Dunes.heic"));
    EXPECT_EQ(workspace->desktopImageURL(screen)->path(), "/Library/Desktop Pictures/Dunes.heic");
    // A screen without a number finds no picture, although one is stored for screen 5 at this
    // point.
    EXPECT_FALSE(workspace->desktopImageURL(NSScreen{std::nullopt, "Unnumbered", {}}));
    // Passing nullopt removes the stored picture, so the lookup below answers as it did before the
    // first set.
    workspace->setDesktopImageURL(5, std::nullopt);
    EXPECT_FALSE(workspace->desktopImageURL(screen));
}

TEST(NSOpenPanelTest, WithoutGTKEverySheetIsCancelledAtOnce) {
    auto window = std::make_shared<NSWindow>(CGRect{0, 0, 100, 100}, NSWindowStyleMask::titled);
    int calls = 0;
    NSOpenPanel::live()->beginSheetModal({}, window,
                                         [&](NSOpenPanel::ModalResponse response, std::optional<URL> url) {
                                             ++calls;
                                             EXPECT_EQ(response, NSOpenPanel::ModalResponse::cancel);
                                             EXPECT_FALSE(url);
                                         });
    // Nothing here runs a loop or waits, so the handler must have run inside beginSheetModal; a
    // later answer would leave calls at 0.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quillcast::platform
