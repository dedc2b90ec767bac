// A display list configured by tests: the displays, which one is main, and a switch that makes the
// list unreadable. It lists every configured display in the configured order, mirrored and inactive
// ones included, so callers' filters can be tested. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/CoreGraphics/CGDisplays.hpp"

namespace quillcast::platform {

class SimulatedDisplays final : public CGDisplays {
public:
    struct Display {
        CGDirectDisplayID id = kCGNullDirectDisplay;
        std::optional<std::string> uuid;
        CGRect bounds;
        bool isBuiltin = false;
        double rotation = 0;
        bool isActive = true;
        CGDirectDisplayID mirrors = kCGNullDirectDisplay;
    };

    SimulatedDisplays() = default;
    SimulatedDisplays(std::vector<Display> displays, CGDirectDisplayID mainDisplay);

    // The process's displays on Linux: none until configured.
    static std::shared_ptr<SimulatedDisplays> system();

    // Replaces the whole configuration.
    void configure(std::vector<Display> displays, CGDirectDisplayID mainDisplay);
    // When set, activeDisplayList() answers nothing.
    void setListFails(bool fails);
    // How many times the list was read, failed reads included.
    int listReads() const;

    CGDirectDisplayID mainDisplayID() const override;
    std::optional<std::vector<CGDirectDisplayID>> activeDisplayList() const override;
    CGDirectDisplayID mirrorsDisplay(CGDirectDisplayID display) const override;
    bool isActive(CGDirectDisplayID display) const override;
    std::optional<std::string> uuidString(CGDirectDisplayID display) const override;
    CGRect bounds(CGDirectDisplayID display) const override;
    bool isBuiltin(CGDirectDisplayID display) const override;
    double rotation(CGDirectDisplayID display) const override;

private:
    // REQUIRES: mutex_ held. The first configured display with that id, or null.
    const Display* find(CGDirectDisplayID display) const;

    mutable std::mutex mutex_;
    std::vector<Display> displays_;
    CGDirectDisplayID main_ = kCGNullDirectDisplay;
    bool listFails_ = false;
    mutable int listReads_ = 0;
};

}  // namespace quillcast::platform
