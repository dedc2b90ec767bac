// The tablet over USB end to end: the simulated iPad on the fake usbmux daemon, over real Unix sockets,
// to the live hub, channel and USB transport, the dial's input session, the input pipeline and the
// real event injector posting into a recording poster on a simulated window server, with a snapshot
// that routes USB onto one display and a grant. The Hello leads through handshaking to connected; a
// pencil stroke comes out as tablet proximity, tablet-subtype drags whose pressure follows the force,
// and the release.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Quillcast_Mac/Input/CGEventInjector.hpp"
#include "Quillcast_Mac/Input/InputPipeline.hpp"
#include "Quillcast_Mac/Input/LivePencilActivationScheduler.hpp"
#include "platform/CoreGraphics/CGEventPosting.hpp"
#include "platform/CoreGraphics/RecordingCGEventPoster.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"
#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Foundation/SimulatedProcessTable.hpp"
#include "tests/Quillcast_Mac/Input/CGEventInjectorFixture.hpp"
#include "tests/Quillcast_Mac/Transports/LiveUSBTestSupport.hpp"
#include "tests/peer/USBPeer.hpp"

namespace quillcast {
namespace {

using platform::CGEvent;
using platform::CGEventField;
using platform::CGEventType;

// Wires a pencil path on real queues and the real uptime clock, then reads what came out at its
// far end. The constructor gives the injector a recording poster, shares one input queue between
// injector and pipeline, and applies the routing and the grant on that queue before a transport is
// started. The test hands the pipeline to the transport, lets the simulated iPad draw one stroke,
// waits for the mouse-up and then checks a single copy of the recorded posts. Teardown has to stop
// the transport while the pipeline and the injector still exist.
class LiveUSBTablet : public testing::LiveUSBTransportTest {
  protected:
    static constexpr platform::CGDirectDisplayID displayID = 1;

    LiveUSBTablet() {
        CGEventInjector::Environment env;
        env.windowServer = server;
        env.eventPoster = poster;
        env.processes = std::make_shared<platform::SimulatedProcessTable>();
        // The injector supplies the admission and changed callbacks when it calls this factory.
        // Resolver, requester and guards are fakes, while the scheduler is the live one and reads
        // the same uptime clock as the injector, so the two agree on what time it is.
        env.makeActivation = [](PencilActivationCompatibility::Admission admission,
                                PencilActivationCompatibility::StateChanged changed) {
            return PencilActivationCompatibility::make(
                {std::make_shared<injectortest::FakeResolver>(),
                 std::make_shared<injectortest::FakeRequester>(),
                 std::make_shared<LivePencilActivationScheduler>(),
                 std::make_shared<injectortest::FakeGuards>()},
                [] { return platform::systemUptime(); }, 27, std::move(admission), std::move(changed));
        };
        env.now = [] { return platform::systemUptime(); };
        env.processUptime = [] { return platform::systemUptime(); };
        env.majorVersion = 27;
        injector = CGEventInjector::make(CGEventInjector::applicationDeviceID, std::move(env));
        injector->setInputQueue(inputQueue);
        pipeline = InputPipeline::make(inputQueue, injector, std::make_shared<RelativePointerMapper>(nullptr),
                                       std::make_shared<RelativePointerMapper>(nullptr), nullptr, nullptr,
                                       routedUSB(), [] { return platform::systemUptime(); });
        // The pipeline's state is set on the queue it was made with. Because sync returns after
        // the block has run, the routing and the grant are in place when the constructor ends, and
        // the reference capture stays valid. The grant lies 3600 seconds ahead, so it cannot lapse
        // during the test.
        inputQueue->sync([&] {
            pipeline->apply(routedUSB());
            pipeline->grantUntil = platform::systemUptime() + 3600;
        });
    }
    // Members of this class are destroyed before those of the base class. Stopping the transport
    // here, and not in the base destructor, ends its work while the pipeline, the injector and the
    // input queue are still alive.
    ~LiveUSBTablet() override { stopTransport(); }

    // One display with the id displayID covers 0,0 to 1200,800. The bounds appear twice, in the
    // display snapshot and in displayBounds, and the id is also the routed display and the one the
    // active area is made for; change them together.
    static InputPipelineSnapshot routedUSB() {
        InputPipelineSnapshot s;
        s.activeTransportKind = TransportKind::usb;
        s.sessionActive = true;
        s.displaySnapshot = ActiveDisplaySnapshot(
            {ActiveDisplay{displayID, std::nullopt, {0, 0, 1200, 800}, true, 0}}, displayID);
        s.activeArea = ActiveArea::defaultFor(displayID);
        s.displayBounds = platform::CGRect{0, 0, 1200, 800};
        return s;
    }

