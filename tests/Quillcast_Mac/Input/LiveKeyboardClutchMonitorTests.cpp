#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Quillcast_Mac/Input/KeyboardClutchMonitor.hpp"
#include "platform/CoreGraphics/SimulatedEventTaps.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"
#include "platform/Foundation/RunLoop.hpp"
#include "platform/Foundation/RunLoopSource.hpp"

namespace quillcast {
namespace {

using platform::CGEvent;
using platform::CGEventField;
using platform::CGEventType;
using platform::RunLoop;

constexpr std::uint64_t option = 0x80000;
constexpr std::uint64_t shift = 0x20000;
constexpr std::uint64_t rightOptionSide = 0x40;
constexpr std::uint64_t leftShiftSide = 0x2;

CGEvent flagsChanged(std::uint16_t keyCode, std::uint64_t flags) {
    CGEvent e(CGEventType::flagsChanged);
    e.setIntegerValueField(CGEventField::keyboardEventKeycode, keyCode);
    e.setFlags(flags);
    return e;
}

// The monitor over simulated taps, with a real thread standing for the main thread's run loop: the
// tap's callback runs there while the test delivers events from its own thread.
class LiveKeyboardClutchMonitor : public ::testing::Test {
  protected:
    LiveKeyboardClutchMonitor() {
        loop->addSource(keepAlive, RunLoop::Mode::defaultMode);  // so a run waits instead of returning
        mainThread = std::thread([this] {
            RunLoop::setCurrent(loop);
            while (!quit.load()) loop->run(RunLoop::Mode::defaultMode, 1e9);
            RunLoop::setCurrent(nullptr);
        });
        monitor = make();
    }
    ~LiveKeyboardClutchMonitor() override {
        monitor.reset();
        quit = true;
        loop->stop();
        mainThread.join();
    }

    std::shared_ptr<KeyboardClutchMonitor> make() {
        return KeyboardClutchMonitor::make(
            taps, loop, [this] { return capture.load(); },
            [this](bool pressed) {
                std::function<void(bool, std::shared_ptr<KeyboardClutchMonitor>&)> then;
                {
                    std::lock_guard lock(mutex);
                    reports.push_back(pressed);
                    then = onReport;
                }
                std::shared_ptr<KeyboardClutchMonitor> released;  // dropped when this report returns
                if (then) then(pressed, released);
            });
    }
    void setOnReport(std::function<void(bool, std::shared_ptr<KeyboardClutchMonitor>&)> then) {
        std::lock_guard lock(mutex);
        onReport = std::move(then);
    }
    std::vector<bool> reported() {
        std::lock_guard lock(mutex);
        return reports;
    }

