// The tablet over Bluetooth end to end on the live executor: the transport's I/O thread, the input
// thread and the test thread as the main thread. The simulated radio and the iPad's side live on the
// transport's I/O queue (the only thread that touches them), so the radio's connection events, the
// iPad's sealed frames and the transport's GATT callbacks interleave with the input thread and the
// main thread as they do in the application. The iPad pairs from the device list, the user accepts the
// code, the mailbox is routed as the coordinator routes it, and the real pipeline and injector post.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "platform/CoreBluetooth/SimulatedRadio.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "platform/Log/Logger.hpp"
#include "tests/Quillcast_Mac/Transports/LiveMainQueue.hpp"
#include "tests/Quillcast_Mac/Transports/TabletPipelineRig.hpp"
#include "tests/peer/BluetoothPeer.hpp"
#include "tests/peer/BluetoothPeerHandshake.hpp"
#include "tests/peer/USBPeer.hpp"

namespace quillcast {
namespace {

using platform::CGEventType;

class BluetoothTabletLive : public ::testing::Test {
  protected:
    static inline const platform::UUID peripheral = platform::UUID::random();
    static inline const BluetoothDiscoveryKey ipadKey{BluetoothEndpoint::production, peripheral};

    ~BluetoothTabletLive() override {
        onMain([this] {
            if (transport) transport->stop();
            transport.reset();
        });
        onRadio([this] { releaseRadio(); });
        inputQueue->sync([] {});
        // Let what the stop published reach the main queue and finish.
        executor.runMainUntil(platform::DispatchTime::now() + 0.1);
    }

    void onMain(const std::function<void()>& work) { testing::runOnMain(executor, work); }
    // Runs the main queue until `holds` (read between runs, on this thread) or 10 s pass.
    bool runUntil(const std::function<bool()>& holds) { return testing::runMainUntil(executor, holds); }
    // The radio's and the iPad's thread.
    void onRadio(const std::function<void()>& work) { ioQueue->sync(work); }
    template <class Answer>
    auto fromRadio(Answer answer) {
        return ioQueue->syncResult(answer);
    }
    // Drops the test's hold on the iPad and the radio (on the radio's thread).
    void releaseRadio() {
        handshake.reset();  // its destructor clears the peer's hook
        ipad.reset();
        radio.reset();
    }

    // The transport over the radio, with the real pipeline attached and nothing paired; started on the
    // main queue.
    void start() {
        BluetoothTransport::Environment environment;
        environment.trustStore =
            std::make_shared<BluetoothTrustStore>(std::make_shared<MemoryBluetoothTrustPersistence>());
        environment.ioQueue = ioQueue;
        environment.makeCentral = radio->maker();
        environment.defaults = std::make_shared<platform::UserDefaults>();
        environment.random = std::make_shared<platform::SeededSecRandom>(11);
        transport = BluetoothTransport::make(std::move(environment));
        transport->onState = [this](const ConnectionState& state) { states.push_back(state); };
        transport->onDevicesChanged = [this](const std::vector<BluetoothDeviceSummary>& list) {
            listed = listed || std::any_of(list.begin(), list.end(),
                                           [](const BluetoothDeviceSummary& d) { return d.id == ipadKey; });
        };
        transport->onManualEvent = [this](const ManualAttempt&, const ManualConnectionEvent& event) {
            if (auto shown = event.as<ManualConnectionEvent::Prompt>()) prompt = shown->prompt;
        };
        rig.emplace(inputQueue, TransportKind::bluetooth, transport->eventReplayer());
        transport->attach(rig->pipeline);
        onRadio([this] {
            ipad = std::make_unique<BluetoothPeer>(radio, peripheral);
            handshake =
                std::make_unique<BluetoothPeerHandshake>(*ipad, radio, BluetoothPeerHandshake::Options{});
        });
        onMain([this] { transport->start(); });
    }

