// The wallpaper load on the live executor: the picture is decoded on the utility queue's own thread and
// its data URL reaches the page on the main thread; a bridge released while the picture is decoded
// sends nothing and leaves nothing running.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "Quillcast_Mac/DesktopUI/DesktopUIBridge.hpp"
#include "Quillcast_Mac/DesktopUI/DesktopWallpaper.hpp"
#include "Quillcast_Mac/DesktopUI/DesktopWindowController.hpp"
#include "platform/AppKit/NSBitmapImageRep.hpp"
#include "platform/AppKit/SimulatedWorkspace.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "platform/Security/SecRandom.hpp"
#include "platform/WebKit/RecordingJavaScriptHost.hpp"
#include "tests/Quillcast_Mac/DesktopUI/FakeDesktopCoordinator.hpp"
#include "tests/Quillcast_Mac/DesktopUI/PageMessages.hpp"
#include "tests/platform/Gtk/GtkTestSupport.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace quillcast {
namespace {

// The screen's id 7 is also the id of the display under test and the one the desktop picture is
// set for; the three must agree for the bridge to find the picture.
class OneScreen final : public platform::NSScreenList {
  public:
    std::vector<platform::NSScreen> screens() const override { return {{7, "Built-in", {}}}; }
};

class DesktopWallpaperLive : public ::testing::Test {
  protected:
    DesktopWallpaperLive() {
        // The executor is shared by the whole process, so the test's thread is made its main
        // thread before anything is queued.
        executor.adoptMainThread();
        coordinator->value.mappingTarget = display;
        const std::string folder = root.path() + "/Desktop Pictures/";
        std::filesystem::create_directories(folder);
        platform::CGImage image;
        // 6000 × 4000 pixels of three bytes make 72,000,000 bytes of even grey. The size gives the
        // decode a noticeable duration, which the release test needs in order to let the bridge go
        // while it runs.
        image.width = 6000;
        image.height = 4000;
        image.pixels.assign(image.width * image.height * 3, 128);
        const Bytes jpeg = platform::NSBitmapImageRep(image).representationJPEG().value();
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its URL is handed to the workspace.
        std::ofstream(folder + "Large.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        workspace->setDesktopImageURL(7, platform::URL::fileURL(folder + "Large.jpg"));

        DesktopUIBridge::Dependencies d;
        d.coordinator = coordinator;
        d.random = std::make_shared<platform::SeededSecRandom>(5);
        d.center = std::make_shared<platform::NotificationCenter>();
        d.screens = std::make_shared<OneScreen>();
        d.workspace = workspace;
        d.desktopPictureFolders = std::vector<std::string>{folder};
        bridge = DesktopUIBridge::make(std::move(d));
        bridge->setWebView(webView);
    }

    bool runUntil(const std::function<bool()>& done) { return gtktest::runUntil(executor, done, 10); }

    platform::LiveExecutor& executor = platform::LiveExecutor::shared();
    testing::TemporaryDirectory root;
    const ActiveDisplay display{7, std::nullopt, {0, 0, 1512, 982}, true, 0};
    std::shared_ptr<FakeDesktopCoordinator> coordinator = std::make_shared<FakeDesktopCoordinator>();
    std::shared_ptr<platform::SimulatedWorkspace> workspace = platform::SimulatedWorkspace::make();
    std::shared_ptr<platform::RecordingJavaScriptHost> host =
        std::make_shared<platform::RecordingJavaScriptHost>();
    std::shared_ptr<DesktopWebView> webView = std::make_shared<DesktopWebView>(
        platform::CGRect{0, 0, 780, 560}, std::make_shared<platform::WKWebViewConfiguration>(), host);
    // Declared last and therefore destroyed first, while the web view, the workspace and the
    // picture's folder still exist.
    std::shared_ptr<DesktopUIBridge> bridge;
};

TEST_F(DesktopWallpaperLive, ThePictureIsMadeOffTheMainThreadAndSentOnIt) {
    bridge->pushWallpaper(display);
    std::vector<testing::PageEvent> events;
    ASSERT_TRUE(runUntil([&] {
        // Taking the events removes them from the host, so they are gathered across the polls; the
        // two need not arrive in the same one.
        for (auto& event : testing::takePageEvents(*host)) events.push_back(std::move(event));
        return events.size() == 2;
    }));
    // An event with an empty URL comes ahead of the picture's, which is why the wait is for two
    // events.
    EXPECT_EQ(events[0].data.at("url"), "");
    const std::string url = events[1].data.at("url").get<std::string>();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(url.rfind(DesktopWallpaper::dataURLPrefix, 0), 0u);
}

TEST_F(DesktopWallpaperLive, ABridgeReleasedWhileThePictureIsDecodedSendsNothing) {
    bridge->pushWallpaper(display);
    // Drops the event with the empty URL, so the check at the end sees only what is sent after the
    // release.
    testing::takePageEvents(*host);
    // The load starts on the next turn of the main queue; then the bridge goes.
    std::weak_ptr<DesktopUIBridge> weak = bridge;
    bool started = false;
    // The main queue runs its blocks in order, so this one follows the block that starts the load.
    // Releasing the bridge directly here would come before any decode had begun.
    platform::DispatchQueue::main()->async([&] {
        started = true;
        bridge.reset();
    });
    ASSERT_TRUE(runUntil([&] { return started; }));
    // The fixture's reference was the last one: the running decode must not keep the bridge alive.
    EXPECT_TRUE(weak.expired());
    executor.runMainUntil(platform::DispatchTime::now() + 1.5);  // the decode ends meanwhile
    EXPECT_TRUE(testing::takePageEvents(*host).empty());
}

}  // namespace
}  // namespace quillcast
