// The short-lived grant to post input events: granted while its expiry lies ahead on its clock, or,
// with no refresh pending, while the post-access check passes. In this form the grant is read, given
// for 11 s on a passing check and invalidated; its renewal, expiry timer and the asynchronous refresh
// build on it in place. Main
// thread only; the coordinator installs the four callbacks, each holding the coordinator weakly.
#pragma once

#include <cstdint>
#include <functional>

namespace quillcast {

class CursorAccessMonitor {
  public:
    // Checks access again and hands the answer to the completion.
    using Refresh = std::function<void(std::function<void(bool)> completion)>;

    CursorAccessMonitor(std::function<bool()> check, std::function<double()> clock, Refresh refresh);

    // With the grant run out and no refresh pending, asks the check: a refusal calls onDenied, a pass
    // grants 11 s (reported through onGrantChanged). True while the grant runs.
    bool isGranted();
    // The synchronous check and the clock, read without touching the grant.
    bool check() const { return check_ && check_(); }
    double now() const { return clock_ ? clock_() : 0; }
    // Granted by the current grant or, with no refresh pending, by the check; calls nothing.
    bool hasAccess() const { return grantExpiry > now() || (!refreshPending && check()); }

    static constexpr double grantDuration = 11.0;
    // No pending refresh, generation bumped, grant expiry 0 (reported through onGrantChanged).
    void invalidate();

    std::function<void(double expiry)> onGrantChanged;
    std::function<void()> onDenied;
    std::function<void()> onExpired;
    std::function<void()> onRenewed;

    double grantExpiry = 0;
    bool refreshPending = false;
    std::uint64_t generation = 0;

  private:
    std::function<bool()> check_;
    std::function<double()> clock_;
    Refresh refresh_;
};

}  // namespace quillcast