    // The user pairs the advertising iPad from the device list and accepts the code; the iPad says
    // Hello, the link readies, and the coordinator routes Bluetooth input to the input thread.
    void pairedAndRouted() {
        onRadio([this] { ipad->advertise("Studio iPad"); });
        ASSERT_TRUE(runUntil([&] { return listed; })) << "the iPad is in the device list";
        const ManualAttempt attempt{platform::UUID::random(), ipadKey, "Studio iPad",
                                    TransportKind::bluetooth};
        onMain([&] { transport->connectManually(attempt, ipadKey, std::nullopt); });
        ASSERT_TRUE(runUntil([&] { return prompt.has_value(); })) << "the code is shown";
        EXPECT_EQ(fromRadio([&] { return handshake->shownCode(); }), prompt->code);
        onMain([&] { transport->confirmPairing(prompt->attemptID); });
        ASSERT_TRUE(runUntil([&] { return fromRadio([&] { return handshake->trustSecret().has_value(); }); }))
            << "the iPad trusts this Mac";
        onRadio(
            [&] { ASSERT_TRUE(handshake->sendSecure(FrameType::hello, BluetoothPeerHandshake::hello(3))); });
        ASSERT_TRUE(runUntil([&] { return connected(); })) << "the link readies";
        onMain([&] {
            if (transport->realtimeInputMailbox->setEnabled(true)) transport->scheduleInputDrain();
        });
    }
    bool connected() const {
        return !states.empty() && states.back() == ConnectionState::connected("Studio iPad");
    }
    void sendStroke() {
        onRadio([&] { ASSERT_TRUE(handshake->sendSamples(peer::USBPeer::strokeEvents({}), 120)); });
    }
    // Paired, routed and drawing: the press is posted and the rest of the stroke is on its way.
    void midStroke() {
        start();
        pairedAndRouted();
        if (::testing::Test::HasFatalFailure()) return;
        sendStroke();
        ASSERT_TRUE(runUntil([&] { return rig->posted(CGEventType::leftMouseDown); }));
    }

    platform::LogCapture logCapture;
    platform::LiveExecutor executor;
    std::shared_ptr<platform::DispatchQueue> ioQueue = executor.makeQueue(
        std::string(BluetoothTransport::ioQueueLabel), platform::DispatchQoS::userInitiated);
    std::shared_ptr<platform::DispatchQueue> inputQueue =
        executor.makeQueue("com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive);
    // On the I/O queue only, once the transport runs.
    std::shared_ptr<platform::SimulatedRadio> radio = platform::SimulatedRadio::make(5, ioQueue);
    std::unique_ptr<BluetoothPeer> ipad;
    std::unique_ptr<BluetoothPeerHandshake> handshake;
    std::optional<testing::TabletPipelineRig> rig;
    std::shared_ptr<BluetoothTransport> transport;
    // Main thread.
    std::vector<ConnectionState> states;
    bool listed = false;
    std::optional<BluetoothPairingPrompt> prompt;
};

TEST_F(BluetoothTabletLive, AHoverAndAStrokeAt120HzArePostedAsPacedTabletEvents) {
    start();
    pairedAndRouted();
    if (HasFatalFailure()) return;
    sendStroke();
    ASSERT_TRUE(runUntil([&] { return rig->released(); }));
    inputQueue->sync([] {});
    rig->expectStroke();
    const std::vector<double> drags = rig->dragTimes();
    ASSERT_GE(drags.size(), 4u) << "the stroke's moves";
    for (std::size_t i = 1; i < drags.size(); ++i) EXPECT_GT(drags[i], drags[i - 1]) << i;
    const std::vector<int> acks = fromRadio([&] { return handshake->eventAcks(); });
    EXPECT_TRUE(std::any_of(acks.begin(), acks.end(), [](int count) { return count > 0; }))
        << "the frames were acknowledged";
}

// Stop from the main thread while the I/O thread is still taking frames and the input thread pacing
// them: once stop returns nothing more is posted, though the iPad goes on sending.
TEST_F(BluetoothTabletLive, NothingQueuedPlaysAfterAStopMidStroke) {
    midStroke();
    if (HasFatalFailure()) return;
    std::size_t posted = 0;
    onMain([&] {
        transport->stop();
        posted = rig->posts().size();
    });
    // The rest of the stroke would have been sent and played by now.
    executor.runMainUntil(platform::DispatchTime::now() + 0.5);
    onRadio([] {});
    inputQueue->sync([] {});
    EXPECT_EQ(rig->posts().size(), posted);
}

// The radio, its devices and the iPad go (on the radio's thread) while connection events and sealed
// frames are in flight: the transport takes no more input and stops cleanly.
TEST_F(BluetoothTabletLive, TheRadioGoesWhileItsDeliveriesAreUnderWay) {
    midStroke();
    if (HasFatalFailure()) return;
    onRadio([this] { releaseRadio(); });
    executor.runMainUntil(platform::DispatchTime::now() + 0.2);
    std::size_t posted = 0;
    onMain([&] {
        transport->stop();
        posted = rig->posts().size();
    });
    ASSERT_TRUE(runUntil([&] { return states.back() == ConnectionState::disconnected(); }));
    onRadio([] {});
    inputQueue->sync([] {});
    EXPECT_EQ(rig->posts().size(), posted);
}

}  // namespace
}  // namespace quillcast
