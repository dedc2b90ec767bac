/*
 * Answers the event-access probes and builds the menu-bar scene. Each call of body takes the
 * lazily made runtime; without a coordinator the scene stays empty, otherwise it gets a fresh
 * label and the one status item kept across builds. The label and the menu's window commands reach
 * the delegate through weak pointers and do nothing once it is gone.
 */
#include "Quillcast_Mac/Shell/QuillcastApp.hpp"

#include <algorithm>

#include "platform/AppKit/GtkStatusItem.hpp"

namespace quillcast {

std::optional<int> QuillcastApp::probeExitStatus(std::span<const std::string> arguments,
                                                 const EventAccessChecks& checks) {
    auto has = [&](std::string_view probe) {
        return std::any_of(arguments.begin(), arguments.end(),
                           [&](const std::string& a) { return a == probe; });
    };
    // A check that was not supplied counts as denied: && binds tighter than ?:, so an empty
    // function gives 1 without being called.
    if (has(inputMonitoringProbe)) return checks.listen && checks.listen() ? 0 : 1;
    if (has(accessibilityProbe)) return checks.post && checks.post() ? 0 : 1;
    return std::nullopt;
}

QuillcastApp::QuillcastApp(std::shared_ptr<QuillcastAppDelegate> delegate, RuntimeFactory makeRuntime)
    : delegate_(std::move(delegate)), makeRuntime_(std::move(makeRuntime)) {}

AppRuntime& QuillcastApp::runtime() {
    // Without a factory the runtime has no coordinator, so body then yields the empty scene.
    if (!runtime_) runtime_ = makeRuntime_ ? makeRuntime_() : std::make_shared<AppRuntime>();
    return *runtime_;
}

QuillcastApp::Scene QuillcastApp::body() {
    Scene scene;
    const auto coordinator = runtime().coordinator;
    if (!coordinator) return scene;
    scene.hasMenuBarExtra = true;
    const std::weak_ptr<QuillcastAppDelegate> weakDelegate = delegate_;
    // Weak too, so a label copy that outlives the application object does not keep the coordinator
    // alive.
    const std::weak_ptr<AppCoordinator> weakCoordinator = coordinator;
    QuillcastMenuBarLabel label;
    label.defaults = coordinator->defaults();
    label.shouldPresentInitialSetup = !coordinator->didCompletePencilTest.get();
    label.onReady = [weakDelegate, weakCoordinator] {
        auto delegate = weakDelegate.lock();
        auto coordinator = weakCoordinator.lock();
        if (delegate && coordinator) delegate->attach(coordinator);
    };
    const auto showSettings = [weakDelegate] {
        if (auto delegate = weakDelegate.lock()) delegate->showSettings();
    };
    label.showSetup = showSettings;
    scene.label = std::move(label);
    // Later builds skip this block, so the menu keeps the copy of quit taken at the first one;
    // assigning quit afterwards does not reach it.
    if (!statusItem_) {
        MenuBarCommands commands;
        commands.showSettings = showSettings;
        commands.showAbout = [weakDelegate] {
            if (auto delegate = weakDelegate.lock()) delegate->showAbout();
        };
        commands.quit = quit;
        // The tray when GTK runs (the live app with a display); otherwise a recorded item.
        std::shared_ptr<platform::NSStatusItem> item = platform::GtkStatusItem::make();
        if (!item) item = std::make_shared<platform::RecordedStatusItem>();
        statusItem_ = MenuBarStatusItem::make(std::move(item), coordinator, coordinator->updateChecker(),
                                              std::move(commands), ColorScheme::light);
    }
    scene.statusItem = statusItem_;
    return scene;
}

}  // namespace quillcast
