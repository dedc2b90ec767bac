// The path monitor of virtual-time tests: reports the path it was made with at start (when given one)
// and then whatever the test reports, as given (equal paths too). Not thread-safe: use it from the
// test thread, like the manual executor.
#pragma once

#include <memory>
#include <optional>

#include "platform/Network/NWPathMonitor.hpp"

namespace quillcast::platform {

class SimulatedPathMonitor final : public NWPathMonitor,
                                   public std::enable_shared_from_this<SimulatedPathMonitor> {
  public:
    explicit SimulatedPathMonitor(std::optional<NWPath> initial = std::nullopt) : path_(std::move(initial)) {}
    static std::shared_ptr<SimulatedPathMonitor> make(std::optional<NWPath> initial = std::nullopt) {
        return std::make_shared<SimulatedPathMonitor>(std::move(initial));
    }

    void setUpdateHandler(UpdateHandler handler) override { handler_ = std::move(handler); }
    void start(std::shared_ptr<DispatchQueue> queue) override;
    void cancel() override;
    std::optional<NWPath> currentPath() const override { return reported_; }

    // Test side. Posts a report of `path` to the monitor's queue; nothing before start or after cancel.
    void report(NWPath path);
    bool isStarted() const { return queue_ != nullptr; }
    bool isCancelled() const { return cancelled_; }
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

  private:
    void deliver(const NWPath& path);

    std::optional<NWPath> path_;
    std::optional<NWPath> reported_;
    std::shared_ptr<DispatchQueue> queue_;
    bool cancelled_ = false;
    UpdateHandler handler_;
};

}  // namespace quillcast::platform
