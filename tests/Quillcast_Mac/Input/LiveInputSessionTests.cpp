// The input road across real threads: a transport queue hands samples to the session on the pipeline's
// queue while the main thread validates, confirms, applies snapshots and sets the grant synchronously
// on that queue, and finally releases the pipeline with a coalescing timer still armed.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <type_traits>
#include <vector>

#include "Quillcast_Mac/Input/InputPipeline.hpp"
#include "Quillcast_Mac/Input/InputSession.hpp"
#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"

namespace quillcast {
namespace {

using platform::CGPoint;
using platform::DispatchQueue;

static_assert(std::is_convertible_v<std::shared_ptr<InputPipeline>, std::shared_ptr<BluetoothInputPipeline>>,
              "the Bluetooth transport attaches the pipeline itself");

// Counts what it is asked to post; touched on the pipeline's queue only.
class CountingInjector final : public EventInjector {
  public:
    float gamma() const override { return 1; }
    void setGamma(float) override {}
    bool pencilActivationCompatibilityEnabled() const override { return false; }
    void setPencilActivationCompatibilityEnabled(bool) override {}
    bool isTabletStrokeActive() const override { return false; }
    PencilButtonAction squeezeAction() const override { return PencilButtonAction::rightClick; }
    void setSqueezeAction(PencilButtonAction) override {}
    PencilButtonAction doubleTapAction() const override { return PencilButtonAction::toggleEraser; }
    void setDoubleTapAction(PencilButtonAction) override {}
    void setPencilResolver(PencilResolver) override {}
    void inject(const PencilEvent& event, CGPoint) override {
        if (event.timestampMs < lastStamp) ++outOfOrder;
        lastStamp = event.timestampMs;
        ++injected;
    }
    void enterProximity() override { ++proximity; }
    void exitProximity() override {}
    void endStroke() override {}
    void endStrokeMapped(const Remap&) override {}
    bool canPost() const override { return true; }
    void click() override {}
    void scroll(std::int32_t) override {}

    int injected = 0;
    int proximity = 0;
    int outOfOrder = 0;
    std::uint32_t lastStamp = 0;
};

InputPipelineSnapshot routed(TransportKind kind) {
    InputPipelineSnapshot s;
    s.activeTransportKind = kind;
    s.sessionActive = true;
    s.displaySnapshot =
        ActiveDisplaySnapshot({ActiveDisplay{1, std::nullopt, {0, 0, 1200, 800}, true, 0}}, 1);
    s.activeArea = ActiveArea::defaultFor(1);
    s.displayBounds = platform::CGRect{0, 0, 1200, 800};
    return s;
}

struct LiveInputSession : ::testing::Test {
    platform::LiveExecutor executor;
    std::shared_ptr<DispatchQueue> inputQueue =
        executor.makeQueue("com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive);
    std::shared_ptr<DispatchQueue> usbQueue =
        executor.makeQueue("com.quillcast.mac.usb-input", platform::DispatchQoS::userInteractive);
    std::shared_ptr<CountingInjector> injector = std::make_shared<CountingInjector>();
    std::shared_ptr<InputPipeline> pipeline =
        InputPipeline::make(inputQueue, injector, std::make_shared<RelativePointerMapper>(nullptr),
                            std::make_shared<RelativePointerMapper>(nullptr), nullptr, nullptr,
                            routed(TransportKind::wifi), [] { return platform::systemUptime(); });

    LiveInputSession() {
        inputQueue->sync([&] {
            pipeline->apply(routed(TransportKind::wifi));
            pipeline->grantUntil = platform::systemUptime() + 3600;
        });
    }
};

TEST_F(LiveInputSession, SamplesFromATransportQueueWhileTheMainThreadValidatesAndApplies) {
    auto session = InputSession::make(pipeline, TransportKind::wifi, nullptr);
    session->beginValidation();
    constexpr std::uint32_t total = 2000;
    std::atomic<std::uint32_t> sent{0};
    for (std::uint32_t i = 1; i <= total; ++i) {
        usbQueue->async([session, i, &sent] {
            const double now = platform::systemUptime();
            InputSession::Sample sample{PencilEvent(EventType::move, EventFlags::flag1 | EventFlags::flag8,
                                                    static_cast<float>(i % 100) / 100, 0.5f, 0, 1, 0, i),
                                        now, now - 0.001, std::nullopt};
            session->queue()->async([session, sample] { session->receive(sample); });
            sent.fetch_add(1);
        });
        if (i == 100) session->confirm();
        if (i % 500 == 0) {
            InputPipelineSnapshot s = routed(TransportKind::wifi);
            s.gamma = 1.0f + static_cast<float>(i) / 10000;
            inputQueue->sync([&] { pipeline->apply(s); });
        }
    }
    usbQueue->sync([] {});
    inputQueue->sync([] {});
    session->close();
    inputQueue->sync([&] {
        EXPECT_EQ(session->state(), InputSession::State::closed);
        EXPECT_GT(injector->injected, 0);
        EXPECT_EQ(injector->outOfOrder, 0);
        EXPECT_EQ(injector->proximity, 1);
        EXPECT_EQ(pipeline->metrics.received.count, static_cast<std::uint64_t>(injector->injected));
    });
    EXPECT_EQ(sent.load(), total);
}

TEST_F(LiveInputSession, ReleasingThePipelineWithATimerArmedIsSound) {
    inputQueue->sync([&] {
        pipeline->apply(routed(TransportKind::usb));
        pipeline->handle(
            PencilEvent(EventType::move, EventFlags::flag1 | EventFlags::flag8, 0.5f, 0.5f, 0, 1, 0, 1),
            TransportKind::usb);
        EXPECT_TRUE(pipeline->hasMoveTimer());
    });
    std::weak_ptr<InputPipeline> weak = pipeline;
    pipeline.reset();
    EXPECT_TRUE(weak.expired());
    inputQueue->asyncAfter(0.02, [] {});
    inputQueue->sync([] {});
}

}  // namespace
}  // namespace quillcast
