// The tablet over USB end to end on real Unix sockets: the fake usbmux daemon with the simulated iPad
// (USBPeer) on its cable, the live executor, the real hub, channel and USB transport. The iPad's Hello
// leads through handshaking to connected and brings the Mac's Hello back; device info, the active area
// and a pencil stroke follow, on the road without an input pipeline (onEvent) and on the input road
// (the dial's session on its own queue). The transport runs on the live main queue, which this thread
// runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Foundation/JSONCoding.hpp"
#include "tests/Quillcast_Mac/Transports/USB/LiveUSBTestSupport.hpp"
#include "tests/Quillcast_Mac/Transports/USB/RecordingUSBInputStream.hpp"
#include "tests/peer/USBPeer.hpp"

namespace quillcast {
namespace {

using Strings = std::vector<std::string>;

class LiveUSBHello : public testing::LiveUSBTransportTest {
  protected:
    ~LiveUSBHello() override { stopTransport(); }  // frames still queued report into the members below

    // The transport with every report recorded; `setUp` as for startTransport.
    void startRecording(const std::function<void()>& setUp = {}) {
        startTransport([&] {
            transport->onDeviceConnected = [this](const ConnectedDevice& device) {
                devices.push_back(device);
            };
            transport->onDeviceInfo = [this](const DeviceInfo& info) { infos.push_back(info); };
            transport->onEvent = [this](const PencilEvent& event) { events.push_back(event); };
            if (setUp) setUp();
        });
    }

    std::vector<ConnectedDevice> devices;
    std::vector<DeviceInfo> infos;
    std::vector<PencilEvent> events;
};

TEST_F(LiveUSBHello, TheHelloConnectsAndAStrokeArrivesOnTheRoadWithoutAPipeline) {
    peer::USBPeer ipad(daemon);
    startRecording();
    ASSERT_TRUE(runUntil([&] { return reached("connected (iPad)"); }));
    auto handshaking = std::find(states.begin(), states.end(), "handshaking");
    EXPECT_LT(handshaking, std::find(states.begin(), states.end(), "connected (iPad)"));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].connectionSpeedBps, 480'000'000);
    EXPECT_EQ(devices[0].ipadSize, (platform::CGSize{1180, 820}));

    ASSERT_TRUE(ipad.waitForFrame(FrameType::hello));
    auto mac = USBTransport::macHello().encode();
    EXPECT_EQ(ipad.frames().front(), (peer::USBPeer::Frame{1, 0, Bytes(mac.begin(), mac.end())}));
    ASSERT_TRUE(runUntil([&] { return !infos.empty(); }));  // sent once the Mac's Hello arrived
    EXPECT_EQ(infos[0], peer::USBPeer::defaultDeviceInfo());

    ActiveAreaOverlay overlay;
    overlay.iPadRegion = {0, 0, 1, 1};
    overlay.displayRegion = {0, 0, 1, 1};
    onMain([&] { transport->sendActiveArea(overlay); });
    ASSERT_TRUE(ipad.waitForFrame(FrameType::activeArea));
    EXPECT_EQ(ipad.frames().back().payload, platform::encodeJSON(overlay));

    ASSERT_TRUE(ipad.sendStroke());
    const auto stroke = peer::USBPeer::strokeEvents({});
    ASSERT_TRUE(runUntil([&] { return events.size() >= stroke.size(); }));
    EXPECT_EQ(events, stroke);
}

