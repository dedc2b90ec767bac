#include "Quillcast_Mac/Input/LivePencilActivationResolver.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Quillcast_Mac/Input/ActiveDisplaySnapshot.hpp"
#include "Quillcast_Mac/Input/PencilActivationSystem.hpp"
#include "platform/AppKit/NSWorkspace.hpp"
#include "platform/CoreGraphics/CGDisplays.hpp"
#include "platform/Foundation/ProcessTable.hpp"
#include "platform/Foundation/Text.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

using platform::CGEventSourceStateID;
using platform::CGEventType;
using platform::CGPoint;
using platform::CGRect;
using platform::CGWindowLevelKey;
using platform::PropertyList;
using Records = PencilActivationRecords;
using Resolver = LivePencilActivationResolver;

namespace {

constexpr platform::CGEventFlags modifierMask = 0xFF0000;
constexpr std::size_t executablePathLimit = 4096;

// The window server's paths of the processes that own system surfaces.
constexpr std::string_view windowServerPaths[] = {
    "/System/Library/PrivateFrameworks/SkyLight.framework/Versions/A/Resources/WindowServer",
    "/System/Library/PrivateFrameworks/SkyLight.framework/Resources/WindowServer",
};
constexpr std::string_view dockPath = "/System/Library/CoreServices/Dock.app/Contents/MacOS/Dock";
constexpr std::string_view desktopOwnerPaths[] = {
    "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder",
    "/System/Library/CoreServices/WallpaperAgent.app/Contents/MacOS/WallpaperAgent",
};
constexpr std::string_view windowManagerPath =
    "/System/Library/CoreServices/WindowManager.app/Contents/MacOS/WindowManager";
constexpr std::string_view menuBarOwnerPaths[] = {
    "/System/Library/CoreServices/ControlCenter.app/Contents/MacOS/ControlCenter",
    "/System/Library/CoreServices/SystemUIServer.app/Contents/MacOS/SystemUIServer",
    "/System/Library/CoreServices/NotificationCenter.app/Contents/MacOS/NotificationCenter",
};

// The 13 event types whose HID-state counters make an input stamp, in stamp order.
constexpr CGEventType stampedTypes[] = {
    CGEventType::leftMouseDown,    CGEventType::leftMouseUp,       CGEventType::rightMouseDown,
    CGEventType::rightMouseUp,     CGEventType::otherMouseDown,    CGEventType::otherMouseUp,
    CGEventType::leftMouseDragged, CGEventType::rightMouseDragged, CGEventType::otherMouseDragged,
    CGEventType::scrollWheel,      CGEventType::keyDown,           CGEventType::keyUp,
    CGEventType::flagsChanged,
};

template <class Range>
bool containsText(const Range& range, std::string_view text) {
    return std::find(std::begin(range), std::end(range), text) != std::end(range);
}

template <class Range>
bool containsLevel(const Range& range, std::int64_t layer) {
    return std::find(std::begin(range), std::end(range), layer) != std::end(range);
}

// A row value as a number: an integer, a real, or a Boolean (0 or 1).
std::optional<double> numberAt(const Resolver::WindowRow& row, std::string_view key) {
    auto it = row.find(key);
    if (it == row.end()) return std::nullopt;
    if (auto b = it->second.boolean()) return *b ? 1.0 : 0.0;
    return it->second.number();
}

// An integral number strictly between lower and upper.
std::optional<std::int64_t> integralAt(const Resolver::WindowRow& row, std::string_view key, double lower,
                                       double upper) {
    auto n = numberAt(row, key);
    if (!n || !(std::floor(*n) == *n) || !(*n > lower) || !(*n < upper)) return std::nullopt;
    return static_cast<std::int64_t>(*n);
}

std::optional<std::int32_t> signed32At(const Resolver::WindowRow& row, std::string_view key) {
    auto n = integralAt(row, key, -2147483649.0, 2147483648.0);
    if (!n) return std::nullopt;
    return static_cast<std::int32_t>(*n);
}

bool sameDisplays(const std::vector<Records::Display>& a, const std::vector<Records::Display>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return x.id == y.id && x.bounds == y.bounds && x.rotation == y.rotation;
           });
}

