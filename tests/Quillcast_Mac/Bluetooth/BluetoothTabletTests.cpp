// The tablet over Bluetooth end to end in virtual time: the simulated iPad pairs from the device list,
// the user accepts the code, the session readies, the coordinator's routing sends Bluetooth input
// through the realtime mailbox, and the real input pipeline and event injector post into a recording
// poster. A hover and a stroke made at 120 Hz (two samples per connection event) come out as paced
// tablet events; after stop nothing queued plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "Quillcast_Mac/Input/CGEventInjector.hpp"
#include "Quillcast_Mac/Input/InputPipeline.hpp"
#include "Quillcast_Mac/Input/LivePencilActivationScheduler.hpp"
#include "platform/CoreGraphics/RecordingCGEventPoster.hpp"
#include "platform/CoreGraphics/SimulatedWindowServer.hpp"
#include "platform/Foundation/SimulatedProcessTable.hpp"
#include "tests/Quillcast_Mac/Bluetooth/BluetoothSessionFixture.hpp"
#include "tests/Quillcast_Mac/Input/CGEventInjectorFixture.hpp"
#include "tests/peer/USBPeer.hpp"

namespace quillcast {
namespace {

using platform::CGEvent;
using platform::CGEventType;

// Posts into the recorder, noting the virtual time of each post.
class TimedPoster final : public platform::CGEventPosting {
  public:
    TimedPoster(std::shared_ptr<platform::CGEventPosting> next, const platform::DispatchClock& clock)
        : next_(std::move(next)), clock_(clock) {}
    void post(const CGEvent& event) override {
        note(1);
        next_->post(event);
    }
    void post(std::span<const CGEvent> events) override {
        note(events.size());
        next_->post(events);
    }
    std::vector<double> times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }

  private:
    void note(std::size_t count) {
        std::lock_guard lock(mutex_);
        times_.insert(times_.end(), count, clock_.uptime());
    }
    const std::shared_ptr<platform::CGEventPosting> next_;
    const platform::DispatchClock& clock_;
    mutable std::mutex mutex_;
    std::vector<double> times_;
};

struct BluetoothTablet : testing::BluetoothSessionFixture {
    static constexpr platform::CGDirectDisplayID displayID = 1;

    std::shared_ptr<platform::DispatchQueue> inputQueue =
        executor.makeQueue("com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive);
    std::shared_ptr<platform::SimulatedWindowServer> server = platform::SimulatedWindowServer::make();
    std::shared_ptr<platform::RecordingCGEventPoster> recorder =
        std::make_shared<platform::RecordingCGEventPoster>(
            std::make_shared<platform::SystemCGEventPoster>(server));
    std::shared_ptr<TimedPoster> poster = std::make_shared<TimedPoster>(recorder, executor.clock());
    std::shared_ptr<CGEventInjector> injector;
    std::shared_ptr<InputPipeline> pipeline;

    static InputPipelineSnapshot routedBluetooth() {
        InputPipelineSnapshot s;
        s.activeTransportKind = TransportKind::bluetooth;
        s.sessionActive = true;
        s.displaySnapshot = ActiveDisplaySnapshot(
            {ActiveDisplay{displayID, std::nullopt, {0, 0, 1200, 800}, true, 0}}, displayID);
        s.activeArea = ActiveArea::defaultFor(displayID);
        s.displayBounds = platform::CGRect{0, 0, 1200, 800};
        return s;
    }

    // The transport with the real pipeline and injector attached, started with nothing paired.
    void startWithPipeline() {
        keep({});
        build();
        transport->onState = [this](const ConnectionState& state) { states.push_back(state); };
        transport->onManualEvent = [this](const ManualAttempt& a, const ManualConnectionEvent& e) {
            manualEvents.emplace_back(a, e);
        };
        CGEventInjector::Environment env;
        env.windowServer = server;
        env.eventPoster = poster;
        env.processes = std::make_shared<platform::SimulatedProcessTable>();
        env.makeActivation = [this](PencilActivationCompatibility::Admission admission,
                                    PencilActivationCompatibility::StateChanged changed) {
            return PencilActivationCompatibility::make(
                {std::make_shared<injectortest::FakeResolver>(),
                 std::make_shared<injectortest::FakeRequester>(),
                 std::make_shared<LivePencilActivationScheduler>(),
                 std::make_shared<injectortest::FakeGuards>()},
                [this] { return executor.now(); }, 27, std::move(admission), std::move(changed));
        };
        env.now = [this] { return executor.now(); };
        env.processUptime = [this] { return executor.now(); };
        env.majorVersion = 27;
        injector = CGEventInjector::make(CGEventInjector::applicationDeviceID, std::move(env));
        injector->setInputQueue(inputQueue);
        pipeline = InputPipeline::make(inputQueue, injector, std::make_shared<RelativePointerMapper>(nullptr),
                                       std::make_shared<RelativePointerMapper>(nullptr), nullptr,
                                       transport->eventReplayer(), routedBluetooth(),
                                       [this] { return executor.now(); });
        if (auto replayer = transport->eventReplayer())
            replayer->setAcceptsContactPacing(pipeline->makeContactPacingCheck());
        inputQueue->sync([&] {
            pipeline->apply(routedBluetooth());
            pipeline->grantUntil = executor.now() + 3600;
        });
        transport->attach(pipeline);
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

    std::vector<CGEventType> types() const { return recorder->postedTypes(); }
};

TEST_F(BluetoothTablet, AHoverAndAStrokeAt120HzArePostedAsPacedTabletEvents) {
    startWithPipeline();
    pairedAndRouted();
    if (HasFatalFailure()) return;
    const auto samples = peer::USBPeer::strokeEvents({});
    ASSERT_TRUE(handshake->sendSamples(samples, 120));
    executor.advance(1);

    const std::vector<CGEventType> posted = types();
    const std::vector<double> times = poster->times();
    ASSERT_EQ(posted.size(), times.size());
    auto first = [&](CGEventType type) {
        return std::find(posted.begin(), posted.end(), type) - posted.begin();
    };
    const auto proximity = first(CGEventType::tabletProximity);
    const auto down = first(CGEventType::leftMouseDown);
    const auto up = first(CGEventType::leftMouseUp);
    ASSERT_LT(proximity, static_cast<std::ptrdiff_t>(posted.size()));
    ASSERT_LT(down, static_cast<std::ptrdiff_t>(posted.size()));
    ASSERT_LT(up, static_cast<std::ptrdiff_t>(posted.size()));
    EXPECT_LT(proximity, down);
    EXPECT_LT(down, up);
    std::vector<double> drags;
    for (auto i = down; i < up; ++i)
        if (posted[static_cast<std::size_t>(i)] == CGEventType::leftMouseDragged)
            drags.push_back(times[static_cast<std::size_t>(i)]);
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
    const std::size_t posted = recorder->posts().size();
    executor.advance(1);
    EXPECT_EQ(recorder->posts().size(), posted);
}

}  // namespace
}  // namespace quillcast
