// The update checker's view of the updater service: two hooks it installs, and three operations.
// UpdaterService is the live one; tests give the checker a fake. Main queue only.
#pragma once

#include <functional>
#include <optional>

#include "Quillcast_Mac/App/UpdateServiceEvent.hpp"

namespace quillcast {

class UpdateServicing {
  public:
    virtual ~UpdateServicing() = default;

    // Where events go; absent drops them.
    std::function<void(const UpdateServiceEvent&)> onEvent;
    // Stops input before an installation; true when done.
    std::function<bool()> prepareForInstallation;

    // Throws UpdatePolicyError or the framework's SoftwareUpdateError; a started service ignores it.
    // `automaticChecks`, when given, is handed to the framework; otherwise it keeps its own setting.
    virtual void start(std::optional<bool> automaticChecks) = 0;
    // A user-started check; nothing before a successful start.
    virtual void checkForUpdates() = 0;
    virtual void setAutomaticallyChecks(bool value) = 0;
};

}  // namespace quillcast
