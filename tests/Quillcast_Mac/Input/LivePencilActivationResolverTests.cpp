#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Quillcast_Mac/Input/LivePencilActivationResolver.hpp"
#include "platform/Log/Logger.hpp"
#include "tests/Quillcast_Mac/Input/SimulatedDesktop.hpp"

namespace quillcast {
namespace {

using platform::CGEventSourceStateID;
using platform::CGEventType;
using platform::CGMouseButton;
using platform::CGPoint;
using platform::CGRect;
using platform::CGWindowLevelKey;
using platform::CGWindowListOption;
using platform::PropertyList;
using Resolver = LivePencilActivationResolver;
using Records = PencilActivationRecords;
using Kind = Records::TargetResolution::Kind;
using Verdict = Records::WindowVerdict;
using Evidence = Records::WindowEvidence;
using Desktop = testing::SimulatedDesktop;

const std::string refused = "[Quillcast] Pencil activation refused: ";

std::shared_ptr<const Resolver::Levels> levelsOf(const Desktop& desktop) {
    return std::make_shared<const Resolver::Levels>(
        [server = desktop.server](CGWindowLevelKey key) { return server->windowLevelForKey(key); });
}

class PencilActivationResolution : public ::testing::Test {
  protected:
    Resolver resolver() {
        return Resolver(Resolver::liveEnvironment(desktop.system()), Desktop::ownPID, levelsOf(desktop));
    }

    Records::TargetResolution resolve(CGPoint point = Desktop::onTarget) {
        return resolver().resolveTarget(point);
    }

    // A window of the system process `pid` on `level`, in front of everything.
    void addSurface(std::int32_t pid, CGWindowLevelKey level, CGRect bounds, std::uint32_t number = 90) {
        desktop.windows.insert(
            desktop.windows.begin(),
            {number, pid, desktop.server->windowLevelForKey(level), 1.0, true, bounds, "surface"});
        desktop.publish();
    }