bool isSubset(const std::set<std::uint32_t>& fresh, const std::set<std::uint32_t>& stored) {
    return std::includes(stored.begin(), stored.end(), fresh.begin(), fresh.end());
}

std::optional<Resolver::WindowRows> asRows(const std::optional<PropertyList>& list) {
    if (!list || !list->array()) return std::nullopt;
    Resolver::WindowRows rows;
    rows.reserve(list->array()->size());
    for (const PropertyList& value : *list->array()) {
        if (!value.dictionary()) return std::nullopt;
        rows.push_back(*value.dictionary());
    }
    return rows;
}

}  // namespace

// --- Levels -------------------------------------------------------------------------------------------

Resolver::Levels::Levels(LevelForKey levelForKey) : levelForKey_(std::move(levelForKey)) {
    QC_PRECONDITION(levelForKey_, "window levels need a level source");
}

std::shared_ptr<const Resolver::Levels> Resolver::Levels::system() {
    static const std::shared_ptr<const Levels> levels =
        std::make_shared<const Levels>([server = PencilActivationSystem::system().windowServer](
                                           CGWindowLevelKey key) { return server->windowLevelForKey(key); });
    return levels;
}

const std::array<std::int64_t, 3>& Resolver::Levels::menuBar() const {
    std::call_once(menuBarOnce_, [this] {
        menuBar_ = {level(CGWindowLevelKey::mainMenu), level(CGWindowLevelKey::status),
                    level(CGWindowLevelKey::popUpMenu)};
    });
    return menuBar_;
}

const std::array<std::int64_t, 2>& Resolver::Levels::desktop() const {
    std::call_once(desktopOnce_, [this] {
        desktop_ = {level(CGWindowLevelKey::desktop), level(CGWindowLevelKey::desktopIcon)};
    });
    return desktop_;
}

std::int64_t Resolver::Levels::dock() const {
    std::call_once(dockOnce_, [this] { dock_ = level(CGWindowLevelKey::dock); });
    return dock_;
}

std::int64_t Resolver::Levels::belowDesktop1() const {
    std::call_once(below1Once_, [this] { below1_ = level(CGWindowLevelKey::desktop) - 1; });
    return below1_;
}

std::int64_t Resolver::Levels::belowDesktop3() const {
    std::call_once(below3Once_, [this] { below3_ = level(CGWindowLevelKey::desktop) - 3; });
    return below3_;
}

// --- Row readers --------------------------------------------------------------------------------------

