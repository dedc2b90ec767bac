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

#include "tests/Quillcast_Mac/Transports/TabletPipelineRig.hpp"
#include "tests/Quillcast_Mac/Transports/USB/LiveUSBTestSupport.hpp"
#include "tests/peer/USBPeer.hpp"

namespace quillcast {
namespace {

using platform::CGEvent;
using platform::CGEventField;
using platform::CGEventType;

class LiveUSBTablet : public testing::LiveUSBTransportTest {
  protected:
    ~LiveUSBTablet() override { stopTransport(); }

    std::vector<CGEvent> posts() const { return rig.posts(); }

    testing::TabletPipelineRig rig{
        executor.makeQueue("com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive),
        TransportKind::usb};
};

TEST_F(LiveUSBTablet, APencilStrokeFromTheIPadIsPostedAsATabletStroke) {
    peer::USBPeer ipad(daemon);
    startTransport([&] { transport->input = rig.pipeline; });
    ASSERT_TRUE(runUntil([&] { return reached("connected (iPad)"); }));
    EXPECT_LT(std::find(states.begin(), states.end(), "handshaking"),
              std::find(states.begin(), states.end(), "connected (iPad)"));
    bool inputRoad = false;
    onMain([&] { inputRoad = transport->channel && transport->channel->queue() == transport->ioQueue; });
    EXPECT_TRUE(inputRoad);

    ASSERT_TRUE(ipad.sendStroke());
    ASSERT_TRUE(runUntil([&] { return rig.released(); }));
    rig.inputQueue->sync([] {});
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
    std::size_t next = 0;
    int drags = 0;
    for (auto e = down; e != up; ++e) {
        if (e->type() != CGEventType::leftMouseDragged) continue;
        ++drags;
        EXPECT_EQ(e->integerFieldIfSet(CGEventField::mouseEventSubtype),
                  platform::kCGEventMouseSubtypeTabletPoint);
        auto pressure = e->doubleFieldIfSet(CGEventField::tabletEventPointPressure);
        ASSERT_TRUE(pressure);
        while (next < forces.size() && std::abs(forces[next] - *pressure) > 1e-3) ++next;
        EXPECT_LT(next, forces.size()) << "a drag's pressure " << *pressure << " is no later move's force";
    }
    EXPECT_GE(drags, 1);
}

}  // namespace
}  // namespace quillcast
