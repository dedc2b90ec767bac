#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Input/PencilShortcutRecorder.hpp"
#include "platform/AppKit/NSWindow.hpp"
#include "platform/AppKit/SimulatedEventMonitors.hpp"
#include "tests/Quillcast_Mac/Input/PencilShortcutRecorderFakes.hpp"

namespace quillcast::recordertest {
namespace {

using Modifier = PencilChord::Modifier;
using platform::NSEvent;
using platform::NSEventType;
using platform::NSWindow;
using platform::NSWindowStyleMask;

constexpr std::uint16_t keyK = 40;
constexpr std::uint16_t keyJ = 38;
constexpr std::uint16_t capsLock = 57;  // not in the key table
constexpr std::uint64_t shift = 0x20000;
constexpr std::uint64_t control = 0x40000;
constexpr std::uint64_t option = 0x80000;
constexpr std::uint64_t command = 0x100000;
constexpr std::uint64_t capsLockFlag = 0x10000;
constexpr std::uint64_t functionFlag = 0x800000;

// The settings window, key, with a recorder for it; the page asks under "r1".
class RecorderTest : public ::testing::Test {
  public:
    RecorderTest() {
        window->makeKeyAndOrderFront();
        monitors->setKeyWindow(window);
    }

    void record(const std::string& id = "r1") {
        recorder->start(window, PencilShortcutRecorder::sendingTo(page, id));
    }

    // A key event; without a window it goes to the key window.
    static NSEvent key(NSEventType type, std::uint16_t code, std::uint64_t flags, bool repeat = false,
                       const std::shared_ptr<NSWindow>& to = nullptr) {
        NSEvent e;
        e.type = type;
        e.keyCode = code;
        e.modifierFlags = flags;
        e.isARepeat = repeat;
        e.window = to;
        return e;
    }
    static NSEvent down(std::uint16_t code, std::uint64_t flags, bool repeat = false) {
        return key(NSEventType::keyDown, code, flags, repeat);
    }
    static NSEvent up(std::uint16_t code, std::uint64_t flags) {
        return key(NSEventType::keyUp, code, flags);
    }
    static NSEvent modifiers(std::uint64_t flags) { return key(NSEventType::flagsChanged, 0, flags); }

    // True when the event reached the window.
    bool passes(const NSEvent& event) { return monitors->dispatch(event).has_value(); }

