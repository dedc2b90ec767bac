#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Quillcast_Mac/Input/PencilActivationCompatibility.hpp"
#include "platform/Accessibility/SimulatedAccessibility.hpp"
#include "platform/CoreGraphics/SimulatedEventTaps.hpp"
#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "platform/Foundation/OperatingSystemVersion.hpp"
#include "platform/Foundation/Thread.hpp"
#include "tests/Quillcast_Mac/Input/SimulatedDesktop.hpp"
#include "tests/support/LiveWaits.hpp"

namespace quillcast {
namespace {

using platform::AXAttributeValue;
using platform::AXUIElement;
using platform::DispatchTime;
using platform::LiveExecutor;
using Core = PencilActivationCompatibility;
using Desktop = testing::SimulatedDesktop;

// makeLive over the simulated desktop, on the live executor: the requester's queue and the input
// guard run on threads of their own, the core on the main queue.
TEST(LivePencilActivationWiring, HoldsADownOnABackgroundWindowAndDeliversItOnceTheApplicationIsInFront) {
    platform::ScopedOperatingSystemVersion version({27, 0, 0});
    Desktop desktop;
    auto ax = std::make_shared<platform::SimulatedAccessibility>([] { return platform::systemUptime(); });
    ax->setTrusted(true);
    const AXUIElement window = ax->addElement(Desktop::targetPID);
    for (auto [name, value] :
         std::vector<std::pair<const char*, AXAttributeValue>>{{"AXRole", "AXWindow"},
                                                               {"AXSubrole", "AXStandardWindow"},
                                                               {"AXMinimized", false},
                                                               {"AXModal", false},
                                                               {"AXPosition", Desktop::targetBounds.origin},
                                                               {"AXSize", Desktop::targetBounds.size}})
        ax->setAttribute(window, name, value);
    ax->setDefaultHit({platform::kAXErrorSuccess, window});
    ax->setFrontmostHandler([workspace = desktop.workspace](std::int32_t pid) {
        workspace->setFrontmost(pid);
        return platform::kAXErrorSuccess;
    });
    PencilActivationSystem system = desktop.system();
    system.accessibility = ax;
    system.taps = platform::SimulatedEventTaps::make();
    system.threads = std::make_shared<platform::LiveThreadStarter>();

    LiveExecutor& live = LiveExecutor::shared();
    live.adoptMainThread();
    std::vector<Core::Phase> phases;
    int delivered = 0;
    std::shared_ptr<Core> core;
    live.mainQueue()->async([&] {
        core = Core::makeLive(
            system, [](const Core::Context&, Core::Checkpoint) { return true; },
            [&](const Core::State& state) {
                phases.push_back(state.phase);
                if (state.phase == Core::Phase::delivered || state.phase == Core::Phase::dropped)
                    live.stopMain();
            });
        core->setSource(Desktop::ownPID, 77);
        const PencilEvent down(EventType::tipDown, EventFlags::flag1, 0.1f, 0.1f, 0.5f, 1.0f, 0.0f, 1000);
        EXPECT_TRUE(core->admitDown(
            down, true, false, [] { return true; },
            [&](const Core::DeliverCheckpoint& checkpoint) {
                ++delivered;
                return !checkpoint || checkpoint();
            },
            Desktop::onTarget));
    });
    live.runMainUntil(DispatchTime::now() + quillcast::testing::liveWaitSeconds);

    EXPECT_EQ(phases, (std::vector<Core::Phase>{Core::Phase::pending, Core::Phase::requested,
                                                Core::Phase::waitingForeground, Core::Phase::delivered}));
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(desktop.workspace->frontmostPID(), Desktop::targetPID);
    EXPECT_EQ(ax->frontmostRequests(), std::vector<std::int32_t>{Desktop::targetPID});

    live.mainQueue()->async([&] {
        core.reset();
        live.stopMain();
    });
    live.runMainUntil(DispatchTime::now() + quillcast::testing::liveWaitSeconds);
    EXPECT_FALSE(core);
}

}  // namespace
}  // namespace quillcast
