/*
 * Keeps a tally of activities: beginActivity() counts one and hands out its token, endActivity()
 * counts that token's end at most once. The list refers to tokens weakly, so one dropped without
 * being ended leaves the begun count ahead of the ended count while its reason disappears from
 * activeReasons(). One mutex guards both counts, the list and the ended_ flag inside the tokens.
 */
#include "platform/Foundation/ProcessActivity.hpp"

namespace quillcast::platform {

ProcessActivities& ProcessActivities::shared() {
    static ProcessActivities* activities = new ProcessActivities;  // never destroyed: used at exit
    return *activities;
}

std::shared_ptr<ProcessActivity> ProcessActivities::beginActivity(ProcessActivityOptions options,
                                                                  std::string reason) {
    auto activity = std::make_shared<ProcessActivity>(options, std::move(reason));
    std::lock_guard lock(mutex_);
    ++begun_;
    active_.push_back(activity);
    return activity;
}

void ProcessActivities::endActivity(const std::shared_ptr<ProcessActivity>& activity) {
    if (!activity) return;
    std::lock_guard lock(mutex_);
    if (activity->ended_) return;
    activity->ended_ = true;
    ++ended_;
    // Entries whose token has expired go too, so dropped tokens do not pile up in the list.
    std::erase_if(active_, [&](const auto& weak) {
        auto locked = weak.lock();
        return !locked || locked == activity;
    });
}

std::size_t ProcessActivities::begunCount() const {
    std::lock_guard lock(mutex_);
    return begun_;
}

std::size_t ProcessActivities::endedCount() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::vector<std::string> ProcessActivities::activeReasons() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> reasons;
    for (const auto& weak : active_)
        if (auto activity = weak.lock(); activity && !activity->ended_) reasons.push_back(activity->reason());
    return reasons;
}

}  // namespace quillcast::platform
