// Entry point of the menu-bar application. On Linux it runs with live backends (the usbmux daemon's
// socket, real queues and clocks) and simulated system parts, with one simulated 1920 x 1080 display;
// instead of a menu-bar item it prints a line per change of the coordinator's state, and in place of the
// Mac's cursor and a drawing program it prints every event it posts and draws the pencil's strokes into
// the SVG file named by QUILLCAST_STROKE_SVG (none when unset). The menu's "Quit", the session bus's
// end and SIGINT, SIGTERM and SIGHUP, at any moment from the start, take the application's termination
// path (input and transports stopped once) and the process exits with status 0.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Quillcast_Mac/App/EventTranscript.hpp"
#include "Quillcast_Mac/App/StateTranscript.hpp"
#include "Quillcast_Mac/App/TerminationSignals.hpp"
#include "Quillcast_Mac/DesktopUI/LiveSettingsWindow.hpp"
#include "Quillcast_Mac/Shell/AppRuntime.hpp"
#include "Quillcast_Mac/Shell/QuillcastApp.hpp"
#include "platform/AppKit/GtkAboutPanel.hpp"
#include "platform/AppKit/GtkSession.hpp"
#include "platform/AppKit/NSApplication.hpp"
#include "platform/AppKit/WorkspaceOpener.hpp"
#include "platform/CoreGraphics/CGEventAccess.hpp"
#include "platform/CoreGraphics/SimulatedDisplays.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "platform/Network/BonjourBackend.hpp"

namespace {

using namespace quillcast;

// The main thread's loop: the executor's own, or GLib's once GtkSession has started.
struct MainLoop {
    std::function<void()> run;
    std::function<void()> stop;
};

MainLoop dispatchMainLoop(platform::LiveExecutor& executor) {
    return {[&executor] { executor.runMain(); }, [&executor] { executor.stopMain(); }};
}

// The Mac's displays: one built-in 1920 x 1080 main display, unless some are configured already.
void configureDisplays() {
    const auto displays = platform::SimulatedDisplays::system();
    const auto listed = displays->activeDisplayList();
    if (listed && !listed->empty()) return;
    platform::SimulatedDisplays::Display main;
    main.id = 1;
    main.uuid = "5A1E0C3D-7B52-4F1A-9C1E-2D3B4A5C6D7E";
    main.bounds = {{0, 0}, {1920, 1080}};
    main.isBuiltin = true;
    displays->configure({main}, main.id);
}

// The size of the main display, which the pencil maps to.
platform::CGSize mainDisplaySize() {
    const auto displays = platform::SimulatedDisplays::system();
    return displays->bounds(displays->mainDisplayID()).size;
}

std::optional<std::string> strokeDrawingPath() {
    const char* path = std::getenv("QUILLCAST_STROKE_SVG");
    if (!path || !*path) return std::nullopt;
    return std::string(path);
}

void printLine(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// The application's termination once it exists, and whether a signal asked for it before. Main thread.
struct Termination {
    bool requested = false;
    std::function<void()> run;
};
Termination& termination() {
    static Termination shared;
    return shared;
}
// A signal or the end of the desktop session: the application's termination, now or once it exists.
void endApplication() {
    auto& ending = termination();
    ending.requested = true;
    if (ending.run) ending.run();
}

// The termination signals are blocked before the libraries' initializers start their threads, so
// every thread has them blocked and none ends the process by the default action.
extern "C" void blockTerminationSignalsAtLoad(int, char**, char**) {
    TerminationSignals::block();
}
[[gnu::section(".preinit_array"), gnu::used]] void (*const blockAtLoad)(int, char**, char**) =
    &blockTerminationSignalsAtLoad;

}  // namespace

int main(int argc, char** argv) {
    // The termination signals are blocked from the load on (above): one that comes while the
    // arguments are answered waits, and the process's exit ends it.
    const std::vector<std::string> arguments(argv, argv + argc);
    const auto probe = QuillcastApp::probeExitStatus(
        arguments, {platform::CGPreflightListenEventAccess, platform::CGPreflightPostEventAccess});
    if (probe) return *probe;
    if (const auto reply = QuillcastApp::commandLineReply(arguments, platform::BundleInfo::main())) {
        std::fputs(reply->text.c_str(), reply->toStandardError ? stderr : stdout);
        return reply->status;
    }

    // Then taken: one that came during start-up ends the application as soon as its main loop runs,
    // before it starts anything.
    auto& executor = platform::LiveExecutor::shared();
    const auto mainQueue = executor.mainQueue();
    TerminationSignals::startWaiting([mainQueue](int) { mainQueue->async(&endApplication); });

    executor.adoptMainThread();
    // With a display, GTK starts here and the main queue runs on GLib's main loop (tray, settings).
    // Only then do the product's links go to the user's default programs, and the About panel shows
    // as the desktop's About dialog.
    auto& application = platform::NSApplication::shared();
    if (platform::GtkSession::start(executor)) {
        platform::GtkSession::setSessionEndHandler(&endApplication);
        LiveSettingsWindow::openProductLinksOnDesktop();
        application.setAboutPanelPresenter([](const platform::NSApplication::AboutPanelOptions& options,
                                              std::function<void()> closed) {
            platform::GtkAboutPanel::present(
                platform::BundleInfo::main(), options,
                [](const std::string& url) { platform::WorkspaceOpener::shared()->open(url); }, std::move(closed));
        });
    }
    const MainLoop loop = dispatchMainLoop(executor);

    configureDisplays();
    // Avahi on the LAN when the system's daemon answers, else the registry inside the process: asked
    // on a queue of its own while the application starts. USB never waits for it; Wi-Fi browses once
    // it is known.
    platform::BonjourBackend::chooseLater(executor.makeQueue("com.quillcast.dnssd-choice", platform::DispatchQoS::utility));
    {
        auto delegate = std::make_shared<QuillcastAppDelegate>(application);
        application.setDelegate(delegate);
        // Every posted event goes on to the window server's poster and into the transcript.
        auto events = std::make_shared<EventTranscript>(std::make_shared<platform::SystemCGEventPoster>(),
                                                        printLine, strokeDrawingPath(), mainDisplaySize());
        QuillcastApp app(delegate, [events] {
            // Linux has no test-case class to look up.
            return AppRuntime::makeCoordinator(AppRuntime::processEnvironment(), false, [events] {
                return AppCoordinator::makeDefaultWith(AppCoordinator::makeDefaultInjector(events));
            });
        });

        // The menu's "Quit" and the termination signals end the application the same way.
        app.quit = [&application, &loop] {
            application.terminate();
            loop.stop();
        };
        termination().run = app.quit;

        std::optional<StateTranscript> transcript;
        mainQueue->async([&] {
            // A signal during start-up came first: nothing starts.
            if (termination().requested) return;
            application.finishLaunching();
            auto scene = app.body();
            if (auto coordinator = app.runtime().coordinator) transcript.emplace(*coordinator, printLine);
            if (scene.label) scene.label->appear();
        });

        loop.run();
        termination().run = nullptr;
        TerminationSignals::stopWaiting();
        transcript.reset();
    }  // the application, its runtime and coordinator go before the queues' threads are joined
    executor.shutdown();
    return 0;
}