    // Returns a copy, so iterators from two calls belong to different vectors and must not be
    // compared.
    std::vector<CGEvent> posts() const { return poster->posts(); }

    // Initialised from the base class's executor, which exists by then because bases are built
    // before members.
    std::shared_ptr<platform::DispatchQueue> inputQueue =
        executor.makeQueue("com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive);
    // Declared ahead of the poster, whose initialiser uses it. The injector gets the same server,
    // so it looks at the display state its own posts go to.
    std::shared_ptr<platform::SimulatedWindowServer> server = platform::SimulatedWindowServer::make();
    std::shared_ptr<platform::RecordingCGEventPoster> poster =
        std::make_shared<platform::RecordingCGEventPoster>(
            std::make_shared<platform::SystemCGEventPoster>(server));
    std::shared_ptr<CGEventInjector> injector;
    std::shared_ptr<InputPipeline> pipeline;
};

TEST_F(LiveUSBTablet, APencilStrokeFromTheIPadIsPostedAsATabletStroke) {
    peer::USBPeer ipad(daemon);
    startTransport([&] { transport->input = pipeline; });
    ASSERT_TRUE(runUntil([&] { return reached("connected (iPad)"); }));
    // A missing "handshaking" makes the first find return end(), which is not less than the other
    // position, so this line checks that the state occurred as well as that it came first.
    EXPECT_LT(std::find(states.begin(), states.end(), "handshaking"),
              std::find(states.begin(), states.end(), "connected (iPad)"));
    bool inputRoad = false;
    // The channel is read on the main queue, and the null check comes first so that a lost channel
    // gives false and not a crash.
    onMain([&] { inputRoad = transport->channel && transport->channel->queue() == transport->ioQueue; });
    EXPECT_TRUE(inputRoad);

    ASSERT_TRUE(ipad.sendStroke());
    auto released = [&] {
        auto all = posts();
        return std::any_of(all.begin(), all.end(),
                           [](const CGEvent& e) { return e.type() == CGEventType::leftMouseUp; });
    };
    ASSERT_TRUE(runUntil(released));
    // An empty block run synchronously returns after the work already queued ahead of it, so the
    // copy taken next also holds posts that followed the mouse-up from that work.
    inputQueue->sync([] {});
    // The iterators below all point into this one copy, which is what lets their order stand for
    // the order of posting.
    const auto all = posts();

    auto first = [&](CGEventType type) {
        return std::find_if(all.begin(), all.end(), [&](const CGEvent& e) { return e.type() == type; });
    };
    auto proximity = first(CGEventType::tabletProximity);
    ASSERT_NE(proximity, all.end());
    EXPECT_EQ(proximity->integerFieldIfSet(CGEventField::tabletProximityEventEnterProximity), 1);
    auto down = first(CGEventType::leftMouseDown);
    auto up = first(CGEventType::leftMouseUp);
    ASSERT_NE(down, all.end());
    EXPECT_LT(proximity, down);
    EXPECT_LT(down, up);

    // Every drag is a tablet point whose pressure is the force of a move the iPad sent, in stroke order.
    std::vector<float> forces;
    for (const auto& event : peer::USBPeer::strokeEvents({}))
        if (event.type == EventType::move && event.force > 0) forces.push_back(event.force);
    // Moves forward through the forces and never back, so drags may skip moves but may not go
    // backwards. With forces 0.2, 0.4, 0.6 and drags of 0.2 and 0.6 it stops at 0 and then at 2; a
    // further drag of 0.2 would run it to 3, the size, and fail. It stays on a match, so two drags
    // of equal pressure can share one move. The 1e-3 tolerance absorbs rounding between float and
    // double.
    std::size_t next = 0;
    int drags = 0;
    for (auto e = down; e != up; ++e) {
        if (e->type() != CGEventType::leftMouseDragged) continue;
        ++drags;
        EXPECT_EQ(e->integerFieldIfSet(CGEventField::mouseEventSubtype),
                  platform::kCGEventMouseSubtypeTabletPoint);
        auto pressure = e->doubleFieldIfSet(CGEventField::tabletEventPointPressure);
        // Has to stop the test when the field is unset, since the next line dereferences it.
        ASSERT_TRUE(pressure);
        while (next < forces.size() && std::abs(forces[next] - *pressure) > 1e-3) ++next;
        EXPECT_LT(next, forces.size()) << "a drag's pressure " << *pressure << " is no later move's force";
    }
    // Without this count, a stroke that posted no drags at all would pass the loop unchecked.
    EXPECT_GE(drags, 1);
}

}  // namespace
}  // namespace quillcast
