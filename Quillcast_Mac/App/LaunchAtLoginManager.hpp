// Launch at login for the settings page: the login-item status as the platform reports it, the text
// of the last failure, and one register or unregister request at a time. The coordinator creates it
// on first use. Main queue only: every field changes there, and each request runs as a block on the
// main queue, the unregister result included. Own it by a shared_ptr; late results after its release
// do nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/ObservableObject.hpp"
#include "platform/Foundation/Published.hpp"
#include "platform/ServiceManagement/SMAppService.hpp"

namespace quillcast::platform {
class DispatchQueue;
}

namespace quillcast {

class LaunchAtLoginManager final : public platform::ObservableObject,
                                   public std::enable_shared_from_this<LaunchAtLoginManager> {
  public:
    static constexpr std::string_view failurePrefix = "Launch at login could not be changed: ";

    // Reads the service's status. REQUIRES: both present.
    LaunchAtLoginManager(std::shared_ptr<platform::SMAppService> service,
                         std::shared_ptr<platform::DispatchQueue> mainQueue);

    // Refreshed at creation and at the end of every request; the settings window may store a fresh
    // read of service() in it.
    platform::Published<platform::SMAppService::Status> status;
    // The failure of the last request: failurePrefix and the platform's description.
    platform::Published<std::optional<std::string>> errorMessage;
    platform::Published<bool> isChanging;

    const std::shared_ptr<platform::SMAppService>& service() const { return service_; }

    // Registers (true) or unregisters (false) the application as a login item. Ignored while a
    // request runs. Clears the error text now; the rest happens on the main queue.
    void setEnabled(bool enabled);

  private:
    void run(bool enabled, std::uint64_t request);
    void finish(std::uint64_t request, const std::optional<platform::SMAppServiceError>& error);

    std::shared_ptr<platform::SMAppService> service_;
    std::shared_ptr<platform::DispatchQueue> mainQueue_;
    // The running request's number; a result for another one is late and dropped.
    std::uint64_t request_ = 0;
    bool requestRunning_ = false;
};

}  // namespace quillcast