TEST_F(LiveUSBHello, OnTheInputRoadEventsReachTheSessionOnItsQueueAndTheHelloConfirmsIt) {
    peer::USBPeer ipad(daemon);
    auto sessionQueue = platform::DispatchQueue::make("com.quillcast.mac.input-realtime");
    std::vector<std::shared_ptr<testing::RecordingUSBInputStream>> streams;  // main queue only
    startRecording([&] {
        transport->makeInputStream = [&](USBInputStream::Overflow overflow) {
            streams.push_back(std::make_shared<testing::RecordingUSBInputStream>(sessionQueue, overflow));
            return streams.back();
        };
    });
    ASSERT_TRUE(runUntil([&] { return reached("connected (iPad)"); }));
    std::shared_ptr<testing::RecordingUSBInputStream> session;
    onMain([&] { session = streams.back(); });
    ASSERT_TRUE(session->waitForCall("confirm"));

    const auto stroke = peer::USBPeer::strokeEvents({});
    ASSERT_TRUE(ipad.sendEvents({stroke.begin(), stroke.begin() + 4}));  // one frame of four records
    ASSERT_TRUE(ipad.sendEvents({stroke.begin() + 4, stroke.end()}));
    ASSERT_TRUE(session->waitForEvent(stroke.back()));
    // In stroke order; a move may have been replaced by a newer one of its frame while the session's
    // queue had not yet taken it, every other record arrives.
    auto samples = session->samples();
    std::vector<std::size_t> frameOf;
    std::size_t next = 0;
    for (const auto& sample : samples) {
        while (next < stroke.size() && !(stroke[next] == sample.event)) {
            EXPECT_EQ(stroke[next].type, EventType::move) << "record " << next << " was lost";
            ++next;
        }
        ASSERT_LT(next, stroke.size()) << "a sample out of stroke order";
        frameOf.push_back(next++ < 4 ? 0 : 1);
    }
    ASSERT_EQ(frameOf.front(), 0u);
    const auto second =
        static_cast<std::size_t>(std::find(frameOf.begin(), frameOf.end(), 1u) - frameOf.begin());
    ASSERT_LT(second, samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& first = samples[frameOf[i] == 0 ? 0 : second];
        EXPECT_EQ(samples[i].ip, std::nullopt);
        EXPECT_EQ(samples[i].time, first.time);  // one arrival per frame
        EXPECT_EQ(samples[i].arrivalUS, first.arrivalUS);
        ASSERT_TRUE(samples[i].arrivalUS);
        EXPECT_NEAR(samples[i].time, static_cast<double>(*samples[i].arrivalUS) / 1e6, 1e-6);
    }
    EXPECT_LT(samples[0].time, samples[second].time);
    EXPECT_TRUE(events.empty());  // nothing on the main road
    const auto calls = session->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 2),
              (Strings{"beginValidation", "confirm"}));
}

TEST_F(LiveUSBHello, ATransportReleasedByItsConnectedCallbackLeavesTheIOQueueSound) {
    peer::USBPeer ipad(daemon);
    auto sessionQueue = platform::DispatchQueue::make("com.quillcast.mac.input-realtime");
    std::shared_ptr<testing::RecordingUSBInputStream> session;
    startRecording([&] {
        transport->makeInputStream = [&](USBInputStream::Overflow overflow) {
            session = std::make_shared<testing::RecordingUSBInputStream>(sessionQueue, overflow);
            return session;
        };
        transport->onState = [this](const ConnectionState& state) {
            states.push_back(state.diagnosticDescription());
            if (state.isConnected()) transport.reset();  // the coordinator let go of it
        };
    });
    ASSERT_TRUE(runUntil([&] { return reached("connected (iPad)"); }));
    EXPECT_EQ(transport, nullptr);
    ipad.sendStroke();  // may find the channel closed
    ASSERT_TRUE(session->waitForCall("close"));
    EXPECT_TRUE(ipad.waitForClose());
}

TEST_F(LiveUSBHello, AnIPadThatClosesAtOnceIsADroppedConnectionThatIsDialledAgain) {
    peer::USBPeer ipad(daemon, {.closeOnConnect = true});
    startRecording();
    ASSERT_TRUE(runUntil([&] { return ipad.connectionCount() >= 2; }));  // redialled after the back-off
    EXPECT_FALSE(reached("connected (iPad)"));
    EXPECT_TRUE(reached("handshaking"));
    EXPECT_TRUE(devices.empty());
}

TEST_F(LiveUSBHello, ASilentIPadIsDialledAndAwaitedWithTheHelloTimeOutArmed) {
    peer::USBPeer ipad(daemon, {.greet = false});
    startRecording();
    ASSERT_TRUE(runUntil([&] { return reached("handshaking"); }));
    bool armed = false;
    onMain([&] { armed = transport->helloTimeoutTimer != nullptr; });
    EXPECT_TRUE(armed);
    ASSERT_TRUE(ipad.waitForConnection());  // the daemon hands the tunnel over after its answer
    ASSERT_TRUE(ipad.sendHello());          // late, but within the 5 s
    ASSERT_TRUE(runUntil([&] { return reached("connected (iPad)"); }));
}

}  // namespace
}  // namespace quillcast
