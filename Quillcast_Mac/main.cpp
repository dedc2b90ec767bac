// Entry point of the menu-bar application. On Linux it runs with live backends (the usbmux daemon's
// socket, real queues and clocks) and simulated system parts, with one simulated 1920 x 1080 display;
// instead of a menu-bar item it prints a line per change of the coordinator's state, and in place of the
// Mac's cursor and a drawing program it prints every event it posts and draws the pencil's strokes into
// the SVG file named by QUILLCAST_STROKE_SVG (none when unset). SIGINT and SIGTERM take the application's
// termination path (input and transports stopped once) and the process exits with status 0.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Quillcast_Mac/App/EventTranscript.hpp"
#include "Quillcast_Mac/App/StateTranscript.hpp"
#include "Quillcast_Mac/DesktopUI/LiveSettingsWindow.hpp"
#include "Quillcast_Mac/Shell/AppRuntime.hpp"
#include "Quillcast_Mac/Shell/QuillcastApp.hpp"
#include "platform/AppKit/GtkSession.hpp"
#include "platform/AppKit/NSApplication.hpp"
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

// Threads that libraries start before main (the web engine's allocator) have the termination signals
// unblocked; one that takes such a signal hands it to the thread waiting for it.
std::atomic<bool> signalWaiterRuns{false};
pthread_t signalWaiterThread{};
extern "C" void forwardTerminationSignal(int signal) {
    if (signalWaiterRuns.load()) pthread_kill(signalWaiterThread, signal);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    const auto probe = QuillcastApp::probeExitStatus(
        arguments, {platform::CGPreflightListenEventAccess, platform::CGPreflightPostEventAccess});
    if (probe) return *probe;

    // The termination signals are taken by one thread with sigwait; every other thread, made after
    // this, has them blocked.
    // A shell starts background jobs with SIGINT ignored, and an ignored signal never reaches sigwait.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t terminationSignals;
    sigemptyset(&terminationSignals);
    sigaddset(&terminationSignals, SIGINT);
    sigaddset(&terminationSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &terminationSignals, nullptr);

    auto& executor = platform::LiveExecutor::shared();
    executor.adoptMainThread();
    // With a display, GTK starts here and the main queue runs on GLib's main loop (tray, settings).
    // Only then do the product's links go to the user's default programs.
    if (platform::GtkSession::start(executor)) LiveSettingsWindow::openProductLinksOnDesktop();
    const MainLoop loop = dispatchMainLoop(executor);
    auto& application = platform::NSApplication::shared();

    configureDisplays();
    // Avahi on the LAN when the system's daemon answers, else the registry inside the process.
    platform::BonjourBackend::choose();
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

        std::optional<StateTranscript> transcript;
        auto mainQueue = platform::DispatchQueue::main();
        mainQueue->async([&] {
            application.finishLaunching();
            auto scene = app.body();
            if (auto coordinator = app.runtime().coordinator) transcript.emplace(*coordinator, printLine);
            if (scene.label) scene.label->appear();
        });

        std::thread signalWaiter([&, mainQueue] {
            int received = 0;
            sigwait(&terminationSignals, &received);
            signalWaiterRuns = false;
            mainQueue->async([&] { app.quit(); });
        });
        signalWaiterThread = signalWaiter.native_handle();
        signalWaiterRuns = true;
        struct sigaction forward {};
        forward.sa_handler = forwardTerminationSignal;
        sigemptyset(&forward.sa_mask);
        sigaction(SIGINT, &forward, nullptr);
        sigaction(SIGTERM, &forward, nullptr);

        loop.run();
        signalWaiter.join();
        transcript.reset();
    }  // the application, its runtime and coordinator go before the queues' threads are joined
    executor.shutdown();
    return 0;
}
