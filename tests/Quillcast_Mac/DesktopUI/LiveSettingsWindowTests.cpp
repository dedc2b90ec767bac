// Without a display no settings window can open: the live window answers nothing and says so once;
// only the product's own links may go to the desktop's programs.
#include <gtest/gtest.h>

#include "Quillcast_Mac/App/DesktopLinks.hpp"
#include "Quillcast_Mac/DesktopUI/LiveSettingsWindow.hpp"
#include "platform/AppKit/NSApplication.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Log/Logger.hpp"
#include "shared/ProductLinks.hpp"
#include "tests/Quillcast_Mac/DesktopUI/FakeDesktopCoordinator.hpp"

namespace quillcast {
namespace {

TEST(LiveSettingsWindowTest, WithoutADisplayNoWindowOpensAndThatIsLoggedOnce) {
    platform::ManualExecutor executor;
    platform::LogCapture log;
    platform::NSApplication application{std::make_shared<platform::NotificationCenter>()};
    auto coordinator = std::make_shared<FakeDesktopCoordinator>();
    DesktopWindowController::Environment environment;
    environment.application = &application;
    EXPECT_FALSE(LiveSettingsWindow::canOpen());
    EXPECT_EQ(LiveSettingsWindow::make(coordinator, {"en"}, false, environment), nullptr);
    EXPECT_EQ(LiveSettingsWindow::make(coordinator, {"en"}, false, environment), nullptr);
    int lines = 0;
    for (const auto& message : log.messages())
        if (message.starts_with("settings_window_unavailable reason=")) ++lines;
    EXPECT_LE(lines, 1);  // once per process: an earlier test may have said it already
    EXPECT_TRUE(application.windows().empty());
    EXPECT_EQ(coordinator->reads, 0);
}

TEST(LiveSettingsWindowTest, OnlyTheProductsOwnLinksGoToTheDesktop) {
    EXPECT_TRUE(LiveSettingsWindow::isProductLink(ProductLinks::website()));
    EXPECT_TRUE(LiveSettingsWindow::isProductLink(ProductLinks::privacyPolicy()));
    EXPECT_TRUE(LiveSettingsWindow::isProductLink(supportMailURL().absoluteString()));
    EXPECT_TRUE(LiveSettingsWindow::isProductLink(releasesPageURL().absoluteString()));
    for (const char* other :
         {"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
          "https://quillcast.example.evil/", "file:///etc/passwd", "https://quillcast.example/x"})
        EXPECT_FALSE(LiveSettingsWindow::isProductLink(other)) << other;
}

}  // namespace
}  // namespace quillcast
