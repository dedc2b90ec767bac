// The application object: its probe mode (a child process answering whether event access is granted,
// through its exit status only), the delegate, the runtime made lazily at the first build of the
// scene, and the scene: the menu-bar item (only with a coordinator) with its label and its menu, and
// the "Settings" and "About Quillcast" commands. On Linux the menu-bar item is a recorded status item:
// the menu is built and kept current, and nothing is shown. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Quillcast_Mac/MenuBar/MenuBarStatusItem.hpp"
#include "Quillcast_Mac/MenuBar/QuillcastMenuBarLabel.hpp"
#include "Quillcast_Mac/Shell/AppRuntime.hpp"
#include "Quillcast_Mac/Shell/QuillcastAppDelegate.hpp"
#include "platform/Foundation/Files.hpp"

namespace quillcast {

class QuillcastApp {
  public:
    static constexpr std::string_view inputMonitoringProbe = "--quillcast-input-monitoring-probe";
    static constexpr std::string_view accessibilityProbe = "--quillcast-accessibility-probe";

    struct EventAccessChecks {
        std::function<bool()> listen;  // CGPreflightListenEventAccess
        std::function<bool()> post;    // CGPreflightPostEventAccess
    };
    // The status the process exits with at once: for the first probe argument present (matched as a
    // whole argument, input monitoring first), 0 when its check passes, else 1. Nothing to run as the
    // application. Only the probe that answers is checked.
    static std::optional<int> probeExitStatus(std::span<const std::string> arguments,
                                              const EventAccessChecks& checks);

    // The answer to a command line that asks for something other than a run: the text and where it
    // goes, and the status the process exits with.
    struct CommandLineReply {
        std::string text;
        bool toStandardError = false;
        int status = 0;
    };
    // For the arguments after the program's name: "--help" or "-h", the usage with the environment
    // variables the application reads (status 0); "--version", the bundle's name, version and build
    // (status 0); any other argument, a usage error naming it (status 2, on standard error), also
    // beside the others. Nothing without arguments: the application runs. The probes come first.
    static std::optional<CommandLineReply> commandLineReply(std::span<const std::string> arguments,
                                                            const platform::BundleInfo& bundle);

    using RuntimeFactory = std::function<std::shared_ptr<AppRuntime>()>;
    QuillcastApp(std::shared_ptr<QuillcastAppDelegate> delegate, RuntimeFactory makeRuntime);

    const std::shared_ptr<QuillcastAppDelegate>& delegate() const { return delegate_; }
    // Made on first use.
    AppRuntime& runtime();

    struct Scene {
        bool hasMenuBarExtra = false;
        std::optional<QuillcastMenuBarLabel> label;     // only with a coordinator
        std::shared_ptr<MenuBarStatusItem> statusItem;  // the same one at every build
    };
    // Builds the scene (making the runtime the first time).
    Scene body();

    // The two commands.
    void settingsCommand() { delegate_->showSettings(); }
    void aboutCommand() { delegate_->showAbout(); }

    // What the menu's "Quit" runs: the application's normal termination. Set before the first build.
    std::function<void()> quit;

  private:
    std::shared_ptr<QuillcastAppDelegate> delegate_;
    RuntimeFactory makeRuntime_;
    std::shared_ptr<AppRuntime> runtime_;
    std::shared_ptr<MenuBarStatusItem> statusItem_;
};

}  // namespace quillcast
