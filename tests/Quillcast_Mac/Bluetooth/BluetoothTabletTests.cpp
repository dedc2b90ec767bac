// The tablet over Bluetooth end to end in virtual time: the simulated iPad pairs from the device list,
// the user accepts the code, the session readies, the coordinator's routing sends Bluetooth input
// through the realtime mailbox, and the real input pipeline and event injector post into a recording
// poster. A hover and a stroke made at 120 Hz (two samples per connection event) come out as paced
// tablet events; after stop nothing queued plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "tests/Quillcast_Mac/Bluetooth/BluetoothSessionFixture.hpp"
#include "tests/Quillcast_Mac/Transports/TabletPipelineRig.hpp"
#include "tests/peer/USBPeer.hpp"

namespace quillcast {
namespace {

struct BluetoothTablet : testing::BluetoothSessionFixture {
    std::unique_ptr<testing::TabletPipelineRig> rig;

    // The transport with the real pipeline and injector attached, started with nothing paired.
    void startWithPipeline() {
        keep({});
        build();
        transport->onState = [this](const ConnectionState& state) { states.push_back(state); };
        transport->onManualEvent = [this](const ManualAttempt& a, const ManualConnectionEvent& e) {
            manualEvents.emplace_back(a, e);
        };
        rig = std::make_unique<testing::TabletPipelineRig>(
            executor.makeQueue("com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive),
            TransportKind::bluetooth, transport->eventReplayer());
        transport->attach(rig->pipeline);
        transport->start();
        executor.advance(radio->stateReportDelay);
    }

    // Paired from the device list and ready; the coordinator then makes Bluetooth the active route.
    void pairedAndRouted() {
        pairFromTheDeviceList();
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_FALSE(states.empty());
        ASSERT_EQ(states.back(), ConnectionState::connected("Studio iPad"));
        if (transport->realtimeInputMailbox->setEnabled(true)) transport->scheduleInputDrain();
    }
};

TEST_F(BluetoothTablet, AHoverAndAStrokeAt120HzArePostedAsPacedTabletEvents) {
    startWithPipeline();
    pairedAndRouted();
    if (HasFatalFailure()) return;
    const auto samples = peer::USBPeer::strokeEvents({});
    ASSERT_TRUE(handshake->sendSamples(samples, 120));
    executor.advance(1);

    rig->expectStroke();
    const std::vector<double> drags = rig->dragTimes();
    ASSERT_GE(drags.size(), 4u) << "the stroke's moves";
    // Two samples arrive in each connection event; the replayer spreads them out instead of posting
    // both at the event's instant.
    for (std::size_t i = 1; i < drags.size(); ++i) EXPECT_GT(drags[i], drags[i - 1]) << i;
    const std::vector<int> acks = handshake->eventAcks();
    EXPECT_TRUE(std::any_of(acks.begin(), acks.end(), [](int count) { return count > 0; }))
        << "the frames were acknowledged";
}

TEST_F(BluetoothTablet, NothingQueuedPlaysAfterStop) {
    startWithPipeline();
    pairedAndRouted();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(handshake->sendSamples(peer::USBPeer::strokeEvents({}), 120));
    executor.advance(0.04);  // the first frames arrived; most of the stroke is still to play
    transport->stop();
    const std::size_t posted = rig->posts().size();
    executor.advance(1);
    EXPECT_EQ(rig->posts().size(), posted);
}

}  // namespace
}  // namespace quillcast
