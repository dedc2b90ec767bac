/*
 * Keeps the grant as a deadline on the injected clock and moves that deadline forward in the
 * background. isGranted notices the end coming, beginRefresh arms an expiry item for the old
 * deadline and asks for a new answer, and refreshFinished extends, repeats or withdraws the grant.
 * These steps share validUntil, pending and generation. Callbacks run in the middle of them and
 * may change that state, so isGranted and refreshFinished read validUntil again before they
 * report.
 */
#include "Quillcast_Mac/App/CursorAccessMonitor.hpp"

#include <utility>

#include "platform/CoreGraphics/CGEventAccess.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"

namespace quillcast {

namespace {

// Calls a copy, so a callback that replaces itself or releases the monitor's owner stays sound.
template <class... A>
void notify(const std::function<void(A...)>& callback, A... arguments) {
    if (!callback) return;
    auto copy = callback;
    copy(arguments...);
}

}  // namespace

std::shared_ptr<CursorAccessMonitor> CursorAccessMonitor::make(std::function<bool()> check,
                                                               std::function<double()> clock,
                                                               Refresh refresh) {
    return std::make_shared<CursorAccessMonitor>(Private{}, std::move(check), std::move(clock),
                                                 std::move(refresh));
}

CursorAccessMonitor::CursorAccessMonitor(Private, std::function<bool()> check, std::function<double()> clock,
                                         Refresh refresh)
    : check_(std::move(check)), clock_(std::move(clock)), refresh_(std::move(refresh)) {
    if (!refresh_) refresh_ = liveRefresh();
}

CursorAccessMonitor::Refresh CursorAccessMonitor::liveRefresh() {
    // A shared slot rather than a plain pointer: beginRefresh calls a copy of refresh_, and the
    // queue made inside that copy must be found again by the next one.
    auto queue = std::make_shared<std::shared_ptr<platform::DispatchQueue>>();
    return [queue](std::function<void(bool)> completion) {
        if (!*queue)
            *queue = platform::DispatchQueue::make(std::string(refreshQueueLabel),
                                                   platform::DispatchQoS::userInitiated);
        auto main = platform::DispatchQueue::main();
        (*queue)->async([main, completion = std::move(completion)]() mutable {
            const bool granted = platform::CGPreflightPostEventAccess();
            main->async([completion = std::move(completion), granted] { completion(granted); });
        });
    };
}

void CursorAccessMonitor::setValidUntil(double value) {
    validUntil = value;
    notify(onGrantChanged, value);
}

bool CursorAccessMonitor::isGranted() {
    const auto keep = shared_from_this();
    const double start = now();
    if (start >= validUntil) {
        if (pending) {
            checkExpiry();
            return false;
        }
        if (!check()) {
            notify(onDenied);
            return false;
        }
        // Reads the clock again, since the check takes time: asked at 100 and answered at 100.5,
        // the grant ends at 111.5.
        setValidUntil(now() + grantDuration);
    } else if (!pending && validUntil - start <= renewalLead) {
        beginRefresh(start);
    }
    return validUntil > now();
}

void CursorAccessMonitor::invalidate() {
    const auto keep = shared_from_this();
    refreshAgain = false;
    ++generation;
    setValidUntil(0);
    // With the item gone checkExpiry does nothing, so a withdrawn grant is not also reported as
    // expired.
    if (expiry_) {
        expiry_->cancel();
        expiry_.reset();
    }
}

void CursorAccessMonitor::requestRenewal(bool drop) {
    const auto keep = shared_from_this();
    if (!(validUntil > 0 || pending == generation)) return;
    if (drop) setValidUntil(0);
    if (!pending) {
        beginRefresh(now());
    } else {
        refreshAgain = true;
    }
}

void CursorAccessMonitor::beginRefresh(double start) {
    const std::uint64_t gen = generation;
    // Set before the refresh is called, because refreshFinished discards an answer that finds no
    // matching pending, even one given during the call.
    pending = gen;
    const std::weak_ptr<CursorAccessMonitor> weak = weak_from_this();
    if (expiry_) expiry_->cancel();
    expiry_ = platform::DispatchWorkItem::make([weak, gen] {
        if (auto self = weak.lock()) self->expiryFired(gen);
    });
    // After a drop validUntil is 0, so the difference is negative and the item is queued without
    // delay.
    const double delay = validUntil - start;
    platform::DispatchQueue::main()->asyncAfter(platform::DispatchTime::now() + (delay > 0 ? delay : 0.0),
                                                expiry_);
    auto refresh = refresh_;
    refresh([weak, gen, start](bool granted) {
        if (auto self = weak.lock()) self->refreshFinished(granted, gen, start);
    });
}

void CursorAccessMonitor::checkExpiry() {
    if (!expiry_ || now() < validUntil) return;
    expiry_->cancel();
    // Cleared before the callback, so onExpired fires once per armed item, whether isGranted, the
    // item or the answer gets here first.
    expiry_.reset();
    notify(onExpired);
}

void CursorAccessMonitor::expiryFired(std::uint64_t gen) {
    if (gen != generation) return;
    const auto keep = shared_from_this();
    checkExpiry();
}

void CursorAccessMonitor::refreshFinished(bool granted, std::uint64_t gen, double startedAt) {
    if (!pending || *pending != gen) return;
    // Freed before the generation test: a stale answer is ignored but still makes room for the
    // next refresh.
    pending.reset();
    if (gen != generation) return;
    const auto keep = shared_from_this();
    const double answeredAt = now();
    const double previous = validUntil;
    checkExpiry();
    if (expiry_) {
        expiry_->cancel();
        expiry_.reset();
    }
    if (!granted) {
        invalidate();
        notify(onDenied);
        return;
    }
    if (refreshAgain) {
        refreshAgain = false;
        beginRefresh(now());
        return;
    }
    // Counts from the start of the refresh. Started at 110.2 against a deadline of 111, it gives
    // 121.2; an answer at 110.6 passes quietly, one at 113 also fires onRenewed.
    setValidUntil(startedAt + grantDuration);
    if (previous > answeredAt) return;
    if (validUntil > now()) notify(onRenewed);
}

}  // namespace quillcast
