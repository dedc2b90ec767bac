/*
 * Records and logs each opened link, then passes it to an optional launcher; one mutex guards the
 * record and the launcher.
 */
#include "platform/AppKit/WorkspaceOpener.hpp"

#include "platform/Log/Logger.hpp"

namespace quillcast::platform {

const std::shared_ptr<WorkspaceOpener>& WorkspaceOpener::shared() {
    static const auto opener = std::make_shared<WorkspaceOpener>();
    return opener;
}

bool WorkspaceOpener::open(const std::string& url) {
    std::function<void(const std::string&)> launcher;
    {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
        // The launcher is copied under the lock and called after its release, so it may itself
        // call opened or setLauncher without deadlocking.
        launcher = launcher_;
    }
    static const Logger log("com.quillcast.mac", "workspace");
    log.notice("open_url url=%s", url.c_str());
    if (launcher) launcher(url);
    return true;
}

void WorkspaceOpener::setLauncher(std::function<void(const std::string&)> launcher) {
    std::lock_guard lock(mutex_);
    launcher_ = std::move(launcher);
}

std::vector<std::string> WorkspaceOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

}  // namespace quillcast::platform
