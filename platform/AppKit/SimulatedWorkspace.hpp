// Running applications configured by tests: launch one under a pid, change its policy or hidden state,
// terminate it, make one frontmost. Launching again under a used pid replaces the old run, which then
// reads as terminated. The list runs in pid order. Desktop pictures are set per display number; the
// process's workspace on Linux has none. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/AppKit/NSWorkspace.hpp"

namespace quillcast::platform {

class SimulatedRunningApplication final : public NSRunningApplication {
  public:
    SimulatedRunningApplication(std::int32_t pid, std::optional<std::string> bundleIdentifier,
                                NSApplicationActivationPolicy policy);

    void setTerminated(bool terminated);
    void setActivationPolicy(NSApplicationActivationPolicy policy);
    void setHidden(bool hidden);
    // What processIdentifier answers from now on (a run whose pid reads differently later).
    void setProcessIdentifier(std::int32_t pid);
    void setLocalizedName(std::optional<std::string> name);

    std::int32_t processIdentifier() const override;
    bool isTerminated() const override;
    NSApplicationActivationPolicy activationPolicy() const override;
    bool isHidden() const override;
    std::optional<std::string> bundleIdentifier() const override;
    std::optional<std::string> localizedName() const override;

  private:
    mutable std::mutex mutex_;
    std::int32_t pid_;
    std::optional<std::string> bundleIdentifier_;
    NSApplicationActivationPolicy policy_;
    bool terminated_ = false;
    bool hidden_ = false;
    std::optional<std::string> localizedName_;
};

class SimulatedWorkspace final : public NSWorkspace {
  public:
    static std::shared_ptr<SimulatedWorkspace> make();
    // The process's workspace on Linux: no applications until configured.
    static std::shared_ptr<SimulatedWorkspace> system();

    std::shared_ptr<SimulatedRunningApplication> launch(
        std::int32_t pid, std::optional<std::string> bundleIdentifier = {},
        NSApplicationActivationPolicy policy = NSApplicationActivationPolicy::regular);
    // The application ends: it reads as terminated, leaves the list, and is no longer frontmost.
    void terminate(std::int32_t pid);
    // Makes the application under `pid` frontmost; a pid with no application leaves none frontmost.
    void setFrontmost(std::optional<std::int32_t> pid);
    std::optional<std::int32_t> frontmostPID() const;
    // The desktop picture of the screen whose number is `display`; nothing removes it.
    void setDesktopImageURL(CGDirectDisplayID display, std::optional<URL> url);

    std::shared_ptr<NSRunningApplication> runningApplication(std::int32_t pid) const override;
    std::shared_ptr<NSRunningApplication> frontmostApplication() const override;
    std::vector<std::shared_ptr<NSRunningApplication>> runningApplications() const override;
    std::optional<URL> desktopImageURL(const NSScreen& screen) const override;

  private:
    SimulatedWorkspace() = default;

    mutable std::mutex mutex_;
    std::map<std::int32_t, std::shared_ptr<SimulatedRunningApplication>> applications_;
    std::shared_ptr<SimulatedRunningApplication> frontmost_;
    std::map<CGDirectDisplayID, URL> desktopImages_;
};

}  // namespace quillcast::platform