    Desktop desktop;
    platform::LogCapture log;
};

TEST_F(PencilActivationResolution, ABackgroundWindowIsHeldWithItsTargetTheForegroundAndTheInputStamp) {
    desktop.server->setCounter(CGEventSourceStateID::hidSystemState, CGEventType::keyDown, 12);
    desktop.server->setCounter(CGEventSourceStateID::combinedSessionState, CGEventType::keyDown, 99);
    desktop.server->setCounter(CGEventSourceStateID::hidSystemState, CGEventType::flagsChanged, 4);
    auto outcome = resolve();
    ASSERT_EQ(outcome.kind, Kind::hold);
    const Records::Target expected{Desktop::targetWindow,
                                   desktop.identity(Desktop::targetPID),
                                   Desktop::targetBounds,
                                   {{1, Desktop::mainBounds, 0}}};
    EXPECT_EQ(outcome.hold->target, expected);
    EXPECT_EQ(outcome.hold->foreground, desktop.identity(Desktop::frontPID));
    // HID-state counters, in stamp order: ... key down, key up, flags changed.
    EXPECT_EQ(outcome.hold->input.counters,
              (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 4}));
    EXPECT_TRUE(log.diagnostics().empty());
    // The hit test asked AppKit at the screen point, y flipped on the main display.
    EXPECT_EQ(desktop.server->hitTestPoints().front(), CGPoint(150, 750));
}

struct RefusalCase {
    const char* name;
    std::function<void(Desktop&)> change;
    Kind expected;
    const char* reason;  // the one line logged, or null for none
};

TEST_F(PencilActivationResolution, EachRefusalLogsExactlyItsLine) {
    auto row = [](Desktop& d) { return d.window(Desktop::targetWindow).row(); };
    auto answerHit = [](Desktop& d, std::optional<PropertyList> answer) {
        d.server->setQueryAnswer(CGWindowListOption::includingWindow, Desktop::targetWindow,
                                 std::move(answer));
    };
    auto withRowKey = [row, answerHit](std::string_view key, PropertyList value) {
        return [=](Desktop& d) {
            auto r = row(d);
            r[std::string(key)] = value;
            answerHit(d, PropertyList(PropertyList::Array{r}));
        };
    };
    auto withoutRowKey = [row, answerHit](std::string_view key) {
        return [=](Desktop& d) {
            auto r = row(d);
            r.erase(std::string(key));
            answerHit(d, PropertyList(PropertyList::Array{r}));
        };
    };
    auto sixteenOrMore = [](std::size_t count) {
        return [count](Desktop& d) {
            std::vector<platform::SimulatedDisplays::Display> list{
                {1, std::nullopt, Desktop::mainBounds, true, 0}};
            for (std::uint32_t i = 1; i < count; ++i)
                list.push_back({1 + i, std::nullopt, CGRect(1440.0 * i, 0, 1440, 900), false, 0});
            d.displays->configure(list, 1);
        };
    };
    const std::vector<RefusalCase> cases = {
        {"main display off the origin",
         [](Desktop& d) {
             d.displays->configure({{1, std::nullopt, CGRect(10, 0, 1440, 900), true, 0}}, 1);
         },
         Kind::refused, "hitIdentityUnavailable"},
        {"main display of no height",
         [](Desktop& d) {
             d.displays->configure({{1, std::nullopt, CGRect(0, 0, 1440, 0), true, 0}}, 1);
         },
         Kind::refused, "hitIdentityUnavailable"},
        {"no window under the point", [](Desktop& d) { d.server->scriptWindowNumbersAtPoint({0}); },
         Kind::refused, "hitIdentityUnavailable"},
        {"a window number past 32 bits",
         [](Desktop& d) { d.server->scriptWindowNumbersAtPoint({4294967296}); }, Kind::refused,
         "hitIdentityUnavailable"},
        {"the hit query lists no row", [=](Desktop& d) { answerHit(d, PropertyList(PropertyList::Array{})); },
         Kind::refused, "hitIdentityUnavailable"},
        {"the hit query lists two rows",
         [=](Desktop& d) {
             answerHit(d, PropertyList(PropertyList::Array{row(d), row(d)}));
         },
         Kind::refused, "hitIdentityUnavailable"},
        {"the hit query fails", [=](Desktop& d) { answerHit(d, std::nullopt); }, Kind::refused,
         "hitIdentityUnavailable"},
        {"the hit query is no list of dictionaries",
         [=](Desktop& d) { answerHit(d, PropertyList(PropertyList::Array{PropertyList("row")})); },
         Kind::refused, "hitIdentityUnavailable"},
        {"the row names another window", withRowKey("kCGWindowNumber", 30), Kind::refused,
         "hitIdentityUnavailable"},
        {"the row's number is a text", withRowKey("kCGWindowNumber", "31"), Kind::refused,
         "hitIdentityUnavailable"},
        {"owner pid 0", withRowKey("kCGWindowOwnerPID", 0), Kind::refused, "hitIdentityUnavailable"},
        {"owner pid beyond 32 bits", withRowKey("kCGWindowOwnerPID", std::int64_t{4294967797}), Kind::refused,
         "hitIdentityUnavailable"},
        {"owner pid not integral", withRowKey("kCGWindowOwnerPID", 501.5), Kind::refused,
         "hitIdentityUnavailable"},
        {"no running application", [](Desktop& d) { d.workspace->terminate(Desktop::targetPID); },
         Kind::refused, "hitIdentityUnavailable"},
        {"no process start time", [](Desktop& d) { d.processes->exit(Desktop::targetPID); }, Kind::refused,
         "hitIdentityUnavailable"},
        {"no frontmost application", [](Desktop& d) { d.workspace->setFrontmost(std::nullopt); },
         Kind::refused, "foregroundIdentityUnavailable"},
        {"alpha 0.99", withRowKey("kCGWindowAlpha", 0.99), Kind::refused, "backgroundWindowIneligible"},
        {"no alpha", withoutRowKey("kCGWindowAlpha"), Kind::refused, "backgroundWindowIneligible"},
        {"layer 3", withRowKey("kCGWindowLayer", 3), Kind::refused, "backgroundWindowIneligible"},
        {"off screen", withRowKey("kCGWindowIsOnscreen", false), Kind::refused, "backgroundWindowIneligible"},
        {"bounds without a height",
         withRowKey("kCGWindowBounds", PropertyList::Dictionary{{"X", 100}, {"Y", 100}, {"Width", 400}}),
         Kind::refused, "backgroundWindowIneligible"},
        {"bounds of texts",
         withRowKey("kCGWindowBounds",
                    PropertyList::Dictionary{{"X", "100"}, {"Y", 100}, {"Width", 400}, {"Height", 300}}),
         Kind::refused, "backgroundWindowIneligible"},
        {"infinite bounds",
         withRowKey("kCGWindowBounds",
                    PropertyList::Dictionary{{"X", 100},
                                             {"Y", 100},
                                             {"Width", std::numeric_limits<double>::infinity()},
                                             {"Height", 300}}),
         Kind::refused, "backgroundWindowIneligible"},
        {"bounds not holding the point",
         withRowKey("kCGWindowBounds",
                    platform::CGRectCreateDictionaryRepresentation(CGRect(200, 200, 100, 100))),
         Kind::refused, "backgroundWindowIneligible"},
        {"hidden application",
         [](Desktop& d) {
             std::static_pointer_cast<platform::SimulatedRunningApplication>(
                 d.workspace->runningApplication(Desktop::targetPID))
                 ->setHidden(true);
         },
         Kind::refused, "backgroundWindowIneligible"},
        {"accessory application",
         [](Desktop& d) {
             d.workspace->launch(Desktop::targetPID, {}, platform::NSApplicationActivationPolicy::accessory);
         },
         Kind::refused, "backgroundWindowIneligible"},
        {"prohibited application",
         [](Desktop& d) {
             d.workspace->launch(Desktop::targetPID, {}, platform::NSApplicationActivationPolicy::prohibited);
         },
         Kind::refused, "backgroundWindowIneligible"},
        {"16 displays", sixteenOrMore(16), Kind::hold, nullptr},
        {"17 displays", sixteenOrMore(17), Kind::refused, "backgroundWindowIneligible"},
        {"no posting permission, a button held as well",
         [](Desktop& d) {
             d.server->setPostEventAccess(false);
             d.server->setButton(CGEventSourceStateID::hidSystemState, CGMouseButton::left, true);
         },
         Kind::refused, "permissionUnavailable"},
        {"left button in the HID state",
         [](Desktop& d) {
             d.server->setButton(CGEventSourceStateID::hidSystemState, CGMouseButton::left, true);
         },
         Kind::refused, "inputNotReleased"},
        {"right button in the session state",
         [](Desktop& d) {
             d.server->setButton(CGEventSourceStateID::combinedSessionState, CGMouseButton::right, true);
         },
         Kind::refused, "inputNotReleased"},
        {"centre button in the session state",
         [](Desktop& d) {
             d.server->setButton(CGEventSourceStateID::combinedSessionState, CGMouseButton::center, true);
         },
         Kind::refused, "inputNotReleased"},
        {"a pressed mouse button", [](Desktop& d) { d.server->setPressedMouseButtons(1u << 4); },
         Kind::refused, "inputNotReleased"},
        {"shift in the session state",
         [](Desktop& d) { d.server->setFlags(CGEventSourceStateID::combinedSessionState, 0x20000); },
         Kind::refused, "inputNotReleased"},
        {"a device bit outside the modifier mask",
         [](Desktop& d) { d.server->setFlags(CGEventSourceStateID::hidSystemState, 0x100); }, Kind::hold,
         nullptr},
        {"Booleans in the row read as numbers",
         [=](Desktop& d) {
             auto r = row(d);
             r["kCGWindowAlpha"] = true;
             r["kCGWindowLayer"] = false;
             r["kCGWindowIsOnscreen"] = 1;
             answerHit(d, PropertyList(PropertyList::Array{r}));
         },
         Kind::hold, nullptr},
        {"a window of this application",
         [](Desktop& d) {
             d.window(Desktop::targetWindow).pid = Desktop::ownPID;
             d.publish();
         },
         Kind::deliverNow, nullptr},
        {"the frontmost application's window, even off the normal layer",
         [](Desktop& d) {
             d.window(Desktop::targetWindow).pid = Desktop::frontPID;
             d.window(Desktop::targetWindow).layer = 3;
             d.publish();
         },
         Kind::deliverNow, nullptr},
        {"a Finder window on layer 0 is an ordinary target",
         [](Desktop& d) {
             d.window(Desktop::targetWindow).pid = Desktop::finderPID;
             d.publish();
         },
         Kind::hold, nullptr},
        {"a WindowServer window below the desktop covering less than its display",
         [](Desktop& d) {
             auto& w = d.window(Desktop::targetWindow);
             w.pid = Desktop::windowServerPID;
             w.layer = d.server->windowLevelForKey(CGWindowLevelKey::desktop) - 3;
             d.publish();
         },
         Kind::refused, "hitIdentityUnavailable"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        desktop = Desktop();
        c.change(desktop);
        log.clear();
        EXPECT_EQ(resolve().kind, c.expected);
        std::vector<std::string> lines;
        if (c.reason) lines.push_back(refused + c.reason);
        EXPECT_EQ(log.diagnostics(), lines);
    }
}

TEST_F(PencilActivationResolution, SystemSurfacesDeliverWhenTheSecondHitAgreesAndRefuseSilentlyWhenNot) {
    struct SurfaceCase {
        const char* name;
        std::int32_t pid;
        std::int64_t layer;
        CGRect bounds;
        bool isSurface;
    };
    const std::int64_t desktopLevel = desktop.server->windowLevelForKey(CGWindowLevelKey::desktop);
    const CGRect menuBar(0, 0, 1440, 24);
    const std::vector<SurfaceCase> cases = {
        {"menu bar", Desktop::windowServerPID, 24, menuBar, true},
        {"status item", Desktop::windowServerPID, 25, menuBar, true},
        {"below-desktop-3 covering the display", Desktop::windowServerPID, desktopLevel - 3,
         Desktop::mainBounds, true},
        {"the Dock", Desktop::dockPID, 20, CGRect(0, 800, 1440, 100), true},
        {"Finder's desktop", Desktop::finderPID, desktopLevel, Desktop::mainBounds, true},
        {"Finder on the menu-bar level", Desktop::finderPID, 24, menuBar, false},
    };
    for (const SurfaceCase& c : cases) {
        for (bool sameSecondHit : {true, false}) {
            SCOPED_TRACE(std::string(c.name) +
                         (sameSecondHit ? ", same second hit" : ", changed second hit"));
            desktop = Desktop();
            desktop.windows.insert(desktop.windows.begin(), {90, c.pid, static_cast<std::int32_t>(c.layer),
                                                             1.0, true, c.bounds, "surface"});
            desktop.publish();
            const CGPoint point{c.bounds.minX() + 5, c.bounds.minY() + 5};
            desktop.server->scriptWindowNumbersAtPoint({90, sameSecondHit ? 90 : 91});
            log.clear();
            const Kind kind = resolve(point).kind;
            if (c.isSurface) {
                EXPECT_EQ(kind, sameSecondHit ? Kind::deliverNow : Kind::refused);
                EXPECT_TRUE(log.diagnostics().empty());
                EXPECT_EQ(desktop.server->hitTestPoints().size(), 2u);
            } else {
                EXPECT_EQ(desktop.server->hitTestPoints().size(), 1u);
            }
        }
    }
}

TEST(PencilActivationLevels, BelowDesktopLevelsAreComputedIn64BitsAndEachClassOnce) {
    int asked = 0;
    Resolver::Levels levels([&](CGWindowLevelKey key) {
        ++asked;
        return key == CGWindowLevelKey::desktop ? std::numeric_limits<std::int32_t>::min() : 7;
    });
    EXPECT_EQ(levels.belowDesktop1(), -2147483649LL);
    EXPECT_EQ(levels.belowDesktop3(), -2147483651LL);
    EXPECT_EQ(levels.belowDesktop1(), -2147483649LL);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(levels.menuBar(), (std::array<std::int64_t, 3>{7, 7, 7}));
    levels.menuBar();
    EXPECT_EQ(asked, 5);

    // No 32-bit layer reads as the level below a desktop at the bottom of the range.
    Desktop desktop;
    desktop.server->setWindowLevel(CGWindowLevelKey::desktop, std::numeric_limits<std::int32_t>::min());
    auto& w = desktop.window(Desktop::targetWindow);
    w.pid = Desktop::windowServerPID;
    w.layer = std::numeric_limits<std::int32_t>::max();  // what a 32-bit "desktop - 1" would wrap to
    w.bounds = Desktop::mainBounds;
    desktop.publish();
    Resolver resolver(Resolver::liveEnvironment(desktop.system()), Desktop::ownPID, levelsOf(desktop));
    auto hit = resolver.hitWindow(Desktop::onTarget);
    ASSERT_TRUE(hit);
    EXPECT_FALSE(resolver.isSystemSurface(*hit, Desktop::onTarget));
}

TEST(LivePencilActivationLevels, ConcurrentFirstUseAsksEachLevelOnce) {
    std::atomic<int> asked{0};
    Resolver::Levels levels([&](CGWindowLevelKey) {
        ++asked;
        return 24;
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            EXPECT_EQ(levels.menuBar()[1], 24);
            EXPECT_EQ(levels.dock(), 24);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(asked.load(), 4);
}

// --- Snapshots and re-checks --------------------------------------------------------------------------

class PencilActivationSnapshot : public PencilActivationResolution {
  protected:
    Records::Target target() {
        return {Desktop::targetWindow,
                desktop.identity(Desktop::targetPID),
                Desktop::targetBounds,
                {{1, Desktop::mainBounds, 0}}};
    }
    std::optional<Records::TargetWindowSnapshot> snapshot() {
        return resolver().targetWindowSnapshot(target());
    }

    // Puts a row in front of every other.
    void addInFront(PropertyList::Dictionary row) {
        PropertyList::Array rows{PropertyList(std::move(row))};
        for (const auto& w : desktop.windows) rows.emplace_back(w.row());
        desktop.server->setRows(std::move(rows));
    }
    PropertyList::Dictionary other(std::uint32_t number, std::int32_t layer, CGRect bounds) {
        return platform::SimulatedWindowServer::Window{number, 700, layer, 1.0, true, bounds, "Other"}.row();
    }

    Records::Context context() {
        Records::Context c;
        c.point = Desktop::onTarget;
        c.target = target();
        c.originalForeground = desktop.identity(Desktop::frontPID);
        c.input = {std::vector<std::uint32_t>(13, 0)};
        c.targetWindowSnapshot = snapshot();
        c.hadUniqueWindowFrame = c.targetWindowSnapshot && c.targetWindowSnapshot->hasUniqueWindowFrame;
        return c;
    }
};

TEST_F(PencilActivationSnapshot, OtherApplicationsWindowsAboveTheTarget) {
    const CGRect overlapping(300, 300, 400, 300);
    struct Case {
        const char* name;
        std::function<PropertyList::Dictionary()> row;
        std::set<std::uint32_t> crossIDs;
        bool elevated;
    };
    const std::vector<Case> cases = {
        {"alpha 0 is ignored",
         [&] {
             auto r = other(60, 0, overlapping);
             r["kCGWindowAlpha"] = 0.0;
             return r;
         },
         {},
         false},
        {"a missing alpha counts",
         [&] {
             auto r = other(60, 0, overlapping);
             r.erase("kCGWindowAlpha");
             return r;
         },
         {60},
         false},
        {"the Dock level is ignored", [&] { return other(60, 20, overlapping); }, {}, false},
        {"below layer 0 is ignored", [&] { return other(60, -1, overlapping); }, {}, false},
        {"an elevated overlap", [&] { return other(60, 5, overlapping); }, {60}, true},
        {"no overlap", [&] { return other(60, 5, CGRect(900, 600, 50, 50)); }, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addInFront(c.row());
        auto s = snapshot();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->crossPIDIntersectingAboveTargetIDs, c.crossIDs);
        EXPECT_EQ(s->hasCrossPIDElevatedBlockingAboveTarget, c.elevated);
        EXPECT_EQ(s->onscreenWindowIDs, (std::set<std::uint32_t>{Desktop::targetWindow}));
        EXPECT_TRUE(s->hasUniqueWindowFrame);
    }
    // Below the target, nothing counts.
    auto rows = PropertyList::Array{};
    for (const auto& w : desktop.windows) rows.emplace_back(w.row());
    rows.emplace_back(other(60, 5, overlapping));
    desktop.server->setRows(rows);
    EXPECT_TRUE(snapshot()->crossPIDIntersectingAboveTargetIDs.empty());
}

TEST_F(PencilActivationSnapshot, TheTargetApplicationsOtherWindows) {
    using W = platform::SimulatedWindowServer::Window;
    auto with = [&](std::vector<W> extra, bool inFront) {
        desktop = Desktop();
        for (auto& w : extra)
            desktop.windows.insert(inFront ? desktop.windows.begin() : desktop.windows.end(), w);
        desktop.publish();
        return snapshot();
    };
    auto s = with({{40, Desktop::targetPID, 0, 1.0, true, CGRect(900, 600, 100, 100), ""}}, false);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->hasUniqueWindowFrame);
    EXPECT_TRUE(s->onscreenWindowIDsAboveTarget.empty());
    EXPECT_EQ(s->onscreenWindowIDs, (std::set<std::uint32_t>{31, 40}));

    s = with({{40, Desktop::targetPID, 0, 1.0, true, CGRect(300, 300, 50, 50), ""}}, true);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->onscreenWindowIDsAboveTarget, (std::set<std::uint32_t>{40}));
    EXPECT_TRUE(s->hasSamePIDBlockingAboveTarget);

    s = with({{40, Desktop::targetPID, 3, 1.0, true, CGRect(900, 600, 50, 50), ""}}, true);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->hasSamePIDBlockingAboveTarget);  // off the normal layer: blocking wherever it is

    s = with({{40, Desktop::targetPID, 0, 1.0, false, Desktop::targetBounds, ""}}, false);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->hasUniqueWindowFrame);
    s = with({{40, Desktop::targetPID, 0, 1.0, false, CGRect(900, 600, 50, 50), ""}}, false);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->hasUniqueWindowFrame);
    EXPECT_EQ(s->onscreenWindowIDs, (std::set<std::uint32_t>{31}));
}

