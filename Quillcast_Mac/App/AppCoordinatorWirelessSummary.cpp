// The wireless input summary: while a kind is routed, a 0.5 s repeating timer on the main queue keeps
// the pencil-test flag and the cursor grant current, and every tenth tick (5 s) logs the pipeline's
// wireless metrics for a Wi-Fi or Bluetooth route; leaving the route logs a final line and empties the
// metrics. Main thread only; the timer holds the coordinator weakly.
#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "platform/Log/Logger.hpp"

namespace quillcast {

void AppCoordinator::startWirelessSummary() {
    if (!realtime || !activeTransportKind.get()) return;
    if (inactiveReasons.empty() && !cursorAccess_->pending && !cursorAccess_->isGranted()) return;
    auto timer = platform::DispatchSourceTimer::make(platform::DispatchQueue::main());
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    const std::weak_ptr<platform::DispatchSourceTimer> weakTimer = timer;
    timer->setEventHandler([weak, weakTimer] {
        auto self = weak.lock();
        if (!self) {
            if (auto orphan = weakTimer.lock()) orphan->cancel();
            return;
        }
        if (self->wirelessSummaryTimer_ != weakTimer.lock()) return;  // a timer replaced meanwhile
        self->wirelessSummaryTick();
    });
    if (wirelessSummaryTimer_) wirelessSummaryTimer_->cancel();
    wirelessSummaryTimer_ = timer;
    wirelessSummaryTicks_ = 0;
    timer->schedule(wirelessSummaryInterval, wirelessSummaryInterval);
    timer->activate();
}

void AppCoordinator::wirelessSummaryTick() {
    const auto keep = shared_from_this();  // a refused grant stops input from inside this tick
    markPencilTestIfInputReceived();
    if (inactiveReasons.empty()) cursorAccess_->isGranted();  // drives renewal and expiry
    if (!wirelessSummaryTimer_) return;                       // input stopped meanwhile
    ++wirelessSummaryTicks_;
    if (wirelessSummaryTicks_ % wirelessSummaryTicksPerLine == 0) logWirelessSummary(false);
}

void AppCoordinator::stopWirelessSummary() {
    markPencilTestIfInputReceived();
    if (wirelessSummaryTimer_) {
        wirelessSummaryTimer_->cancel();
        wirelessSummaryTimer_.reset();
    }
    logWirelessSummary(true);
    onPipelineQueue([](InputPipeline& p) { p.metrics = WirelessInputMetrics{}; });
}

void AppCoordinator::logWirelessSummary(bool final) {
    const auto kind = activeTransportKind.get();
    if (kind != TransportKind::wifi && kind != TransportKind::bluetooth) return;
    const std::string family = *kind == TransportKind::wifi ? wifi_->family : std::string("na");
    std::optional<std::string> line;
    onPipelineQueue([&](InputPipeline& p) { line = p.metrics.report(*kind, family, final); });
    if (!line) return;
    static const platform::Logger logger("com.quillcast.mac", "transport");
    logger.osLog(platform::LogLevel::defaultLevel, "%{public}s", line->c_str());
}

}  // namespace quillcast
