// Local event monitors driven by tests: `dispatch` hands an event to the monitors as AppKit would and
// answers what reaches the window. Installation can be made to fail; installs and removals are counted.
// The key window is the one set here while it lives and is key. Main thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/AppKit/LocalEventMonitorList.hpp"
#include "platform/AppKit/NSEventMonitors.hpp"

namespace quillcast::platform {

class SimulatedEventMonitors final : public NSEventMonitors {
  public:
    static std::shared_ptr<SimulatedEventMonitors> make();

    // Every later addLocalMonitor answers nothing while set.
    void setInstallationFails(bool fails) { installationFails_ = fails; }
    // Held weakly.
    void setKeyWindow(const std::shared_ptr<NSWindow>& window) { keyWindow_ = window; }

    // Runs the event through the monitors installed when it arrives whose mask holds its kind, in
    // installation order, each seeing what the one before passed on; a monitor removed meanwhile is
    // skipped. Nothing when a handler swallowed it.
    std::optional<NSEvent> dispatch(const NSEvent& event);

    // Monitors installed and not removed.
    std::size_t monitorCount() const { return monitors_.count(); }
    // The mask of each installed monitor, in installation order.
    std::vector<NSEventMask> masks() const { return monitors_.masks(); }
    int installCount() const { return installCount_; }
    int removeCount() const { return removeCount_; }

    std::optional<Token> addLocalMonitor(NSEventMask mask, Handler handler) override;
    void removeMonitor(Token token) override;
    std::shared_ptr<NSWindow> keyWindow() const override;

  private:
    SimulatedEventMonitors() = default;

    LocalEventMonitorList monitors_;
    std::weak_ptr<NSWindow> keyWindow_;
    bool installationFails_ = false;
    int installCount_ = 0;
    int removeCount_ = 0;
};

}  // namespace quillcast::platform
