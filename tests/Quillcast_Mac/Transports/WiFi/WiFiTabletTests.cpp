// The tablet over Wi-Fi end to end in virtual time: the simulated iPad advertised in the fake network's
// Bonjour registry, the Wi-Fi transport's connect road with a real WirelessLink, a trusted resume, the
// Hellos, the link's input session on the input pipeline and the real event injector posting into a
// recording poster. A pencil stroke comes out as tablet proximity, a press, drags and the release.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Quillcast_Mac/Input/InputSession.hpp"
#include "tests/Quillcast_Mac/Transports/TabletPipelineRig.hpp"
#include "tests/Quillcast_Mac/Transports/WiFi/WiFiTransportTestSupport.hpp"
#include "tests/peer/USBPeer.hpp"
#include "tests/peer/WiFiPeer.hpp"

namespace quillcast {
namespace {

using platform::CGEvent;
using platform::CGEventType;

class WiFiTablet : public ::testing::Test, public testing::WiFiHarness {
  protected:
    WiFiTablet() {
        executor.runUntilIdle();
        transport->onState = [this](const ConnectionState& s) { states.push_back(s); };
        transport->onEvent = [this](const PencilEvent&) { ++slowRoad; };
        transport->input = rig.pipeline;
    }
    ~WiFiTablet() override {
        transport->stop();
        executor.runUntilIdle();
    }

    testing::TabletPipelineRig rig{
        executor.makeQueue("com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive),
        TransportKind::wifi};
    std::vector<ConnectionState> states;
    int slowRoad = 0;
};

TEST_F(WiFiTablet, APencilStrokeFromTheIPadIsPostedAsATabletStroke) {
    WiFiPeer ipad(WiFiFixtures::identity(0x20), WiFiFixtures::seededStore(2));
    executor.runUntilIdle();
    transport->start();
    listPeer(ipad);

    transport->reevaluate();
    for (int i = 0; i < 500 && transport->session == std::nullopt; ++i) executor.advance(0.01);
    ASSERT_TRUE(transport->session);
    ASSERT_TRUE(transport->inputSession);
    EXPECT_EQ(states.front().kind(), ConnectionState::Kind::handshaking);
    EXPECT_EQ(states.back().kind(), ConnectionState::Kind::connected);

    ipad.sendSamples(peer::USBPeer::strokeEvents({}), 0.004);
    executor.advance(1);
    rig.expectStroke();
    EXPECT_EQ(slowRoad, 0) << "samples take the input road, not the main thread";

    // The link's end closes its session: samples no longer reach the pipeline.
    auto session = transport->inputSession;
    ipad.closeNow();
    executor.advance(0.5);
    EXPECT_FALSE(transport->inputSession);
    rig.inputQueue->sync([&] { EXPECT_EQ(session->state(), InputSession::State::closed); });
}

// The input queue stalls while the iPad keeps drawing: what waits for it is the newest move of each
// kind and every contact change, in order, so the queue stays short and no press or release is lost.
TEST_F(WiFiTablet, AStalledInputQueueHoldsTheNewestMovesAndEveryContactChange) {
    auto connection = platform::NWConnection::make(platform::NWEndpoint::hostPort("127.0.0.1", 9),
                                                   WirelessDiscovery::parameters(false));
    auto link = WirelessLink::make(connection, WiFiFixtures::identity(0x10), "_quillcast._udp",
                                   WiFiFixtures::identity(0x20).id(), false, WiFiFixtures::seededStore(1));
    auto session = transport->makeInputSession(link);
    ASSERT_TRUE(session);
    ASSERT_TRUE(link->inputReceiver);
    link->inputReceiver->hello();
    session->confirm();
    executor.runUntilIdle();

    constexpr EventFlags hover = EventFlags::flag1 | EventFlags::flag8;
    std::uint32_t ms = 1;
    auto send = [&](EventType type, EventFlags flags, float x) {
        const double now = executor.now();
        link->inputReceiver->sample(PencilEvent(type, flags, x, 0.5f, 0.5f, 1.0f, 0.5f, ms++),
                                    WirelessLink::Arrival{now, now});
    };
    const std::size_t idle = executor.pendingCount();
    constexpr int strokes = 10;
    send(EventType::hoverEnter, hover, 0.5f);
    for (int stroke = 0; stroke < strokes; ++stroke) {
        send(EventType::tipDown, EventFlags::flag1, 0.3f);
        for (int i = 0; i < 98; ++i)
            send(EventType::move, EventFlags::flag1, 0.3f + 0.004f * static_cast<float>(i));
        send(EventType::tipUp, EventFlags::flag1, 0.7f);
        for (int i = 0; i < 3; ++i) send(EventType::move, hover, 0.7f);
    }
    EXPECT_LE(executor.pendingCount() - idle, 2u) << "a stalled input queue has a bounded backlog";

    executor.runUntilIdle();
    std::vector<platform::CGEventType> contacts;
    int drags = 0;
    for (const auto type : rig.types()) {
        if (type == platform::CGEventType::leftMouseDown || type == platform::CGEventType::leftMouseUp)
            contacts.push_back(type);
        drags += type == platform::CGEventType::leftMouseDragged;
    }
    ASSERT_EQ(contacts.size(), 2u * strokes) << "every press and release is posted";
    for (std::size_t i = 0; i < contacts.size(); ++i)
        EXPECT_EQ(contacts[i],
                  i % 2 == 0 ? platform::CGEventType::leftMouseDown : platform::CGEventType::leftMouseUp);
    EXPECT_LE(drags, strokes) << "only the newest contact move of each stroke was still waiting";
    session->close();
    link->cancel();
    executor.runUntilIdle();
}

}  // namespace
}  // namespace quillcast
