// The short-lived grant to post input events. A passing synchronous check grants 11 s; once at most
// 1 s is left, the grant is renewed off the main thread (refresh) while it still runs, and a renewal
// that answers late lets the grant lapse first (onExpired), then restores it (onRenewed). Stale answers
// are told apart by generation, never by cancelling the refresh. Main thread only; the coordinator
// installs the four callbacks, each holding the coordinator weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/Dispatch/DispatchWorkItem.hpp"

namespace quillcast {

class CursorAccessMonitor : public std::enable_shared_from_this<CursorAccessMonitor> {
  public:
    // Checks access again and hands the answer to the completion, on the main queue.
    using Refresh = std::function<void(std::function<void(bool)> completion)>;

    static constexpr double grantDuration = 11.0;
    static constexpr double renewalLead = 1.0;  // renewal starts when at most this much is left
    static constexpr std::string_view refreshQueueLabel = "com.quillcast.cursor-access";

    // An empty refresh is liveRefresh.
    static std::shared_ptr<CursorAccessMonitor> make(std::function<bool()> check,
                                                     std::function<double()> clock, Refresh refresh);

    // With the grant run out: false while a refresh is pending (firing onExpired once the grant has
    // lapsed), else asks the check; a refusal calls onDenied, a pass grants 11 s from the clock right
    // after it. With the grant running and at most 1 s left, starts a renewal. True while the grant runs.
    bool isGranted();
    // Back to no grant: refreshAgain cleared, generation bumped, validUntil 0 (reported), expiry
    // cancelled. A refresh in flight stays pending; its answer is ignored.
    void invalidate();
    // Renews the grant (dropping it first when `drop`), or marks a renewal to follow the running one.
    // Nothing unless a grant was given and not dropped since, or a refresh of this generation runs.
    void requestRenewal(bool drop);

    // The application's refresh: the post-event preflight on the serial queue
    // "com.quillcast.cursor-access" (user-initiated, made on the refresh's first use and kept by it),
    // answered on the main queue.
    static Refresh liveRefresh();

    // The synchronous check and the clock, read without touching the grant.
    bool check() const { return check_ && check_(); }
    double now() const { return clock_ ? clock_() : 0; }
    // What start-up asks, giving no grant: the grant runs or, with no refresh pending, the check passes.
    bool hasAccess() const { return validUntil > now() || (!pending && check()); }

    std::function<void(double validUntil)> onGrantChanged;
    std::function<void()> onDenied;
    std::function<void()> onExpired;
    std::function<void()> onRenewed;

    bool refreshAgain = false;
    std::uint64_t generation = 0;
    double validUntil = 0;                 // clock seconds; 0 means no grant
    std::optional<std::uint64_t> pending;  // the generation of the refresh in flight
    bool hasExpiryItem() const { return expiry_ != nullptr; }

    struct Private {};
    CursorAccessMonitor(Private, std::function<bool()> check, std::function<double()> clock, Refresh refresh);

  private:
    void beginRefresh(double now);
    void checkExpiry();
    void expiryFired(std::uint64_t generation);
    void refreshFinished(bool granted, std::uint64_t generation, double startedAt);
    void setValidUntil(double value);

    std::function<bool()> check_;
    std::function<double()> clock_;
    Refresh refresh_;
    std::shared_ptr<platform::DispatchWorkItem> expiry_;
};

}  // namespace quillcast
