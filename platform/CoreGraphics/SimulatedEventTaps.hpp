// The window server's event taps as tests drive them. A test delivers an event at a tap location; it
// goes through the valid, enabled taps there whose mask holds its type, head-inserted taps first, each
// callback running on the thread of the run loop that holds the tap's source; an active filter may
// swallow it. deliver() waits for each callback, so it answers pass or swallow. A tap whose source is in
// no run loop sees nothing (the event passes it). Tests can switch a tap off as the system does (time
// out, user input), and make tap or source creation fail. Thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/CoreGraphics/CGEventTap.hpp"

namespace quillcast::platform {

class SimulatedEventTaps final : public CGEventTaps, public std::enable_shared_from_this<SimulatedEventTaps> {
  public:
    struct Delivery {
        bool swallowed = false;
        CGEvent event;             // as the last active filter left it
        std::size_t tapsSeen = 0;  // callbacks that ran for it
    };

    static std::shared_ptr<SimulatedEventTaps> make();
    // The process's event stream on Linux, where nothing real arrives: taps made on it see only what
    // a caller delivers.
    static std::shared_ptr<SimulatedEventTaps> system();

    std::shared_ptr<CGEventTap> createTap(CGEventTapLocation location, CGEventTapPlacement placement,
                                          CGEventTapOptions options, CGEventMask mask,
                                          CGEventTapCallBack callback) override;
    std::shared_ptr<RunLoopSource> createRunLoopSource(const std::shared_ptr<CGEventTap>& tap) override;

    // Sends `event` through the taps at `location`. Waits while a tap's run loop is between runs; call
    // it from a thread other than the taps' own.
    Delivery deliver(CGEvent event, CGEventTapLocation location = CGEventTapLocation::session);
    // Switches the tap off and sends its callback the notice (tapDisabledByTimeout or
    // tapDisabledByUserInput), waiting for it as deliver() does. Nothing for an invalid tap.
    // REQUIRES: `notice` is one of the two notices; `tap` was made here.
    void disable(const std::shared_ptr<CGEventTap>& tap, CGEventType notice);

    void setTapCreationFails(bool fails);
    void setSourceCreationFails(bool fails);
    // Valid taps, in delivery order per location (head-inserted first).
    std::vector<std::shared_ptr<CGEventTap>> validTaps() const;
    std::size_t tapsCreated() const;

  private:
    class Tap;
    SimulatedEventTaps() = default;
    void forget(const Tap* tap);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Tap>> taps_;
    std::size_t created_ = 0;
    bool tapCreationFails_ = false;
    bool sourceCreationFails_ = false;
};

}  // namespace quillcast::platform