TEST_F(PencilActivationSnapshot, NoSnapshotForAnUnreadableListOrTarget) {
    struct Case {
        const char* name;
        std::function<void(Desktop&)> change;
    };
    auto targetRow = [](Desktop& d, std::function<void(PropertyList::Dictionary&)> edit) {
        PropertyList::Array rows;
        for (const auto& w : d.windows) {
            auto r = w.row();
            if (w.number == Desktop::targetWindow) edit(r);
            rows.emplace_back(r);
        }
        d.server->setRows(rows);
    };
    const std::vector<Case> cases = {
        {"the list fails", [](Desktop& d) { d.server->setWindowListFails(true); }},
        {"the list is empty", [](Desktop& d) { d.server->setRows({}); }},
        {"a row without keys",
         [](Desktop& d) {
             PropertyList::Array rows{PropertyList(PropertyList::Dictionary{})};
             for (const auto& w : d.windows) rows.emplace_back(w.row());
             d.server->setRows(rows);
         }},
        {"the target is missing", [](Desktop& d) { d.windows.pop_back(), d.publish(); }},
        {"the target is listed twice",
         [](Desktop& d) {
             d.windows.push_back(d.window(Desktop::targetWindow));
             d.publish();
         }},
        {"the target is off screen",
         [=](Desktop& d) { targetRow(d, [](auto& r) { r["kCGWindowIsOnscreen"] = 0; }); }},
        {"the target moved",
         [=](Desktop& d) {
             targetRow(d, [](auto& r) {
                 r["kCGWindowBounds"] =
                     platform::CGRectCreateDictionaryRepresentation(CGRect(101, 100, 400, 300));
             });
         }},
        {"the target is on layer 1",
         [=](Desktop& d) { targetRow(d, [](auto& r) { r["kCGWindowLayer"] = 1; }); }},
        {"the target has no layer",
         [=](Desktop& d) { targetRow(d, [](auto& r) { r.erase("kCGWindowLayer"); }); }},
        {"an on-screen window above without a layer",
         [](Desktop& d) {
             auto r = d.window(Desktop::frontWindow).row();
             r.erase("kCGWindowLayer");
             PropertyList::Array rows{PropertyList(r), PropertyList(d.window(Desktop::targetWindow).row())};
             d.server->setRows(rows);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop = Desktop();
        c.change(desktop);
        EXPECT_FALSE(snapshot());
    }
}

TEST_F(PencilActivationSnapshot, ReCheckingTheEvidence) {
    const auto held = context();
    ASSERT_TRUE(held.targetWindowSnapshot);
    const Evidence kinds[] = {Evidence::pointHit, Evidence::pointHitBusyRecheck, Evidence::windowList};
    for (Evidence kind : kinds) EXPECT_EQ(resolver().windowEvidence(held, kind), Verdict::originalFrontmost);

    desktop.workspace->setFrontmost(Desktop::targetPID);
    for (Evidence kind : kinds) EXPECT_EQ(resolver().windowEvidence(held, kind), Verdict::targetFrontmost);

    // Another application's window now overlaps the target from above.
    PropertyList::Array rows{PropertyList(other(60, 0, CGRect(300, 300, 300, 300)))};
    for (const auto& w : desktop.windows) rows.emplace_back(w.row());
    desktop.server->setRows(rows);
    EXPECT_EQ(resolver().windowEvidence(held, Evidence::pointHit), Verdict::targetFrontmost);
    EXPECT_EQ(resolver().windowEvidence(held, Evidence::pointHitBusyRecheck), Verdict::mismatch);
    desktop.publish();

    desktop.workspace->setFrontmost(Desktop::finderPID);  // a third application
    for (Evidence kind : kinds) EXPECT_EQ(resolver().windowEvidence(held, kind), Verdict::mismatch);
    desktop.workspace->setFrontmost(Desktop::frontPID);

    desktop.server->countEvent(CGEventType::leftMouseDown);  // the user clicked meanwhile
    for (Evidence kind : kinds) EXPECT_EQ(resolver().windowEvidence(held, kind), Verdict::mismatch);
}

TEST_F(PencilActivationSnapshot, AReCheckFailsOnAnyChangedPieceOfEvidence) {
    const auto held = context();
    struct Case {
        const char* name;
        std::function<void(Desktop&, Records::Context&)> change;
        Evidence kind;
    };
    const std::vector<Case> cases = {
        {"no posting permission", [](Desktop& d, auto&) { d.server->setPostEventAccess(false); },
         Evidence::pointHit},
        {"the window moved",
         [](Desktop& d, auto&) {
             d.window(Desktop::targetWindow).bounds = CGRect(100, 100, 401, 300);
             d.publish();
         },
         Evidence::pointHit},
        {"another display appeared",
         [](Desktop& d, auto&) {
             d.displays->configure({{1, std::nullopt, Desktop::mainBounds, true, 0},
                                    {2, std::nullopt, CGRect(1440, 0, 800, 600), false, 0}},
                                   1);
         },
         Evidence::pointHit},
        {"the application was relaunched under its pid",
         [](Desktop& d, auto&) {
             d.processes->start(Desktop::targetPID, {1'800'000'000, 1});
             d.workspace->launch(Desktop::targetPID);
         },
         Evidence::pointHit},
        {"a button is down", [](Desktop& d, auto&) { d.server->setPressedMouseButtons(1); },
         Evidence::pointHit},
        {"window list without a unique frame at the hold",
         [](Desktop&, Records::Context& c) { c.hadUniqueWindowFrame = false; }, Evidence::windowList},
        {"a busy re-check without a stored snapshot",
         [](Desktop&, Records::Context& c) { c.targetWindowSnapshot.reset(); },
         Evidence::pointHitBusyRecheck},
        {"a busy re-check with a window that appeared above",
         [](Desktop& d, auto&) {
             d.windows.insert(d.windows.begin(), {61, 700, 0, 1.0, true, CGRect(450, 350, 100, 100), ""});
             d.publish();
         },
         Evidence::pointHitBusyRecheck},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop = Desktop();
        Records::Context changed = held;
        c.change(desktop, changed);
        EXPECT_EQ(resolver().windowEvidence(changed, c.kind), Verdict::mismatch);
    }
}

}  // namespace
}  // namespace quillcast
