// The live path monitor: the interfaces that are up and running (getifaddrs), re-read whenever the
// kernel announces a link or address change on an rtnetlink socket, and reported when the path they
// make differs from the last one reported. The socket waits on the shared socket reactor; reading and
// reporting run on the monitor's queue. Without a netlink socket (refused by the system) the first
// report is the only one. Thread-safe; the owner's queue may go away at any time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Network/NWPathMonitor.hpp"

namespace quillcast::platform {

class LivePathMonitor final : public NWPathMonitor, public std::enable_shared_from_this<LivePathMonitor> {
  public:
    static std::shared_ptr<LivePathMonitor> make();
    LivePathMonitor() = default;
    ~LivePathMonitor() override;
    LivePathMonitor(const LivePathMonitor&) = delete;
    LivePathMonitor& operator=(const LivePathMonitor&) = delete;

    void setUpdateHandler(UpdateHandler handler) override;
    void start(std::shared_ptr<DispatchQueue> queue) override;
    void cancel() override;
    std::optional<NWPath> currentPath() const override;

    // This host's path now: every interface that is up and running, by index (loopback included);
    // satisfied when one of them is not loopback and holds an IPv4 or IPv6 address.
    static NWPath readPath();

  private:
    class Wake;
    void closeSocketLocked();
    void drain();
    void refresh();

    mutable std::mutex mutex_;
    std::shared_ptr<DispatchQueue> queue_;
    UpdateHandler handler_;
    bool started_ = false;
    bool cancelled_ = false;
    int fd_ = -1;
    std::uint64_t reactorID_ = 0;
    std::shared_ptr<Wake> wake_;
    std::optional<NWPath> reported_;
};

}  // namespace quillcast::platform
