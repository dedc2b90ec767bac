// The tablet over Wi-Fi end to end in virtual time: the simulated iPad advertised in the fake network's
// Bonjour registry, the Wi-Fi transport's connect road with a real WirelessLink, a trusted resume, the
// Hellos, the link's input session on the input pipeline and the real event injector posting into a
// recording poster. A pencil stroke comes out as tablet proximity, a press, drags and the release.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Quillcast_Mac/Input/CGEventInjector.hpp"
#include "Quillcast_Mac/Input/InputPipeline.hpp"
#include "Quillcast_Mac/Input/InputSession.hpp"
#include "Quillcast_Mac/Input/LivePencilActivationScheduler.hpp"
#include "platform/CoreGraphics/CGEventPosting.hpp"
#include "platform/CoreGraphics/RecordingCGEventPoster.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"
#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Foundation/SimulatedProcessTable.hpp"
#include "tests/Quillcast_Mac/Input/CGEventInjectorFixture.hpp"
#include "tests/Quillcast_Mac/Transports/WiFiTransportTestSupport.hpp"
#include "tests/peer/USBPeer.hpp"
#include "tests/peer/WiFiPeer.hpp"

namespace quillcast {
namespace {

using platform::CGEvent;
using platform::CGEventType;

// Adds the input half to the Wi-Fi harness: an injector and a pipeline on one input queue, joined
// to the transport through its input member. Posted events end in a recorder that the test reads
// back.
class WiFiTablet : public ::testing::Test, public testing::WiFiHarness {
  protected:
    // The snapshot's display list, its main display and the active area all use this one number,
    // so they have to agree.
    static constexpr platform::CGDirectDisplayID displayID = 1;

    WiFiTablet() {
        executor.runUntilIdle();
        CGEventInjector::Environment env;
        env.windowServer = server;
        env.eventPoster = poster;
        env.processes = std::make_shared<platform::SimulatedProcessTable>();
        // The activation parts are fakes except for the scheduler, which is the live one.
        env.makeActivation = [](PencilActivationCompatibility::Admission admission,
                                PencilActivationCompatibility::StateChanged changed) {
            return PencilActivationCompatibility::make(
                {std::make_shared<injectortest::FakeResolver>(),
                 std::make_shared<injectortest::FakeRequester>(),
                 std::make_shared<LivePencilActivationScheduler>(),
                 std::make_shared<injectortest::FakeGuards>()},
                [] { return platform::systemUptime(); }, 27, std::move(admission), std::move(changed));
        };
        // Injector, pipeline and the grant below all read the same uptime clock, so their times
        // can be compared with each other.
        env.now = [] { return platform::systemUptime(); };
        env.processUptime = [] { return platform::systemUptime(); };
        env.majorVersion = 27;
        injector = CGEventInjector::make(CGEventInjector::applicationDeviceID, std::move(env));
        injector->setInputQueue(inputQueue);
        pipeline = InputPipeline::make(inputQueue, injector, std::make_shared<RelativePointerMapper>(nullptr),
                                       std::make_shared<RelativePointerMapper>(nullptr), nullptr, nullptr,
                                       routedWiFi(), [] { return platform::systemUptime(); });
        // Runs on the input queue, where the pipeline does its work, and returns when the block is
        // done. The snapshot and the grant are therefore in place before the transport gets the
        // pipeline.
        inputQueue->sync([&] {
            pipeline->apply(routedWiFi());
            // An hour is far beyond the test's own advances, which add up to at most 6.5 seconds,
            // so the grant cannot lapse during the stroke.
            pipeline->grantUntil = platform::systemUptime() + 3600;
        });
        transport->onState = [this](const ConnectionState& s) { states.push_back(s); };
        // Counts pencil events that arrive through the transport's callback instead of the input
        // pipeline. The test expects none.
        transport->onEvent = [this](const PencilEvent&) { ++slowRoad; };
        transport->input = pipeline;
    }
    ~WiFiTablet() override {
        // Members of this class are destroyed before the harness it derives from, while the
        // transport's callbacks point at them. Stopping and draining here lets the last callbacks
        // run while those members still exist.
        transport->stop();
        executor.runUntilIdle();
    }

    // Describes an active Wi-Fi session on a single 1200 by 800 display at the origin. The same
    // rectangle is given in the display list and in the bounds, and the two must stay equal.
    static InputPipelineSnapshot routedWiFi() {
        InputPipelineSnapshot s;
        s.activeTransportKind = TransportKind::wifi;
        s.sessionActive = true;
        s.displaySnapshot = ActiveDisplaySnapshot(
            {ActiveDisplay{displayID, std::nullopt, {0, 0, 1200, 800}, true, 0}}, displayID);
        s.activeArea = ActiveArea::defaultFor(displayID);
        s.displayBounds = platform::CGRect{0, 0, 1200, 800};
        return s;
    }