std::optional<std::uint32_t> Resolver::windowNumber(const WindowRow& row) {
    auto n = integralAt(row, platform::CGWindowKey::number, -1.0, 4294967296.0);
    if (!n) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

std::optional<std::int32_t> Resolver::windowOwnerPID(const WindowRow& row) {
    return signed32At(row, platform::CGWindowKey::ownerPID);
}

std::optional<std::int32_t> Resolver::windowLayer(const WindowRow& row) {
    return signed32At(row, platform::CGWindowKey::layer);
}

std::optional<double> Resolver::windowAlpha(const WindowRow& row) {
    return numberAt(row, platform::CGWindowKey::alpha);
}

bool Resolver::windowIsOnscreen(const WindowRow& row) {
    auto n = numberAt(row, platform::CGWindowKey::isOnscreen);
    return n && *n != 0;
}

std::optional<CGRect> Resolver::windowBounds(const WindowRow& row) {
    auto it = row.find(platform::CGWindowKey::bounds);
    if (it == row.end()) return std::nullopt;
    auto rect = platform::CGRectMakeWithDictionaryRepresentation(it->second);
    if (!rect || rect->isNull() || rect->isInfinite()) return std::nullopt;
    if (!std::isfinite(rect->minX()) || !std::isfinite(rect->minY()) || !std::isfinite(rect->maxX()) ||
        !std::isfinite(rect->maxY()))
        return std::nullopt;
    return rect;
}

// --- Resolution ---------------------------------------------------------------------------------------

Resolver::LivePencilActivationResolver(Environment environment, std::int32_t ownPID,
                                       std::shared_ptr<const Levels> levels)
    : environment_(std::move(environment)), ownPID_(ownPID), levels_(std::move(levels)) {
    const Environment& e = environment_;
    QC_PRECONDITION(e.windowNumberAt && e.windowRows && e.allWindowRows && e.executablePath &&
                        e.application && e.foreground && e.displays && e.canActivate && e.modifiersAreClear &&
                        e.inputStamp && levels_,
                    "the resolver needs its whole environment");
}

Records::TargetResolution Resolver::refuse(std::string_view reason) const {
    platform::diagnostic("Pencil activation refused: " + std::string(reason));
    return Records::TargetResolution::refused();
}

bool Resolver::modifiersAreClear() {
    return environment_.modifiersAreClear();
}

std::optional<Resolver::Hit> Resolver::hitWindow(CGPoint point) const {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return std::nullopt;
    const std::int64_t n = environment_.windowNumberAt(point);
    if (n < 1 || n > 4294967295) return std::nullopt;
    auto rows = environment_.windowRows(static_cast<std::uint32_t>(n));
    if (!rows || rows->size() != 1) return std::nullopt;
    const WindowRow& row = rows->front();
    auto number = numberAt(row, platform::CGWindowKey::number);
    if (!number || *number != static_cast<double>(n)) return std::nullopt;
    auto pid = windowOwnerPID(row);
    if (!pid || *pid <= 0) return std::nullopt;
    return Hit{static_cast<std::uint32_t>(n), *pid, row};
}

bool Resolver::isSystemSurface(const Hit& hit, CGPoint point) const {
    const Levels& levels = *levels_;
    auto layer = windowLayer(hit.row);
    if (!layer) return false;
    const std::int64_t l = *layer;
    const bool menuBar = containsLevel(levels.menuBar(), l);
    const bool desktop = containsLevel(levels.desktop(), l);
    const bool dock = l == levels.dock();
    const bool below1 = l == levels.belowDesktop1();
    const bool below3 = l == levels.belowDesktop3();
    if (!menuBar && !desktop && !dock && !below1 && !below3) return false;

    auto alpha = windowAlpha(hit.row);
    auto bounds = windowBounds(hit.row);
    if (!windowIsOnscreen(hit.row) || !alpha || !(*alpha > 0 && *alpha <= 1) || !bounds ||
        bounds->isEmpty() || !bounds->contains(point))
        return false;
    const auto displays = environment_.displays();
    auto display = std::find_if(displays.begin(), displays.end(),
                                [&](const Records::Display& d) { return d.bounds.contains(point); });
    if (display == displays.end()) return false;
    auto path = environment_.executablePath(hit.pid);
    if (!path) return false;

    const bool coversDisplay = *bounds == display->bounds;
    if (containsText(windowServerPaths, *path)) return menuBar || desktop || (below3 && coversDisplay);
    if (*path == dockPath) return dock || menuBar;
    if (containsText(desktopOwnerPaths, *path)) return desktop;
    if (*path == windowManagerPath) return desktop || (below1 && coversDisplay);
    if (containsText(menuBarOwnerPaths, *path)) return menuBar;
    return false;
}

std::optional<Records::Target> Resolver::targetCandidate(const Hit& hit, const Application& application,
                                                         CGPoint point) const {
    auto displays = environment_.displays();
    if (displays.empty() || displays.size() > maximumDisplays) return std::nullopt;
    if (std::none_of(displays.begin(), displays.end(),
                     [&](const Records::Display& d) { return d.bounds.contains(point); }))
        return std::nullopt;
    if (hit.pid != application.identity.pid || hit.pid == ownPID_) return std::nullopt;
    auto layer = windowLayer(hit.row);
    if (!layer || *layer != 0) return std::nullopt;
    auto alpha = windowAlpha(hit.row);
    if (!alpha || *alpha != 1.0) return std::nullopt;
    if (!windowIsOnscreen(hit.row)) return std::nullopt;
    auto bounds = windowBounds(hit.row);
    if (!bounds || bounds->isEmpty() || !bounds->contains(point)) return std::nullopt;
    if (!application.isStillEligible || !application.isStillEligible()) return std::nullopt;
    return Records::Target{hit.windowNumber, application.identity, *bounds, std::move(displays)};
}

Records::TargetResolution Resolver::resolveTarget(CGPoint point) {
    auto hit = hitWindow(point);
    if (!hit) return refuse(reasonHitIdentityUnavailable);
    if (isSystemSurface(*hit, point)) {
        if (environment_.windowNumberAt(point) == static_cast<std::int64_t>(hit->windowNumber))
            return Records::TargetResolution::deliverNow();
        return Records::TargetResolution::refused();  // the surface changed under the pencil: no line
    }
    auto application = environment_.application(hit->pid);
    if (!application || application->identity.pid != hit->pid) return refuse(reasonHitIdentityUnavailable);
    auto foreground = environment_.foreground();
    if (hit->pid == ownPID_) return Records::TargetResolution::deliverNow();
    if (!foreground) return refuse(reasonForegroundIdentityUnavailable);
    if (*foreground == application->identity) return Records::TargetResolution::deliverNow();
    auto target = targetCandidate(*hit, *application, point);
    if (!target) return refuse(reasonBackgroundWindowIneligible);
    if (!environment_.canActivate()) return refuse(reasonPermissionUnavailable);
    auto stamp = environment_.inputStamp();
    if (!stamp) return refuse(reasonInputNotReleased);
    return Records::TargetResolution::held({std::move(*target), *foreground, std::move(*stamp)});
}

std::optional<Records::TargetWindowSnapshot> Resolver::targetWindowSnapshot(const Records::Target& target) {
    auto rows = environment_.allWindowRows();
    if (!rows || rows->empty()) return std::nullopt;
    Records::TargetWindowSnapshot snapshot;
    snapshot.hasUniqueWindowFrame = true;
    bool found = false;
    const std::int64_t dock = levels_->dock();
    for (const WindowRow& row : *rows) {
        auto pid = windowOwnerPID(row);
        if (!pid) return std::nullopt;
        const bool onscreen = windowIsOnscreen(row);
        if (*pid != target.application.pid) {
            if (!onscreen || found) continue;  // hidden, or below the target
            auto number = windowNumber(row);
            auto layer = windowLayer(row);
            if (!number || *number == 0 || !layer) return std::nullopt;
            if (*layer < 0 || *layer >= dock) continue;
            auto bounds = windowBounds(row);
            if (!bounds) return std::nullopt;
            auto alpha = windowAlpha(row);
            if (alpha && !(*alpha > 0)) continue;  // a missing alpha counts as visible
            if (bounds->intersects(target.bounds)) {
                snapshot.crossPIDIntersectingAboveTargetIDs.insert(*number);
                if (*layer != 0) snapshot.hasCrossPIDElevatedBlockingAboveTarget = true;
            }
            continue;
        }
        auto number = windowNumber(row);
        auto bounds = windowBounds(row);
        if (!number || *number == 0 || !bounds) return std::nullopt;
        auto layer = windowLayer(row);
        const bool normalLayer = layer && *layer == 0;
        if (*number == target.windowID) {
            if (found || !onscreen || !(*bounds == target.bounds) || !normalLayer) return std::nullopt;
            snapshot.onscreenWindowIDs.insert(*number);
            found = true;
        } else if (onscreen) {
            snapshot.onscreenWindowIDs.insert(*number);
            snapshot.hasUniqueWindowFrame = false;
            if (!found) {
                snapshot.onscreenWindowIDsAboveTarget.insert(*number);
                if (!normalLayer || bounds->intersects(target.bounds))
                    snapshot.hasSamePIDBlockingAboveTarget = true;
            }
        } else if (*bounds == target.bounds) {
            snapshot.hasUniqueWindowFrame = false;
        }
    }
    if (!found) return std::nullopt;
    return snapshot;
}

Records::WindowVerdict Resolver::windowEvidence(const Records::Context& context,
                                                Records::WindowEvidence evidence) {
    using Verdict = Records::WindowVerdict;
    if (!environment_.canActivate()) return Verdict::mismatch;
    std::optional<Records::Target> candidate;
    if (auto hit = hitWindow(context.point))
        if (auto application = environment_.application(hit->pid))
            candidate = targetCandidate(*hit, *application, context.point);
    const Records::Target& target = context.target;
    if (!candidate || candidate->windowID != target.windowID ||
        !(candidate->application == target.application) || !(candidate->bounds == target.bounds) ||
        !sameDisplays(candidate->displays, target.displays))
        return Verdict::mismatch;
    auto stamp = environment_.inputStamp();
    if (!stamp || !(*stamp == context.input)) return Verdict::mismatch;
    auto foreground = environment_.foreground();
    if (!foreground) return Verdict::mismatch;
    Verdict verdict;
    if (*foreground == target.application)
        verdict = Verdict::targetFrontmost;
    else if (*foreground == context.originalForeground)
        verdict = Verdict::originalFrontmost;
    else
        return Verdict::mismatch;

    switch (evidence) {
        case Records::WindowEvidence::pointHit:
            return verdict;
        case Records::WindowEvidence::pointHitBusyRecheck: {
            const auto& stored = context.targetWindowSnapshot;
            if (!stored || stored->hasSamePIDBlockingAboveTarget ||
                stored->hasCrossPIDElevatedBlockingAboveTarget)
                return Verdict::mismatch;
            auto fresh = targetWindowSnapshot(target);
            if (!fresh || fresh->hasSamePIDBlockingAboveTarget ||
                fresh->hasCrossPIDElevatedBlockingAboveTarget)
                return Verdict::mismatch;
            if (!isSubset(fresh->onscreenWindowIDs, stored->onscreenWindowIDs) ||
                !isSubset(fresh->onscreenWindowIDsAboveTarget, stored->onscreenWindowIDsAboveTarget) ||
                !isSubset(fresh->crossPIDIntersectingAboveTargetIDs,
                          stored->crossPIDIntersectingAboveTargetIDs))
                return Verdict::mismatch;
            if (verdict == Verdict::targetFrontmost && !fresh->crossPIDIntersectingAboveTargetIDs.empty())
                return Verdict::mismatch;
            return verdict;
        }
        case Records::WindowEvidence::windowList: {
            if (!context.hadUniqueWindowFrame) return Verdict::mismatch;
            auto fresh = targetWindowSnapshot(target);
            if (!fresh || !fresh->hasUniqueWindowFrame) return Verdict::mismatch;
            return verdict;
        }
    }
    return Verdict::mismatch;
}

// --- Live environment ---------------------------------------------------------------------------------

std::optional<Records::ApplicationIdentity> Resolver::applicationIdentity(
    const platform::NSRunningApplication* application, const platform::ProcessTable& processes) {
    if (!application || application->isTerminated()) return std::nullopt;
    const std::int32_t pid = application->processIdentifier();
    if (pid <= 0) return std::nullopt;
    auto identity = Records::ApplicationIdentity::ofProcess(processes, pid);
    if (!identity) return std::nullopt;
    if (application->isTerminated() || application->processIdentifier() != pid) return std::nullopt;
    return identity;
}

Resolver::Environment Resolver::liveEnvironment(const PencilActivationSystem& system) {
    QC_PRECONDITION(system.windowServer && system.displays && system.workspace && system.processes,
                    "the live resolver needs the window server, displays, workspace and process table");
    const auto server = system.windowServer;
    const auto displays = system.displays;
    const auto workspace = system.workspace;
    const auto processes = system.processes;
    const auto flagsClear = [server] {
        return (server->flagsState(CGEventSourceStateID::hidSystemState) & modifierMask) == 0 &&
               (server->flagsState(CGEventSourceStateID::combinedSessionState) & modifierMask) == 0;
    };

    Environment e;
    e.windowNumberAt = [server, displays](CGPoint point) -> std::int64_t {
        const CGRect main = displays->bounds(displays->mainDisplayID());
        const double height = main.height();
        if (main.minX() != 0 || main.minY() != 0 || !std::isfinite(height) || !(height > 0)) return 0;
        return server->windowNumberAtPoint(CGPoint{point.x, height - point.y}, 0);
    };
    e.windowRows = [server](std::uint32_t window) {
        return asRows(server->copyWindowInfo(platform::CGWindowListOption::includingWindow, window));
    };
    e.allWindowRows = [server] {
        return asRows(server->copyWindowInfo(platform::CGWindowListOption::all, platform::kCGNullWindowID));
    };
    e.executablePath = [processes](std::int32_t pid) -> std::optional<std::string> {
        auto path = processes->executablePath(pid);
        if (!path) return std::nullopt;
        // The bytes before the first zero, of what fits a zero-filled 4096-byte buffer.
        if (path->size() >= executablePathLimit) return std::nullopt;
        std::string bytes = path->substr(0, std::strlen(path->c_str()));
        if (bytes.empty() || !platform::Text::isValidUTF8(bytes)) return std::nullopt;
        return bytes;
    };
    e.application = [workspace, processes](std::int32_t pid) -> std::optional<Application> {
        std::shared_ptr<platform::NSRunningApplication> running = workspace->runningApplication(pid);
        auto identity = applicationIdentity(running.get(), *processes);
        if (!identity) return std::nullopt;
        return Application{*identity, [running, identity = *identity, processes] {
                               return applicationIdentity(running.get(), *processes) == identity &&
                                      running->activationPolicy() ==
                                          platform::NSApplicationActivationPolicy::regular &&
                                      !running->isHidden();
                           }};
    };
    e.foreground = [workspace, processes] {
        return applicationIdentity(workspace->frontmostApplication().get(), *processes);
    };
    e.displays = [displays] {
        std::vector<Records::Display> list;
        const ActiveDisplaySnapshot snapshot = ActiveDisplaySnapshot::fromSystem(*displays);
        list.reserve(snapshot.displays().size());
        for (const ActiveDisplay& d : snapshot.displays()) list.push_back({d.id, d.bounds, d.rotation});
        return list;
    };
    e.canActivate = [server] { return server->preflightPostEventAccess(); };
    e.modifiersAreClear = flagsClear;
    e.inputStamp = [server, flagsClear]() -> std::optional<Records::InputStamp> {
        if (!flagsClear()) return std::nullopt;
        if (server->pressedMouseButtons() != 0) return std::nullopt;
        for (auto button :
             {platform::CGMouseButton::left, platform::CGMouseButton::right, platform::CGMouseButton::center})
            if (server->buttonState(CGEventSourceStateID::hidSystemState, button) ||
                server->buttonState(CGEventSourceStateID::combinedSessionState, button))
                return std::nullopt;
        Records::InputStamp stamp;
        stamp.counters.reserve(std::size(stampedTypes));
        for (CGEventType type : stampedTypes)
            stamp.counters.push_back(server->counterForEventType(CGEventSourceStateID::hidSystemState, type));
        return stamp;
    };
    return e;
}

}  // namespace quillcast