    std::shared_ptr<platform::SimulatedEventMonitors> monitors = platform::SimulatedEventMonitors::make();
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    std::shared_ptr<FakePageSink> page = std::make_shared<FakePageSink>();
    std::shared_ptr<NSWindow> window =
        std::make_shared<NSWindow>(platform::CGRect{0, 0, 800, 600}, NSWindowStyleMask::titled);
    std::shared_ptr<PencilShortcutRecorder> recorder = PencilShortcutRecorder::make(monitors, shell);
};

TEST_F(RecorderTest, StartInstallsOneKeyMonitorAndTurnsTheShellFlagOn) {
    record();
    EXPECT_EQ(monitors->masks(), std::vector<platform::NSEventMask>{0x1C00});
    EXPECT_EQ(shell->calls, std::vector<bool>{true});
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(page->results.empty());
}

// Command-Shift-K, released in either order. Each step: the event, whether the window gets it, and
// whether the recording is still on afterwards.
TEST_F(RecorderTest, TheRecordedKeyIsSwallowedUntilTheRecordingEndsInEitherReleaseOrder) {
    struct Step {
        NSEvent event;
        bool passes;
        bool recordingAfter;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"K released first",
         {
             {modifiers(command), true, true},
             {modifiers(command | shift), true, true},
             {down(keyK, command | shift), false, true},
             {down(keyK, command | shift, true), false, true},
             {up(keyK, command | shift), false, true},
             {modifiers(shift), true, true},
             {modifiers(0), true, false},
         }},
        {"modifiers released first",
         {
             {modifiers(command | shift), true, true},
             {down(keyK, command | shift), false, true},
             {modifiers(shift), true, true},
             {modifiers(0), true, false},
             {down(keyK, 0, true), true, false},
             {up(keyK, 0), true, false},
         }},
        {"modifiers released first while caps lock is on",
         {
             {modifiers(capsLockFlag | command | shift), true, true},
             {down(keyK, capsLockFlag | command | shift), false, true},
             {modifiers(capsLockFlag | shift), true, true},
             {modifiers(capsLockFlag), true, false},
             {up(keyK, capsLockFlag), true, false},
         }},
        {"K released alone while caps lock is on",
         {
             {down(keyK, capsLockFlag), false, true},
             {up(keyK, capsLockFlag), false, false},
         }},
        {"K released alone",
         {
             {down(keyK, 0), false, true},
             {down(keyJ, 0), true, true},  // another key while holding K
             {up(keyJ, 0), true, true},
             {up(keyK, 0), false, false},
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page->results.clear();
        shell->calls.clear();
        record();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            EXPECT_EQ(passes(c.steps[i].event), c.steps[i].passes);
            EXPECT_EQ(recorder->isRecording(), c.steps[i].recordingAfter);
        }
        ASSERT_EQ(page->results.size(), 1u);
        EXPECT_EQ(page->results[0].second, "r1");
        EXPECT_EQ(monitors->monitorCount(), 0u);
        EXPECT_EQ(shell->calls, (std::vector<bool>{true, false}));
    }
    EXPECT_EQ(page->results[0].first, (PencilChord{"KeyK", {}}));
}

TEST_F(RecorderTest, ChordModifiersComeInTableOrderAndOtherFlagsAreIgnored) {
    struct Case {
        std::uint64_t flags;
        std::vector<Modifier> mods;
    };
    const Case cases[] = {
        {command | shift, {Modifier::shift, Modifier::primary}},
        {command | option | control | shift,
         {Modifier::control, Modifier::alt, Modifier::shift, Modifier::primary}},
        {0, {}},
        {capsLockFlag | functionFlag | 0x100, {}},
        {option | capsLockFlag, {Modifier::alt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        page->results.clear();
        record();
        EXPECT_FALSE(passes(down(keyK, c.flags)));
        ASSERT_EQ(page->results.size(), 1u);
        EXPECT_EQ(page->results[0].first, (PencilChord{"KeyK", c.mods}));
        recorder->stop();
        EXPECT_EQ(page->results.size(), 1u);  // the chord was the request's one result
    }
}

TEST_F(RecorderTest, AKeyOutsideTheTableRecordsNoChord) {
    record();
    EXPECT_FALSE(passes(down(capsLock, command)));
    ASSERT_EQ(page->results.size(), 1u);
    EXPECT_EQ(page->results[0].first, std::nullopt);
    EXPECT_FALSE(passes(up(capsLock, 0)));
    EXPECT_FALSE(recorder->isRecording());
}

TEST_F(RecorderTest, ARepeatOfAKeyHeldBeforeTheRecordingIsSwallowedWithoutRecording) {
    record();
    EXPECT_FALSE(passes(down(keyJ, 0, true)));
    EXPECT_TRUE(page->results.empty());
    EXPECT_TRUE(passes(up(keyJ, 0)));
    EXPECT_FALSE(passes(down(keyK, 0)));
    ASSERT_EQ(page->results.size(), 1u);
    EXPECT_EQ(page->results[0].first, (PencilChord{"KeyK", {}}));
}

TEST_F(RecorderTest, ModifiersPressedAndReleasedBeforeAKeyKeepTheRequestPending) {
    record();
    EXPECT_TRUE(passes(modifiers(command)));
    EXPECT_TRUE(passes(modifiers(0)));
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(page->results.empty());
    EXPECT_FALSE(passes(down(keyK, 0)));
    EXPECT_EQ(page->results.size(), 1u);
}

TEST_F(RecorderTest, EventsOfOtherWindowsOrWhileTheWindowIsNotKeyPassUntouched) {
    auto other = std::make_shared<NSWindow>(platform::CGRect{0, 0, 100, 100}, NSWindowStyleMask::titled);
    record();
    // Addressed to another window.
    EXPECT_TRUE(passes(key(NSEventType::keyDown, keyK, 0, false, other)));
    // Without a window while another window is key.
    other->makeKeyAndOrderFront();
    monitors->setKeyWindow(other);
    EXPECT_TRUE(passes(down(keyK, 0)));
    // Addressed to the settings window, but it is no longer key.
    window->resignKey();
    EXPECT_TRUE(passes(key(NSEventType::keyDown, keyK, 0, false, window)));
    EXPECT_TRUE(page->results.empty());
    // Key again, and addressed to it explicitly.
    window->makeKeyAndOrderFront();
    EXPECT_FALSE(passes(key(NSEventType::keyDown, keyK, 0, false, window)));
    EXPECT_EQ(page->results.size(), 1u);
}

TEST_F(RecorderTest, StartingForAWindowThatIsNotKeyAnswersNothingAtOnceAndInstallsNothing) {
    window->resignKey();
    record("r2");
    recorder->start(nullptr, PencilShortcutRecorder::sendingTo(page, "r3"));
    ASSERT_EQ(page->results.size(), 2u);
    EXPECT_EQ(page->results[0], (FakePageSink::Result{std::nullopt, "r2"}));
    EXPECT_EQ(page->results[1], (FakePageSink::Result{std::nullopt, "r3"}));
    EXPECT_EQ(monitors->installCount(), 0);
    EXPECT_TRUE(shell->calls.empty());
    EXPECT_FALSE(recorder->isRecording());
}

TEST_F(RecorderTest, AMonitorThatCannotBeInstalledEndsTheRequestWithoutAChord) {
    monitors->setInstallationFails(true);
    record();
    ASSERT_EQ(page->results.size(), 1u);
    EXPECT_EQ(page->results[0].first, std::nullopt);
    EXPECT_EQ(shell->calls, (std::vector<bool>{true, false}));
    EXPECT_FALSE(recorder->isRecording());
}

TEST_F(RecorderTest, StoppingBeforeAnyKeyAnswersNothingAndStoppingWhenIdleTouchesNothing) {
    record();
    recorder->stop();
    ASSERT_EQ(page->results.size(), 1u);
    EXPECT_EQ(page->results[0], (FakePageSink::Result{std::nullopt, "r1"}));
    EXPECT_EQ(shell->calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(monitors->removeCount(), 1);
    // Idle now: a second stop touches neither the page, the shell nor the monitors.
    recorder->stop();
    EXPECT_EQ(page->results.size(), 1u);
    EXPECT_EQ(shell->calls.size(), 2u);
    EXPECT_EQ(monitors->removeCount(), 1);
    EXPECT_TRUE(passes(down(keyK, 0)));
}

TEST_F(RecorderTest, ANewRequestEndsThePendingOneFirst) {
    record("r1");
    record("r2");
    ASSERT_EQ(page->results.size(), 1u);
    EXPECT_EQ(page->results[0], (FakePageSink::Result{std::nullopt, "r1"}));
    EXPECT_EQ(monitors->monitorCount(), 1u);
    EXPECT_FALSE(passes(down(keyK, shift)));
    ASSERT_EQ(page->results.size(), 2u);
    EXPECT_EQ(page->results[1], (FakePageSink::Result{PencilChord{"KeyK", {Modifier::shift}}, "r2"}));
    EXPECT_EQ(shell->calls, (std::vector<bool>{true, false, true}));
}

TEST_F(RecorderTest, AResultForAPageThatIsGoneIsDropped) {
    record();
    std::weak_ptr<FakePageSink> gone = page;
    page.reset();
    ASSERT_TRUE(gone.expired());
    EXPECT_FALSE(passes(down(keyK, 0)));  // still swallowed: the recording goes on without a listener
    EXPECT_FALSE(passes(up(keyK, command)));
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(passes(modifiers(0)));
    EXPECT_FALSE(recorder->isRecording());
}

// Captures that re-enter or release the recorder from inside the monitor's handler.
TEST_F(RecorderTest, ACaptureMayReleaseStopOrRestartTheRecorder) {
    struct Case {
        const char* name;
        std::function<void(RecorderTest&)> inCapture;
        bool recordingAfter;
    };
    const Case cases[] = {
        {"release", [](RecorderTest& t) { t.recorder.reset(); }, false},
        {"stop", [](RecorderTest& t) { t.recorder->stop(); }, false},
        {"restart", [](RecorderTest& t) { t.record("again"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder = PencilShortcutRecorder::make(monitors, shell);
        shell->calls.clear();
        int delivered = 0;
        recorder->start(window, [this, &c, &delivered](std::optional<PencilChord> chord) {
            if (chord) ++delivered;
            c.inCapture(*this);
        });
        EXPECT_FALSE(passes(down(keyK, 0)));
        EXPECT_EQ(delivered, 1);
        EXPECT_EQ(recorder != nullptr && recorder->isRecording(), c.recordingAfter);
        EXPECT_EQ(monitors->monitorCount(), c.recordingAfter ? 1u : 0u);
        EXPECT_EQ(shell->calls.back(), c.recordingAfter);
        // Whatever remains still works: the next key goes to the restarted request or to the window.
        EXPECT_EQ(passes(up(keyK, 0)), true);
        if (recorder) recorder->stop();
    }
}

TEST_F(RecorderTest, AStartInsideTheCaptureItEndsLeavesThatRecordingOn) {
    recorder->start(window, [this](std::optional<PencilChord>) { record("inner"); });
    record("outer");
    ASSERT_EQ(page->results.size(), 1u);
    EXPECT_EQ(page->results[0], (FakePageSink::Result{std::nullopt, "outer"}));
    EXPECT_EQ(monitors->monitorCount(), 1u);
    EXPECT_FALSE(passes(down(keyK, 0)));
    ASSERT_EQ(page->results.size(), 2u);
    EXPECT_EQ(page->results[1].second, "inner");
}

TEST_F(RecorderTest, AReleasedRecorderRemovesItsMonitorAndTurnsTheFlagOff) {
    bool called = false;
    recorder->start(window, [&](std::optional<PencilChord>) { called = true; });
    recorder.reset();
    EXPECT_EQ(monitors->monitorCount(), 0u);
    EXPECT_EQ(shell->calls, (std::vector<bool>{true, false}));
    EXPECT_FALSE(called);
    EXPECT_TRUE(passes(down(keyK, 0)));
}

TEST_F(RecorderTest, AClosedWindowPassesEverythingOn) {
    record();
    window.reset();
    EXPECT_TRUE(passes(down(keyK, 0)));
    EXPECT_TRUE(page->results.empty());
    recorder->stop();
    EXPECT_EQ(page->results.size(), 1u);
}

}  // namespace
}  // namespace quillcast::recordertest
