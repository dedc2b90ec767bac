/*
 * Asks the system for input access, opens its settings panes, tests the accessibility grant in a
 * child process and restarts the application. The services it needs come from an Environment,
 * whose empty members withDefaults fills with live ones. The probe starts its child on the probe
 * queue and reports on the main queue. A relaunch starts the new process first and ends this one
 * only if that launch succeeded.
 */
#include "Quillcast_Mac/App/Permissions.hpp"

#include <unistd.h>

#include <climits>
#include <utility>

#include "Quillcast_Mac/Input/PreferencesKey.hpp"
#include "platform/AppKit/NSApplication.hpp"
#include "platform/CoreGraphics/CGEventAccess.hpp"
#include "platform/Log/Logger.hpp"

namespace quillcast::Permissions {

namespace {

constexpr std::string_view probeQueueLabel = "com.quillcast.mac.accessibility-probe";

std::optional<std::string> resolvedExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no terminator and cuts a long path silently, so a result that fills the buffer
    // may be incomplete and is rejected.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

void open(const Environment& environment, std::string_view url) {
    if (environment.workspace) environment.workspace->open(std::string(url));
}

}  // namespace

// Fills only the empty members, so a service the caller supplied is kept. The members are moved
// into the result, so use the returned object afterwards.
Environment Environment::withDefaults() && {
    if (!requestPostEventAccess) requestPostEventAccess = [] { return platform::CGRequestPostEventAccess(); };
    if (!requestListenEventAccess)
        requestListenEventAccess = [] { return platform::CGRequestListenEventAccess(); };
    if (!workspace) workspace = platform::WorkspaceOpener::shared();
    if (!launcher) launcher = platform::LiveProcessLauncher::shared();
    if (!alerts) alerts = platform::AlertPresenter::shared();
    if (!defaults) defaults = platform::UserDefaults::standard();
    if (!terminate) terminate = [] { platform::NSApplication::shared().terminate(); };
    if (!executablePath) executablePath = resolvedExecutablePath;
    if (!processIdentifier) processIdentifier = [] { return static_cast<std::int32_t>(::getpid()); };
    if (!probeQueue)
        probeQueue =
            platform::DispatchQueue::make(std::string(probeQueueLabel), platform::DispatchQoS::utility);
    return std::move(*this);
}

void requestAccessibility(const Environment& environment) {
    if (environment.requestPostEventAccess) environment.requestPostEventAccess();
}

void requestInputMonitoring(const Environment& environment) {
    if (environment.requestListenEventAccess) environment.requestListenEventAccess();
}

void openAccessibilitySettings(const Environment& environment) {
    open(environment, accessibilitySettingsURL);
}

void openInputMonitoringSettings(const Environment& environment) {
    open(environment, inputMonitoringSettingsURL);
}

void openBluetoothSettings(const Environment& environment) {
    open(environment, bluetoothSettingsURL);
}

std::string accessibilityPaneName(int majorVersion, int minorVersion) {
    // Checked before the plain 27 test, which would also match 27.3. Thus 27.2 gives "Device
    // Control and Data Access", while 27.3 and 28.0 give the name here.
    if (majorVersion > 27 || (majorVersion == 27 && minorVersion >= 3))
        return "System & App Protection Override";
    if (majorVersion == 27) return "Device Control and Data Access";
    return "Accessibility";
}

std::string accessibilitySettingsButtonTitle(int majorVersion, int minorVersion) {
    std::string title = "Open ";
    // Only the older title carries the word Settings: 26 gives "Open Accessibility Settings" and
    // 27.1 gives "Open Device Control and Data Access", each with an ellipsis.
    if (majorVersion < 27) return title.append("Accessibility Settings\u2026");
    return title.append(accessibilityPaneName(majorVersion, minorVersion)).append("\u2026");
}

std::string accessibilitySettingsButtonTitle(const platform::OperatingSystemVersion& version) {
    return accessibilitySettingsButtonTitle(version.majorVersion, version.minorVersion);
}

ProbeAnswer probeFinished(const platform::ProcessTermination& termination) {
    // A child that did not exit by itself gave no answer, so its status is not read.
    if (termination.reason != platform::ProcessTermination::Reason::exit) return ProbeAnswer::noAnswer;
    if (termination.status == 0) return ProbeAnswer::granted;
    if (termination.status == 1) return ProbeAnswer::denied;
    return ProbeAnswer::noAnswer;
}

void probeAccessibility(const std::string& executablePath, std::function<void(ProbeAnswer)> completion,
                        const Environment& environment) {
    auto main = platform::DispatchQueue::main();
    auto queue = environment.probeQueue ? environment.probeQueue : main;
    // Copied out, since environment is only a reference and the caller's object may be gone when
    // the block runs.
    auto launcher = environment.launcher;
    queue->async([main, queue, launcher, executablePath, completion = std::move(completion)] {
        auto answer = [main, completion](ProbeAnswer value) {
            main->async([completion, value] { completion(value); });
        };
        std::shared_ptr<platform::LaunchedProcess> child;
        try {
            if (!launcher) throw platform::ProcessLaunchError("no process launcher");
            child = launcher->launch(
                executablePath, {std::string(probeArgument)},
                [answer](platform::ProcessTermination termination) { answer(probeFinished(termination)); });
        } catch (const platform::ProcessLaunchError&) {
            answer(ProbeAnswer::noAnswer);
            // No child exists here, so the timer below must not be set: it would call through a
            // null pointer.
            return;
        }
        // The timer sends no answer itself; that is left to the termination callback. Capturing
        // child keeps the handle alive until the timer fires, and isRunning spares a child that
        // has finished.
        queue->asyncAfter(probeTimeout, [child] {
            if (child->isRunning()) child->kill();
        });
    });
}

void relaunch(const Environment& environment) {
    // defaults and processIdentifier are used without a check, so both must be set, as
    // withDefaults does.
    auto& defaults = *environment.defaults;
    // An unset value counts as not done. The flag is written before the launch so that the new
    // process can find it.
    if (!defaults.boolean(PreferencesKey::pencilTestDone).value_or(false))
        defaults.set(std::string(PreferencesKey::initialSetupPresented), platform::PropertyList(false));
    try {
        const auto path = environment.executablePath ? environment.executablePath() : std::nullopt;
        // Thrown so that a missing path is handled like a failed launch: log, alert, and stay
        // running.
        if (!path) throw platform::ProcessLaunchError("The application's executable could not be found.");
        if (!environment.launcher) throw platform::ProcessLaunchError("no process launcher");
        const RelaunchCommand command = RelaunchCommand::make(environment.processIdentifier(), *path);
        environment.launcher->launch(command.executableURL, command.arguments, nullptr);
    } catch (const platform::ProcessLaunchError& error) {
        std::string line = "relaunch failed: ";
        line.append(error.what());
        platform::diagnostic(line);
        if (environment.alerts)
            environment.alerts->runModal(
                {std::string(relaunchFailedMessage), std::string(relaunchFailedText), {"OK"}});
        return;
    }
    // Queued rather than called here, so a caller on the main queue finishes first.
    platform::DispatchQueue::main()->async([terminate = environment.terminate] {
        if (terminate) terminate();
    });
}

}  // namespace quillcast::Permissions
