// What the coordinator and the application delegate ask of the update checker: start it, tell it when
// its own interface shows or hides, and prepare an installation at quit. The update checker
// implements it; InertUpdateChecker is the form with no update service: it checks nothing and has no
// installation to prepare. Main thread only.
#pragma once

#include <functional>
#include <memory>

namespace quillcast {

class UpdateCheckerPort {
  public:
    virtual ~UpdateCheckerPort() = default;

    // Installed by the coordinator: stop input for an installation (true when it did), and start again
    // after a cancelled one.
    std::function<bool()> prepareForInstallation;
    std::function<void()> resumeAfterCancelledInstallation;
    // Installed by the application delegate: the updater's own interface became visible (or hid).
    std::function<void(bool visible)> onUserInterfaceChanged;

    virtual void start() = 0;
    // Before the application quits; true when an installation was prepared.
    virtual bool prepareInstallation() = 0;
};

class InertUpdateChecker final : public UpdateCheckerPort {
  public:
    void start() override { ++startCount; }
    bool prepareInstallation() override {
        ++prepareCount;
        return false;
    }

    int startCount = 0;
    int prepareCount = 0;
};

}  // namespace quillcast
