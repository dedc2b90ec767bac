// Which command a pencil gesture means right now: the first matching scenario of the user's shortcuts
// for the frontmost application (a web scenario by a keyword in the focused browser window's title,
// otherwise an application scenario by bundle identifier), that scenario's binding for the gesture or
// the global one, and for alternate bindings which of the two chords is next. A value owned by the
// application shell, updated in place by each resolution; main thread only, never shared between
// threads. Window titles are never logged (nothing here logs).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Quillcast_Mac/Input/PencilCommand.hpp"
#include "Quillcast_Mac/Input/PencilGesture.hpp"
#include "Quillcast_Mac/Input/PencilShortcuts.hpp"

namespace quillcast {

namespace platform {
class Accessibility;
class NSRunningApplication;
class NSWorkspace;
class ProcessTable;
}  // namespace platform

class PencilShortcutResolver {
  public:
    // The frontmost running application, or null for none. Called on the main thread.
    using Frontmost = std::function<std::shared_ptr<platform::NSRunningApplication>()>;

    // How long each accessibility request may take before the application counts as unresponsive.
    static constexpr float messagingTimeout = 0.01f;

    // Bundle identifiers (lower case) of the applications whose window titles are matched against web
    // scenarios.
    static constexpr std::array<std::string_view, 19> browserBundleIDs{
        "com.apple.safari",
        "com.apple.safaritechnologypreview",
        "com.google.chrome",
        "com.google.chrome.beta",
        "com.google.chrome.canary",
        "com.google.chrome.dev",
        "org.chromium.chromium",
        "org.mozilla.firefox",
        "org.mozilla.firefoxdeveloperedition",
        "org.mozilla.nightly",
        "com.microsoft.edgemac",
        "com.microsoft.edgemac.beta",
        "company.thebrowser.browser",
        "company.thebrowser.dia",
        "com.brave.browser",
        "com.vivaldi.vivaldi",
        "com.operasoftware.opera",
        "com.kagi.kagimacos",
        "app.zen-browser.zen",
    };

    // The process's own: defaultFrontmost() and the process's accessibility server.
    PencilShortcutResolver();
    PencilShortcutResolver(Frontmost frontmost, std::shared_ptr<platform::Accessibility> accessibility);

    // The frontmost application of the process's workspace, or null when there is none or it is this
    // process itself.
    static std::shared_ptr<platform::NSRunningApplication> defaultFrontmost();
    // The same over a given workspace, judging "this process" by `processes`.
    static std::shared_ptr<platform::NSRunningApplication> defaultFrontmost(
        const platform::NSWorkspace& workspace, const platform::ProcessTable& processes);

    // True when a lower-cased bundle identifier is one of browserBundleIDs.
    static bool isBrowser(std::string_view lowerBundleID);

    // The command for `gesture` in the frontmost application. Without a frontmost application, or when
    // the frontmost application changed while resolving, the turn state is reset and the answer is
    // builtin disabled.
    PencilCommand resolve(PencilGesture gesture, const PencilShortcuts& shortcuts);
    // The matching step of resolve for the application `bundleID` (empty when it has none) running as
    // `pid`; updates the turn state.
    PencilCommand resolveForApplication(PencilGesture gesture, const PencilShortcuts& shortcuts,
                                        std::string_view bundleID, std::int32_t pid);
    // The title of the focused window of the application running as `pid`, asked through Accessibility
    // with messagingTimeout per request; nothing without a positive pid, without accessibility trust,
    // when a request fails or times out, or when there is no focused window or title.
    std::optional<std::string> focusedWindowTitle(std::int32_t pid) const;

    Frontmost frontmost;
    // The lower-cased bundle identifier of the previous resolution's application.
    std::optional<std::string> lastApp;
    // The id of the scenario the previous resolution matched; nothing when none matched.
    std::optional<std::string> lastScenario;
    // Gestures whose alternate binding sends its second chord next.
    std::set<PencilGesture> second;

  private:
    // Back to a fresh resolver: no application, no scenario, every alternation at its first chord.
    void reset();
    // The scenario `gesture` resolves through in application `lowerBundleID`, or null.
    const PencilScenario* match(const PencilShortcuts& shortcuts, std::string_view lowerBundleID,
                                std::int32_t pid) const;

    std::shared_ptr<platform::Accessibility> accessibility_;
};

}  // namespace quillcast