    // Made by the harness's executor, which as part of a base class already exists here, so the
    // test's advances drive this queue too.
    std::shared_ptr<platform::DispatchQueue> inputQueue =
        executor.makeQueue("com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive);
    std::shared_ptr<platform::SimulatedWindowServer> server = platform::SimulatedWindowServer::make();
    // Has to be declared after the server, which its initializer uses.
    std::shared_ptr<platform::RecordingCGEventPoster> poster =
        std::make_shared<platform::RecordingCGEventPoster>(
            std::make_shared<platform::SystemCGEventPoster>(server));
    std::shared_ptr<CGEventInjector> injector;
    std::shared_ptr<InputPipeline> pipeline;
    std::vector<ConnectionState> states;
    int slowRoad = 0;
};

TEST_F(WiFiTablet, APencilStrokeFromTheIPadIsPostedAsATabletStroke) {
    WiFiPeer ipad(WiFiFixtures::identity(0x20), WiFiFixtures::seededStore(2));
    executor.runUntilIdle();
    transport->start();
    const WirelessIdentity::ID& ipadID = ipad.identity().id();
    Bytes id(ipadID.begin(), ipadID.end());
    auto service =
        WirelessDiscovery::Device::make(ipad.endpoint(), id, "iPad13,4", "i1", routeToMac(), ipad.port());
    // The key holds the same identity bytes as the advertised service, so the trust stored below
    // is found for this device.
    WiFiDevice d{{BluetoothEndpoint::production, id}, *service, false};
    // Creates the Mac's side of the trust, and must come first because the lookup of its secret
    // below needs the entry. The iPad then stores that secret under the Mac's identity, so both
    // ends hold the same one.
    bluetooth->trust(d.key);
    WirelessTrust trust;
    trust.secret = platform::SecureBytes(bluetooth->trusted.at(d.key).secret);
    WiFiFixtures::storeTrust(ipad.trusts, macIdentity.id(), trust);
    transport->devices.insert_or_assign(d.key, d);

    transport->reevaluate();
    // Gives the connect, handshake and Hellos up to 500 steps of 0.01, 5 seconds, and ends as soon
    // as a session exists.
    for (int i = 0; i < 500 && transport->session == std::nullopt; ++i) executor.advance(0.01);
    ASSERT_TRUE(transport->session);
    ASSERT_TRUE(transport->inputSession);
    EXPECT_EQ(states.front().kind(), ConnectionState::Kind::handshaking);
    EXPECT_EQ(states.back().kind(), ConnectionState::Kind::connected);

    ipad.sendSamples(peer::USBPeer::strokeEvents({}), 0.004);
    executor.advance(1);
    // A copy, so the iterators found below stay valid and comparing them compares the order of
    // posting.
    const auto all = poster->posts();
    auto first = [&](CGEventType type) {
        return std::find_if(all.begin(), all.end(), [&](const CGEvent& e) { return e.type() == type; });
    };
    auto proximity = first(CGEventType::tabletProximity);
    auto down = first(CGEventType::leftMouseDown);
    auto up = first(CGEventType::leftMouseUp);
    // A missing event gives the end iterator, so all three are checked before they are compared or
    // used as a range.
    ASSERT_NE(proximity, all.end());
    ASSERT_NE(down, all.end());
    ASSERT_NE(up, all.end());
    EXPECT_LT(proximity, down);
    EXPECT_LT(down, up);
    // Searches from the press up to the release, so a drag outside the stroke does not count.
    EXPECT_TRUE(
        std::any_of(down, up, [](const CGEvent& e) { return e.type() == CGEventType::leftMouseDragged; }));
    EXPECT_EQ(slowRoad, 0) << "samples take the input road, not the main thread";

    // The link's end closes its session: samples no longer reach the pipeline.
    auto session = transport->inputSession;
    ipad.closeNow();
    executor.advance(0.5);
    EXPECT_FALSE(transport->inputSession);
    // The copy taken above keeps the session alive after the transport lets go of it. Its state is
    // read on the input queue, after the work already queued there.
    inputQueue->sync([&] { EXPECT_EQ(session->state(), InputSession::State::closed); });
}

}  // namespace
}  // namespace quillcast
