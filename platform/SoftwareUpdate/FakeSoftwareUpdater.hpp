// The update framework played by a test: it records what its client asks (starts, checks, property
// writes), can fail its start, and hands the test the delegates it was made with, so every delegate
// question and notice can be driven directly, in virtual time. Main queue only.
#pragma once

#include <memory>
#include <optional>

#include "platform/SoftwareUpdate/SoftwareUpdater.hpp"

namespace quillcast::platform {

class FakeSoftwareUpdater final : public SoftwareUpdater {
  public:
    FakeSoftwareUpdater(std::weak_ptr<UpdaterDelegate> delegate,
                        std::weak_ptr<UserDriverDelegate> userDriverDelegate)
        : delegate_(std::move(delegate)), userDriverDelegate_(std::move(userDriverDelegate)) {}

    void start() override {
        ++startCount;
        if (startError) throw *startError;
        canCheckForUpdates_ = canCheckAfterStart;
    }
    void checkForUpdates() override { ++checkCount; }
    void setAutomaticallyChecksForUpdates(bool value) override {
        ++automaticallyChecksWrites;
        automaticallyChecksForUpdates_ = value;
    }
    void setAutomaticallyDownloadsUpdates(bool value) override { automaticallyDownloads = value; }
    void setSendsSystemProfile(bool value) override { sendsSystemProfile = value; }

    // The framework changing its own properties.
    void setCanCheck(bool value) { canCheckForUpdates_ = value; }
    void setAutomaticallyChecksFromFramework(bool value) { automaticallyChecksForUpdates_ = value; }

    std::shared_ptr<UpdaterDelegate> delegate() const { return delegate_.lock(); }
    std::shared_ptr<UserDriverDelegate> userDriverDelegate() const { return userDriverDelegate_.lock(); }

    std::optional<SoftwareUpdateError> startError;
    bool canCheckAfterStart = true;
    int startCount = 0;
    int checkCount = 0;
    int automaticallyChecksWrites = 0;
    std::optional<bool> automaticallyDownloads;
    std::optional<bool> sendsSystemProfile;

  private:
    std::weak_ptr<UpdaterDelegate> delegate_;
    std::weak_ptr<UserDriverDelegate> userDriverDelegate_;
};

}  // namespace quillcast::platform
