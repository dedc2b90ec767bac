// The running applications and which one is frontmost, and each screen's desktop picture. An
// NSRunningApplication describes one run of one application and keeps answering after it ended
// (isTerminated). Linux runs no such applications and reports no desktop picture: code runs against
// `SimulatedWorkspace`. Implementations are thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AppKit/NSApplicationActivationPolicy.hpp"
#include "platform/AppKit/NSScreen.hpp"
#include "platform/Foundation/URL.hpp"

namespace quillcast::platform {

class NSRunningApplication {
  public:
    virtual ~NSRunningApplication() = default;
    virtual std::int32_t processIdentifier() const = 0;
    virtual bool isTerminated() const = 0;
    virtual NSApplicationActivationPolicy activationPolicy() const = 0;
    virtual bool isHidden() const = 0;
    virtual std::optional<std::string> bundleIdentifier() const = 0;
    // The name the user sees for the application; nothing when the system has none.
    virtual std::optional<std::string> localizedName() const = 0;
};

class NSWorkspace {
  public:
    virtual ~NSWorkspace() = default;
    // NSRunningApplication runningApplicationWithProcessIdentifier:; null when no application runs
    // under that pid.
    virtual std::shared_ptr<NSRunningApplication> runningApplication(std::int32_t pid) const = 0;
    // null when no application is frontmost.
    virtual std::shared_ptr<NSRunningApplication> frontmostApplication() const = 0;
    // Every running application, in the system's order.
    virtual std::vector<std::shared_ptr<NSRunningApplication>> runningApplications() const = 0;
    // The file URL of the screen's desktop picture; nothing when the screen has none.
    virtual std::optional<URL> desktopImageURL(const NSScreen& screen) const = 0;
};

}  // namespace quillcast::platform