    std::shared_ptr<platform::SimulatedEventTaps> taps = platform::SimulatedEventTaps::make();
    std::shared_ptr<RunLoop> loop = RunLoop::make(RunLoop::Spans::manual);
    std::shared_ptr<platform::RunLoopSource> keepAlive = platform::RunLoopSource::make([] {});
    std::atomic<bool> quit{false};
    std::atomic<bool> capture{true};
    std::thread mainThread;
    std::mutex mutex;
    std::vector<bool> reports;
    std::function<void(bool, std::shared_ptr<KeyboardClutchMonitor>&)> onReport;
    std::shared_ptr<KeyboardClutchMonitor> monitor;
};

TEST_F(LiveKeyboardClutchMonitor, StartsAnActiveFilterAtTheSessionHeadForModifierChangesOnly) {
    ASSERT_TRUE(monitor->start(DrawClutchKey::rightOption));
    const auto tapsNow = taps->validTaps();
    ASSERT_EQ(tapsNow.size(), 1u);
    const auto& tap = tapsNow.front();
    EXPECT_EQ(tap->location(), platform::CGEventTapLocation::session);
    EXPECT_EQ(tap->placement(), platform::CGEventTapPlacement::headInsert);
    EXPECT_EQ(tap->options(), platform::CGEventTapOptions::defaultTap);
    EXPECT_EQ(tap->mask(), platform::CGEventMask{4096});
    EXPECT_TRUE(tap->isEnabled());
    EXPECT_EQ(taps->deliver(CGEvent(CGEventType::keyDown)).tapsSeen, 0u);
}

TEST_F(LiveKeyboardClutchMonitor, TheClutchKeyIsSwallowedAndOtherModifiersPassWhileItIsDown) {
    ASSERT_TRUE(monitor->start(DrawClutchKey::rightOption));
    const auto down = taps->deliver(flagsChanged(61, option | rightOptionSide));
    EXPECT_TRUE(down.swallowed);
    EXPECT_EQ(reported(), std::vector<bool>{true});

    // Shift while the clutch is held passes unchanged and keeps the clutch down.
    const CGEvent withShift = flagsChanged(56, option | rightOptionSide | shift | leftShiftSide);
    const auto other = taps->deliver(withShift);
    EXPECT_FALSE(other.swallowed);
    EXPECT_EQ(other.event.flags(), withShift.flags());
    EXPECT_EQ(reported(), std::vector<bool>{true});

    // The left option key alone is option without the right side bit: the clutch counts as released.
    EXPECT_FALSE(taps->deliver(flagsChanged(58, option | 0x20)).swallowed);
    EXPECT_EQ(reported(), (std::vector<bool>{true, false}));

    // The clutch key's own events never pass, down or up, repeated or not.
    for (std::uint64_t flags : {option | rightOptionSide, option | rightOptionSide, std::uint64_t{0}})
        EXPECT_TRUE(taps->deliver(flagsChanged(61, flags)).swallowed);
    EXPECT_EQ(reported(), (std::vector<bool>{true, false, true, false}));
}

TEST_F(LiveKeyboardClutchMonitor, WhileNotCapturingEverythingPassesAndAHeldKeyIsReleased) {
    ASSERT_TRUE(monitor->start(DrawClutchKey::rightOption));
    ASSERT_TRUE(taps->deliver(flagsChanged(61, option | rightOptionSide)).swallowed);
    capture = false;
    EXPECT_FALSE(taps->deliver(flagsChanged(61, option | rightOptionSide)).swallowed);
    EXPECT_FALSE(taps->deliver(flagsChanged(61, 0)).swallowed);
    EXPECT_EQ(reported(), (std::vector<bool>{true, false}));
}

TEST_F(LiveKeyboardClutchMonitor, ATapTheSystemSwitchesOffReportsAReleaseAndIsSwitchedOnAgain) {
    ASSERT_TRUE(monitor->start(DrawClutchKey::rightOption));
    ASSERT_TRUE(taps->deliver(flagsChanged(61, option | rightOptionSide)).swallowed);
    const auto tap = taps->validTaps().front();
    for (CGEventType notice : {CGEventType::tapDisabledByTimeout, CGEventType::tapDisabledByUserInput}) {
        taps->disable(tap, notice);
        EXPECT_TRUE(tap->isEnabled());
    }
    EXPECT_EQ(reported(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(taps->deliver(flagsChanged(61, option | rightOptionSide)).swallowed);
}

TEST_F(LiveKeyboardClutchMonitor, StartingAgainKeepsTheSameKeyAndRestartsForAnother) {
    ASSERT_TRUE(monitor->start(DrawClutchKey::rightOption));
    ASSERT_TRUE(taps->deliver(flagsChanged(61, option | rightOptionSide)).swallowed);
    EXPECT_TRUE(monitor->start(DrawClutchKey::rightOption));
    EXPECT_EQ(taps->tapsCreated(), 1u);
    EXPECT_EQ(reported(), std::vector<bool>{true});

    const auto first = taps->validTaps().front();
    EXPECT_TRUE(monitor->start(DrawClutchKey::leftShift));
    EXPECT_EQ(reported(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(first->isValid());
    EXPECT_EQ(taps->validTaps().size(), 1u);
    EXPECT_FALSE(taps->deliver(flagsChanged(61, option | rightOptionSide)).swallowed);
    EXPECT_TRUE(taps->deliver(flagsChanged(56, shift | leftShiftSide)).swallowed);

    // A tap the system switched off and that is not back yet is made anew.
    taps->disable(taps->validTaps().front(), CGEventType::tapDisabledByTimeout);
    taps->validTaps().front()->enable(false);
    EXPECT_TRUE(monitor->start(DrawClutchKey::leftShift));
    EXPECT_EQ(taps->tapsCreated(), 3u);
}

TEST_F(LiveKeyboardClutchMonitor, StopReportsAReleaseAndLeavesNoTap) {
    ASSERT_TRUE(monitor->start(DrawClutchKey::rightOption));
    ASSERT_TRUE(taps->deliver(flagsChanged(61, option | rightOptionSide)).swallowed);
    monitor->stop();
    EXPECT_EQ(reported(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(taps->validTaps().empty());
    EXPECT_EQ(taps->deliver(flagsChanged(61, 0)).tapsSeen, 0u);
    monitor->stop();
    EXPECT_EQ(reported().size(), 2u);
}

TEST_F(LiveKeyboardClutchMonitor, NoCaptureWhenTheTapOrItsSourceCannotBeMade) {
    taps->setTapCreationFails(true);
    EXPECT_FALSE(monitor->start(DrawClutchKey::rightOption));
    taps->setTapCreationFails(false);
    taps->setSourceCreationFails(true);
    EXPECT_FALSE(monitor->start(DrawClutchKey::rightOption));
    EXPECT_TRUE(taps->validTaps().empty()) << "the tap without a source is invalidated";
    EXPECT_FALSE(monitor->isPressed());
}

TEST_F(LiveKeyboardClutchMonitor, AReportMayStopOrReleaseTheMonitor) {
    ASSERT_TRUE(monitor->start(DrawClutchKey::rightOption));
    setOnReport([this](bool pressed, std::shared_ptr<KeyboardClutchMonitor>& released) {
        if (pressed) released = std::move(monitor);  // the owner lets go inside the tap's callback
    });
    EXPECT_TRUE(taps->deliver(flagsChanged(61, option | rightOptionSide)).swallowed);
    EXPECT_TRUE(taps->validTaps().empty()) << "the released monitor took its tap with it";

    monitor = make();
    ASSERT_TRUE(monitor->start(DrawClutchKey::rightOption));
    std::weak_ptr<KeyboardClutchMonitor> weak = monitor;
    setOnReport([weak](bool pressed, std::shared_ptr<KeyboardClutchMonitor>&) {
        if (auto m = weak.lock(); m && pressed) m->stop();
    });
    EXPECT_TRUE(taps->deliver(flagsChanged(61, option | rightOptionSide)).swallowed);
    EXPECT_TRUE(taps->validTaps().empty());
    EXPECT_EQ(reported(), (std::vector<bool>{true, true, false}));
}

TEST(KeyboardClutchKeyProbe, ReadsTheHidSystemStateOfTheKeysCode) {
    auto server = platform::SimulatedWindowServer::make();
    const auto probe = KeyboardClutchMonitor::physicalKeyProbe(server);
    server->setKey(platform::CGEventSourceStateID::combinedSessionState, 61, true);
    EXPECT_FALSE(probe(DrawClutchKey::rightOption));
    server->setKey(platform::CGEventSourceStateID::hidSystemState, 61, true);
    EXPECT_TRUE(probe(DrawClutchKey::rightOption));
    EXPECT_FALSE(probe(DrawClutchKey::leftOption));
}

}  // namespace
}  // namespace quillcast
