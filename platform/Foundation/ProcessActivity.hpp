// Process activities: the system's notice that work under way (pointer input, say) must not be delayed
// by timer coalescing or app napping. On Linux nothing needs telling; the stand-in counts begins and
// ends and keeps each activity's options and reason, so tests can see that every activity begun is
// ended. Thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillcast::platform {

struct ProcessActivityOptions {
    bool userInitiatedAllowingIdleSystemSleep = false;
    bool latencyCritical = false;
    friend bool operator==(const ProcessActivityOptions&, const ProcessActivityOptions&) = default;
};

// The token of one activity. Ending is done through the ProcessActivities that began it.
class ProcessActivity {
  public:
    ProcessActivity(ProcessActivityOptions options, std::string reason)
        : options_(options), reason_(std::move(reason)) {}
    const ProcessActivityOptions& options() const { return options_; }
    const std::string& reason() const { return reason_; }

  private:
    friend class ProcessActivities;
    ProcessActivityOptions options_;
    std::string reason_;
    bool ended_ = false;
};

class ProcessActivities {
  public:
    // The process's own activities.
    static ProcessActivities& shared();

    std::shared_ptr<ProcessActivity> beginActivity(ProcessActivityOptions options, std::string reason);
    // Ends the activity; ending it again, or a null token, does nothing.
    void endActivity(const std::shared_ptr<ProcessActivity>& activity);

    std::size_t begunCount() const;
    std::size_t endedCount() const;
    // Reasons of the activities begun and not yet ended, oldest first.
    std::vector<std::string> activeReasons() const;

  private:
    mutable std::mutex mutex_;
    std::size_t begun_ = 0;
    std::size_t ended_ = 0;
    std::vector<std::weak_ptr<ProcessActivity>> active_;
};

}  // namespace quillcast::platform
