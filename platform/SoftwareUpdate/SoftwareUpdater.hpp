// The update framework's updater as its client drives it: start, user-started checks, the automatic
// check preference, and two observable properties. StandardUpdater is the framework's own;
// FakeSoftwareUpdater lets tests play the framework's part. Main queue only.
#pragma once

#include <functional>
#include <memory>

#include "platform/Foundation/Published.hpp"
#include "platform/Foundation/Subscription.hpp"
#include "platform/SoftwareUpdate/UpdaterDelegate.hpp"

namespace quillcast::platform {

class SoftwareUpdater {
  public:
    virtual ~SoftwareUpdater() = default;

    // Throws SoftwareUpdateError when the updater cannot run (configuration, key). A second call
    // does nothing.
    virtual void start() = 0;
    // A user-started check, shown by the framework's own interface. Nothing while a cycle runs.
    virtual void checkForUpdates() = 0;

    virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool value) = 0;
    virtual void setSendsSystemProfile(bool value) = 0;

    bool canCheckForUpdates() const { return canCheckForUpdates_.get(); }
    bool automaticallyChecksForUpdates() const { return automaticallyChecksForUpdates_.get(); }

    // `changed` runs now and after every write of the property; it reads the property itself.
    Subscription observeCanCheckForUpdates(std::function<void()> changed) {
        return canCheckForUpdates_.subscribe([changed = std::move(changed)](bool) { changed(); });
    }
    Subscription observeAutomaticallyChecksForUpdates(std::function<void()> changed) {
        return automaticallyChecksForUpdates_.subscribe([changed = std::move(changed)](bool) { changed(); });
    }

  protected:
    Published<bool> canCheckForUpdates_{false};
    Published<bool> automaticallyChecksForUpdates_{false};
};

using SoftwareUpdaterFactory = std::function<std::shared_ptr<SoftwareUpdater>(
    std::weak_ptr<UpdaterDelegate> delegate, std::weak_ptr<UserDriverDelegate> userDriverDelegate)>;

}  // namespace quillcast::platform
