/*
 * Checks how simulated event monitors are chosen, chained, removed and refused. A dispatched event
 * passes through the monitors whose mask covers its kind, in the order they were added; each
 * handler hands on the event, perhaps changed, or ends the chain with nullopt. Handlers may alter
 * the monitor list while a dispatch is under way. The last test also covers the key window, which
 * is reported only while it exists and is key.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/AppKit/NSWindow.hpp"
#include "platform/AppKit/SimulatedEventMonitors.hpp"

using namespace quillcast::platform;

namespace {

NSEvent keyDown(std::uint16_t code) {
    NSEvent e;
    e.type = NSEventType::keyDown;
    e.keyCode = code;
    return e;
}

TEST(SimulatedEventMonitors, MaskBitsFollowTheEventKindsRawValues) {
    // Each mask is 1 shifted by the kind's raw value: 10, 11 and 12 give 0x400 + 0x800 + 0x1000 =
    // 0x1C00, and 1 gives 0x2.
    EXPECT_EQ(eventMask(NSEventType::keyDown) | eventMask(NSEventType::keyUp) |
                  eventMask(NSEventType::flagsChanged),
              0x1C00u);
    EXPECT_EQ(eventMask(NSEventType::leftMouseDown), 0x2u);
}

TEST(SimulatedEventMonitors, HandlersRunInOrderOnMatchingKindsAndASwallowEndsTheChain) {
    auto monitors = SimulatedEventMonitors::make();
    std::vector<int> seen;
    monitors->addLocalMonitor(eventMask(NSEventType::keyUp), [&](const NSEvent& e) -> std::optional<NSEvent> {
        seen.push_back(0);
        return e;
    });
    monitors->addLocalMonitor(eventMask(NSEventType::keyDown),
                              [&](const NSEvent& e) -> std::optional<NSEvent> {
                                  seen.push_back(1);
                                  NSEvent changed = e;
                                  changed.keyCode = 7;
                                  return changed;
                              });
    monitors->addLocalMonitor(eventMask(NSEventType::keyDown),
                              [&](const NSEvent& e) -> std::optional<NSEvent> {
                                  seen.push_back(2);
                                  if (e.keyCode == 7) return std::nullopt;
                                  return e;
                              });
    // The keyUp monitor is skipped, the second turns key code 1 into 7, and the third swallows the
    // event because it sees that 7, not the code dispatched.
    EXPECT_FALSE(monitors->dispatch(keyDown(1)).has_value());
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    NSEvent flags;
    flags.type = NSEventType::flagsChanged;
    // No monitor's mask covers flagsChanged, so the event comes back and no handler adds to seen.
    EXPECT_TRUE(monitors->dispatch(flags));
    EXPECT_EQ(seen.size(), 2u);
}

TEST(SimulatedEventMonitors, AHandlerMayRemoveItselfAndTheOthersOrAddOne) {
    auto monitors = SimulatedEventMonitors::make();
    std::vector<NSEventMonitors::Token> tokens;
    int laterCalls = 0;
    auto first = monitors->addLocalMonitor(eventMask(NSEventType::keyDown), [&](const NSEvent& e) {
        // The handler removes itself first and then still uses its captures, so its closure has to
        // outlive its own removal.
        for (auto token : tokens) monitors->removeMonitor(token);
        monitors->addLocalMonitor(eventMask(NSEventType::keyDown), [&](const NSEvent& e2) {
            ++laterCalls;
            return std::optional<NSEvent>(e2);
        });
        return std::optional<NSEvent>(e);
    });
    auto second = monitors->addLocalMonitor(eventMask(NSEventType::keyDown), [&](const NSEvent&) {
        ADD_FAILURE() << "removed before its turn";
        return std::optional<NSEvent>();
    });
    // Filled only after both installations, because the first handler reads the list by reference
    // when the event arrives.
    tokens = {*first, *second};
    EXPECT_TRUE(monitors->dispatch(keyDown(1)));
    EXPECT_EQ(laterCalls, 0);  // installed during the event: sees only later ones
    EXPECT_EQ(monitors->removeCount(), 2);
    monitors->removeMonitor(*first);  // already removed: ignored
    EXPECT_EQ(monitors->removeCount(), 2);
    // Only the monitor added during the first event is left, so it runs once and nothing adds
    // another.
    EXPECT_TRUE(monitors->dispatch(keyDown(1)));
    EXPECT_EQ(laterCalls, 1);
}

TEST(SimulatedEventMonitors, InstallationCanFailAndTheKeyWindowMustBeKey) {
    auto monitors = SimulatedEventMonitors::make();
    monitors->setInstallationFails(true);
    // A refused installation answers nullopt instead of a token and leaves no monitor behind.
    EXPECT_EQ(monitors->addLocalMonitor(0x1C00, [](const NSEvent& e) { return std::optional<NSEvent>(e); }),
              std::nullopt);
    EXPECT_EQ(monitors->monitorCount(), 0u);

    EXPECT_EQ(monitors->keyWindow(), nullptr);
    auto window = std::make_shared<NSWindow>(CGRect{0, 0, 10, 10}, NSWindowStyleMask::titled);
    monitors->setKeyWindow(window);
    EXPECT_EQ(monitors->keyWindow(), nullptr);
    window->makeKeyAndOrderFront();
    EXPECT_EQ(monitors->keyWindow(), window);
    // The monitors do not own the key window: once its last owner here lets go, the answer is null
    // again.
    window.reset();
    EXPECT_EQ(monitors->keyWindow(), nullptr);
}

}  // namespace
