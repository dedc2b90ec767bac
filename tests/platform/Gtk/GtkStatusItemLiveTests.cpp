// The live tray: the GTK menu follows the NSMenu it is given (labels, separators, sensitivity, the
// checked choice), an activation runs its action on the main queue after the click, and the icon is a
// PNG of twice the image's size in a private folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "platform/AppKit/GtkStatusItem.hpp"
#include "tests/platform/Gtk/GtkTestSupport.hpp"

namespace quillcast::platform {
namespace {

std::shared_ptr<NSMenuItem> item(std::string title, bool enabled, std::function<void()> action = {}) {
    auto made = std::make_shared<NSMenuItem>();
    made->title = std::move(title);
    made->isEnabled = enabled;
    made->action = std::move(action);
    return made;
}

class GtkStatusItemLiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto reason = gtktest::startGtk(executor)) GTEST_SKIP() << *reason;
        tray = GtkStatusItem::make();
        ASSERT_NE(tray, nullptr);
    }

    // A menu like the menu bar's: a status line, a divider, actions, and the mode picker.
    std::shared_ptr<NSMenu> menu(std::function<void()> connect, std::function<void(int)> pick) {
        auto made = std::make_shared<NSMenu>();
        made->addItem(item("●  iPad Pro · Connected · Wi-Fi", false));
        made->addItem(NSMenuItem::separator());
        made->addItem(item("Connect “Studio”", true, std::move(connect)));
        made->addItem(item("Check for Updates…", false, [] {}));
        auto picker = item("Mode", true);
        picker->submenu = std::make_shared<NSMenu>("Mode");
        for (int i = 0; i < 2; ++i) {
            auto option = item(i == 0 ? "Tablet" : "Mouse", true, [pick, i] { pick(i); });
            option->isChecked = i == 1;
            picker->submenu->addItem(option);
        }
        made->addItem(picker);
        return made;
    }

    LiveExecutor& executor = LiveExecutor::shared();
    std::shared_ptr<GtkStatusItem> tray;
};

TEST_F(GtkStatusItemLiveTest, TheGtkMenuMatchesItsModel) {
    tray->setAccessibilityTitle("Quillcast");
    tray->setMenu(menu([] {}, [](int) {}));
    EXPECT_EQ(tray->nativeMenuText(),
              "●  iPad Pro · Connected · Wi-Fi [disabled]\n"
              "---\n"
              "Connect “Studio”\n"
              "Check for Updates… [disabled]\n"
              "Mode\n"
              "  Tablet\n"
              "  Mouse [checked]\n");
    tray->setMenu(std::make_shared<NSMenu>());  // replaced whole
    EXPECT_EQ(tray->nativeMenuText(), "");
}

TEST_F(GtkStatusItemLiveTest, AnActivationRunsItsActionOnTheMainQueueAfterTheClick) {
    int connects = 0;
    std::vector<int> picked;
    std::thread::id ranOn;
    tray->setMenu(menu(
        [&] {
            ++connects;
            ranOn = std::this_thread::get_id();
        },
        [&](int i) { picked.push_back(i); }));
    ASSERT_TRUE(tray->activateNativeItem({2}));
    EXPECT_EQ(connects, 0);  // not inside GTK's signal
    ASSERT_TRUE(gtktest::runUntil(executor, [&] { return connects == 1; }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    EXPECT_FALSE(tray->activateNativeItem({3}));  // disabled
    EXPECT_FALSE(tray->activateNativeItem({9}));
    ASSERT_TRUE(tray->activateNativeItem({4, 0}));
    ASSERT_TRUE(gtktest::runUntil(executor, [&] { return !picked.empty(); }));
    EXPECT_EQ(picked, std::vector<int>{0});
}

TEST_F(GtkStatusItemLiveTest, AnActionMayReleaseTheTrayAndAReplacedMenuStillRunsTheChosenAction) {
    int connects = 0;
    tray->setMenu(menu(
        [&] {
            ++connects;
            tray.reset();
        },
        [](int) {}));
    ASSERT_TRUE(tray->activateNativeItem({2}));
    tray->setMenu(menu([] {}, [](int) {}));  // a rebuild before the action runs
    ASSERT_TRUE(gtktest::runUntil(executor, [&] { return connects == 1; }));
    EXPECT_EQ(tray, nullptr);
}

TEST_F(GtkStatusItemLiveTest, TheIconIsAPngOfTwiceTheImageSizeInAPrivateFolder) {
    auto image = std::make_shared<NSImage>(CGSize{18, 18}, false, [](CGRect rect) {
        auto* context = currentCGContext();
        if (!context) return false;
        context->fillEllipse(rect);
        return true;
    });
    image->setTemplate(true);
    tray->setImage(image);
    ASSERT_FALSE(tray->iconPath().empty());
    struct stat file {
    }, folder{};
    ASSERT_EQ(stat(tray->iconPath().c_str(), &file), 0);
    const auto folderPath = tray->iconPath().substr(0, tray->iconPath().rfind('/'));
    ASSERT_EQ(stat(folderPath.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    FILE* png = std::fopen(tray->iconPath().c_str(), "rb");
    ASSERT_NE(png, nullptr);
    unsigned char header[24] = {};
    ASSERT_EQ(std::fread(header, 1, sizeof header, png), sizeof header);
    std::fclose(png);
    const auto big = [&](int at) {
        return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
    };
    EXPECT_EQ(big(16), 36);  // IHDR width
    EXPECT_EQ(big(20), 36);  // and height
}

}  // namespace
}  // namespace quillcast::platform
