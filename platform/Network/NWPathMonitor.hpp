// Watches the network paths of this host: after `start` it reports the current path once and then
// every path that differs from the last one reported. Two implementations: the live one (the
// interfaces of getifaddrs, refreshed on rtnetlink link and address events) and the simulated one that
// tests drive. Thread-safe; the update handler runs on the queue given to `start`. After `cancel`
// nothing more is reported and the handler is released.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Network/NWPath.hpp"

namespace quillcast::platform {

class NWPathMonitor {
  public:
    using UpdateHandler = std::function<void(const NWPath&)>;

    virtual ~NWPathMonitor() = default;

    // Replaces the handler. Set it before `start` to see the first report.
    virtual void setUpdateHandler(UpdateHandler handler) = 0;
    // Starts once (later calls are ignored); the first report follows on `queue`.
    virtual void start(std::shared_ptr<DispatchQueue> queue) = 0;
    // Final; a report already posted is dropped.
    virtual void cancel() = 0;
    // The last path reported; none before the first report.
    virtual std::optional<NWPath> currentPath() const = 0;
};

}  // namespace quillcast::platform
