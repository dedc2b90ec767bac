// The running applications and which one is frontmost. An NSRunningApplication describes one run of
// one application and keeps answering after it ended (isTerminated). Linux runs no such applications:
// code runs against `SimulatedWorkspace`. Implementations are thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/AppKit/NSApplicationActivationPolicy.hpp"

namespace quillcast::platform {

class NSRunningApplication {
  public:
    virtual ~NSRunningApplication() = default;
    virtual std::int32_t processIdentifier() const = 0;
    virtual bool isTerminated() const = 0;
    virtual NSApplicationActivationPolicy activationPolicy() const = 0;
    virtual bool isHidden() const = 0;
    virtual std::optional<std::string> bundleIdentifier() const = 0;
};

class NSWorkspace {
  public:
    virtual ~NSWorkspace() = default;
    // NSRunningApplication runningApplicationWithProcessIdentifier:; null when no application runs
    // under that pid.
    virtual std::shared_ptr<NSRunningApplication> runningApplication(std::int32_t pid) const = 0;
    // null when no application is frontmost.
    virtual std::shared_ptr<NSRunningApplication> frontmostApplication() const = 0;
};

}  // namespace quillcast::platform
