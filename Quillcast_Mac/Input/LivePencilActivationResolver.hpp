// The live PencilActivationResolving: which window and application lie under a pencil-down, whether
// that application may be brought forward, what the window list looked like around the window, and
// whether all of that still holds. Every contact with the system goes through `Environment`, so the
// rules run against fakes as well; liveEnvironment() binds it to the window server, the workspace, the
// displays and the process table. No state between calls; main thread (the core's).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillcast_Mac/Input/PencilActivationResolving.hpp"
#include "platform/CoreGraphics/CGWindowServer.hpp"
#include "platform/Foundation/PropertyList.hpp"

namespace quillcast {

namespace platform {
class NSRunningApplication;
class ProcessTable;
}  // namespace platform

struct PencilActivationSystem;

class LivePencilActivationResolver final : public PencilActivationResolving {
  public:
    // A window-list row: text keys to untyped values.
    using WindowRow = platform::PropertyList::Dictionary;
    using WindowRows = std::vector<WindowRow>;

    struct Application {
        Records::ApplicationIdentity identity;
        // Re-reads the live application: the same run, a regular activation policy, not hidden.
        std::function<bool()> isStillEligible;
    };

    // Ten closures; "main" ones are called on the main thread only.
    struct Environment {
        std::function<std::int64_t(platform::CGPoint)> windowNumberAt;  // main; 0 when none
        std::function<std::optional<WindowRows>(std::uint32_t)> windowRows;
        std::function<std::optional<WindowRows>()> allWindowRows;                // front to back
        std::function<std::optional<std::string>(std::int32_t)> executablePath;  // main
        std::function<std::optional<Application>(std::int32_t)> application;     // main
        std::function<std::optional<Records::ApplicationIdentity>()> foreground;
        std::function<std::vector<Records::Display>()> displays;
        std::function<bool()> canActivate;
        std::function<bool()> modifiersAreClear;
        std::function<std::optional<Records::InputStamp>()> inputStamp;  // main
    };

    // The system window levels the rules compare layers with, asked for once each on first use (safe
    // under concurrent first use). Levels are 64-bit so that the levels below the desktop cannot
    // overflow at the bottom of the 32-bit range.
    class Levels {
      public:
        using LevelForKey = std::function<std::int32_t(platform::CGWindowLevelKey)>;
        explicit Levels(LevelForKey levelForKey);
        // Over the process's window server, shared by every live resolver.
        static std::shared_ptr<const Levels> system();

        const std::array<std::int64_t, 3>& menuBar() const;  // main menu, status, pop-up menu
        const std::array<std::int64_t, 2>& desktop() const;  // desktop, desktop icon
        std::int64_t dock() const;
        std::int64_t belowDesktop1() const;  // desktop - 1
        std::int64_t belowDesktop3() const;  // desktop - 3

      private:
        std::int64_t level(platform::CGWindowLevelKey key) const { return levelForKey_(key); }
        LevelForKey levelForKey_;
        mutable std::once_flag menuBarOnce_, desktopOnce_, dockOnce_, below1Once_, below3Once_;
        mutable std::array<std::int64_t, 3> menuBar_{};
        mutable std::array<std::int64_t, 2> desktop_{};
        mutable std::int64_t dock_ = 0, below1_ = 0, below3_ = 0;
    };

    // The window under a point: its number, owner and row.
    struct Hit {
        std::uint32_t windowNumber = 0;
        std::int32_t pid = 0;
        WindowRow row;
    };

    static constexpr std::size_t maximumDisplays = 16;
    static constexpr std::string_view reasonHitIdentityUnavailable = "hitIdentityUnavailable";
    static constexpr std::string_view reasonForegroundIdentityUnavailable = "foregroundIdentityUnavailable";
    static constexpr std::string_view reasonBackgroundWindowIneligible = "backgroundWindowIneligible";
    static constexpr std::string_view reasonPermissionUnavailable = "permissionUnavailable";
    static constexpr std::string_view reasonInputNotReleased = "inputNotReleased";

    // `ownPID` is this process's; REQUIRES: every closure and `levels` present.
    LivePencilActivationResolver(Environment environment, std::int32_t ownPID,
                                 std::shared_ptr<const Levels> levels = Levels::system());

    // The environment over the system's window server, workspace, displays and process table.
    static Environment liveEnvironment(const PencilActivationSystem& system);
    // One run of a running application: nothing when there is none, it has ended, its pid is not
    // positive, the process table does not know the pid's start, or it changed meanwhile.
    static std::optional<Records::ApplicationIdentity> applicationIdentity(
        const platform::NSRunningApplication* application, const platform::ProcessTable& processes);

    // Row readers: nothing (false for on-screen) when the key is absent or its value not accepted. A
    // Boolean reads as the number 0 or 1.
    static std::optional<std::uint32_t> windowNumber(const WindowRow& row);
    static std::optional<std::int32_t> windowOwnerPID(const WindowRow& row);
    static std::optional<std::int32_t> windowLayer(const WindowRow& row);
    static std::optional<double> windowAlpha(const WindowRow& row);
    static bool windowIsOnscreen(const WindowRow& row);
    static std::optional<platform::CGRect> windowBounds(const WindowRow& row);

    bool modifiersAreClear() override;
    Records::TargetResolution resolveTarget(platform::CGPoint point) override;
    std::optional<Records::TargetWindowSnapshot> targetWindowSnapshot(const Records::Target& target) override;
    Records::WindowVerdict windowEvidence(const Records::Context& context,
                                          Records::WindowEvidence evidence) override;

    std::optional<Hit> hitWindow(platform::CGPoint point) const;
    bool isSystemSurface(const Hit& hit, platform::CGPoint point) const;
    std::optional<Records::Target> targetCandidate(const Hit& hit, const Application& application,
                                                   platform::CGPoint point) const;

  private:
    Records::TargetResolution refuse(std::string_view reason) const;

    Environment environment_;
    std::int32_t ownPID_;
    std::shared_ptr<const Levels> levels_;
};

}  // namespace quillcast
