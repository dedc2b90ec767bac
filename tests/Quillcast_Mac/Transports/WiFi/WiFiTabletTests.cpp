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

}  // namespace
}  // namespace quillcast
