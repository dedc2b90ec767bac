// The login-item service of the main application: whether the session starts the application at
// login, and the requests to start or stop doing so. `SMAppService::mainApp` is the live service
// (on Linux an XDG autostart entry, AutostartAppService); FakeAppService serves tests with scripted
// results. Implementations may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillcast::platform {

// A refused registration or unregistration. what() is the user-facing description; it names the
// failing file and the system's reason, never anything secret.
class SMAppServiceError : public std::runtime_error {
  public:
    enum class Kind {
        invalidExecutable,  // the application's own path is unknown or cannot be written in a login item
        writeFailed,        // the login item or its folder could not be written
        removeFailed,       // the login item could not be removed
        launchDenied,       // the platform or the user refused the request (fakes and other platforms)
    };

    SMAppServiceError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

class SMAppService {
  public:
    enum class Status {
        notRegistered,     // the application does not start at login
        enabled,           // it starts at login
        requiresApproval,  // registered, waiting for the user's approval in the system's settings
        notFound,          // the platform cannot find the application's login item
    };
    // Nothing on success.
    using UnregisterCompletion = std::function<void(std::optional<SMAppServiceError>)>;

    virtual ~SMAppService() = default;

    // The main application's live service.
    static std::shared_ptr<SMAppService> mainApp();

    // Reads the platform's current status; nothing is cached.
    virtual Status status() const = 0;
    // Registers the application as a login item. Throws SMAppServiceError; the platform state is then
    // as it was.
    virtual void registerService() = 0;
    // Unregisters it, then calls `completion` once, on any thread (possibly before this returns), with
    // the error when it failed.
    virtual void unregister(UnregisterCompletion completion) = 0;
};

std::string_view statusName(SMAppService::Status status);

}  // namespace quillcast::platform
