// The application as a process, as a user's shell and desktop start and end it: the termination
// signals at any moment of start-up (also with SIGINT ignored, as a shell starts a background job),
// with and without a display, always end it in order with status 0; the tray's "Quit" clicked as a
// panel clicks it ends it too; the command line answers --help, -h, --version and unknown arguments
// without starting the application. Waits are on the wall clock and generous: they bound a hang, not
// the speed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Foundation/Files.hpp"
#include "tests/e2e/ChildProcess.hpp"
#include "tests/platform/Gtk/GtkSessionBus.hpp"
#include "tests/support/TemporaryDirectory.hpp"

#if QUILLCAST_HAVE_GTK
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace quillcast::e2e {
namespace {

using namespace std::chrono_literals;

// A bounded wait for a process that should end by itself.
constexpr double endSeconds = 30;

// The application's private folders, a usbmux address where no daemon listens, and the in-process
// Bonjour, so nothing of the machine's or the user's is touched.
ChildProcess::Options applicationOptions(const testing::TemporaryDirectory& folder, bool display) {
    ChildProcess::Options options;
    options.environment["XDG_CONFIG_HOME"] = folder.path() + "/config";
    options.environment["XDG_DATA_HOME"] = folder.path() + "/data";
    options.environment["XDG_RUNTIME_DIR"] = folder.path();
    options.environment["USBMUXD_SOCKET_ADDRESS"] = "UNIX:" + folder.path() + "/no-usbmuxd";
    options.environment["NO_AT_BRIDGE"] = "1";
    if (!display) options.environment["DISPLAY"] = std::nullopt;
    return options;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The last "state: " line, empty when there is none.
std::string lastState(const std::string& output) {
    std::string last;
    for (const auto& line : linesOf(output))
        if (line.rfind("state: ", 0) == 0) last = line;
    return last;
}

// The orderly end: whatever was started was stopped, so a transcript that shows the transports
// looking for an iPad ends in the disconnected state.
void expectStoppedInOrder(const std::string& output) {
    if (output.find("state: discovering") == std::string::npos) return;
    EXPECT_EQ(lastState(output), "state: disconnected") << output;
}

bool hasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// --- Signals ---------------------------------------------------------------------------------------

struct SignalCase {
    const char* name;
    int signal;
    std::chrono::milliseconds after;
    bool interruptIgnored;
    bool display;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class ApplicationSignalLiveTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ApplicationSignalLiveTest, EndsInOrderWithStatusZero) {
    const SignalCase& c = GetParam();
    if (c.display && !hasDisplay()) QC_GTK_UNAVAILABLE((gtktest::Unavailable{"no display", true}));
#if defined(__SANITIZE_THREAD__)
    // GTK and WebKit, which the application starts with a display, are not instrumented.
    if (c.display) GTEST_SKIP() << "GTK and WebKit are not instrumented for ThreadSanitizer";
#endif
    if (c.display) gtktest::PrivateSessionBus::address();  // the tray's bus, none of the desktop's
    testing::TemporaryDirectory folder("quillcast-signal");
    auto options = applicationOptions(folder, c.display);
    options.interruptIgnored = c.interruptIgnored;
    ChildProcess app(QUILLCAST_APP_PATH, options, folder.path() + "/output.txt");
    ASSERT_TRUE(app.started());
    // The dynamic loader maps and relocates the libraries before any code of the program runs; a
    // signal then meets the kernel's default action. Start counts once the program runs.
    ASSERT_TRUE(app.waitUntilBlocking({SIGINT, SIGTERM}, endSeconds)) << app.output();
    app.signalAfter(c.signal, c.after);
    const auto status = app.waitForExit(endSeconds);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << ChildProcess::describe(status) << "\n"
        << app.output();
    expectStoppedInOrder(app.output());
}

// Early in the libraries' loading, in the middle of start-up, and once the transports run.
constexpr SignalCase signalCases[] = {
    {"TermAfter10ms", SIGTERM, 10ms, false, false},
    {"TermAfter100ms", SIGTERM, 100ms, false, false},
    {"TermAfter1s", SIGTERM, 1000ms, false, false},
    {"IgnoredInterruptAfter10ms", SIGINT, 10ms, true, false},
    {"IgnoredInterruptAfter100ms", SIGINT, 100ms, true, false},
    {"IgnoredInterruptAfter1s", SIGINT, 1000ms, true, false},
    {"HangUpAfter1s", SIGHUP, 1000ms, false, false},
    {"DisplayTermAfter10ms", SIGTERM, 10ms, false, true},
    {"DisplayTermAfter100ms", SIGTERM, 100ms, false, true},
    {"DisplayTermAfter1s", SIGTERM, 1000ms, false, true},
    {"DisplayIgnoredInterruptAfter10ms", SIGINT, 10ms, true, true},
    {"DisplayIgnoredInterruptAfter100ms", SIGINT, 100ms, true, true},
    {"DisplayIgnoredInterruptAfter1s", SIGINT, 1000ms, true, true},
};

INSTANTIATE_TEST_SUITE_P(StartUp, ApplicationSignalLiveTest, ::testing::ValuesIn(signalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Start-up -------------------------------------------------------------------------------------

// Without an Avahi daemon the choice of Bonjour takes the probe's second; the transports start
// meanwhile (USB needs no Bonjour), and the choice is logged when it is made.
TEST(ApplicationStartUpLiveTest, TheTransportsStartBeforeTheBonjourChoiceIsMade) {
    testing::TemporaryDirectory folder("quillcast-start");
    auto options = applicationOptions(folder, false);
    options.environment["QUILLCAST_BONJOUR"] = std::nullopt;
    ChildProcess app(QUILLCAST_APP_PATH, options, folder.path() + "/output.txt");
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.waitForOutput("bonjour_backend", endSeconds)) << app.output();
    const std::string output = app.output();
    ::kill(app.pid(), SIGTERM);
    const auto status = app.waitForExit(endSeconds);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << ChildProcess::describe(status);
    if (output.find("reason=no_avahi_daemon") == std::string::npos)
        GTEST_SKIP() << "the choice did not wait for a daemon:\n" << output;
    const auto discovering = output.find("state: discovering");
    ASSERT_NE(discovering, std::string::npos) << output;
    EXPECT_LT(discovering, output.find("bonjour_backend")) << output;
}

// --- Quit from the tray -----------------------------------------------------------------------------

#if QUILLCAST_HAVE_GTK
// Whether a window of any process on the display has that title.
bool topLevelWindowNamed(const std::string& title) {
    Display* display = gdk_x11_get_default_xdisplay();
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            found = title == name;
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

TEST(ApplicationQuitLiveTest, TheTrayMenusAboutShowsTheDialogAndQuitEndsTheProcessWithStatusZero) {
    auto& executor = platform::LiveExecutor::shared();
    const auto& address = gtktest::PrivateSessionBus::address();
    if (!address) QC_GTK_UNAVAILABLE((gtktest::Unavailable{"no dbus-daemon", true}));
    if (auto reason = gtktest::startGtk(executor)) QC_GTK_UNAVAILABLE(*reason);
    gtktest::FakeWatcher panel(*address);
    ASSERT_TRUE(panel.owned());

    testing::TemporaryDirectory folder("quillcast-quit");
    ChildProcess app(QUILLCAST_APP_PATH, applicationOptions(folder, true), folder.path() + "/output.txt");
    ASSERT_TRUE(app.started());
    const auto itemIndex = [&](const std::string& title) -> std::optional<gsize> {
        const auto text = panel.menuText(executor);
        if (!text) return std::nullopt;
        // Top-level items only: a submenu's items are indented.
        gsize index = 0;
        for (const auto& line : linesOf(*text)) {
            if (line.rfind(' ', 0) == 0) continue;
            if (line == title) return index;
            ++index;
        }
        return std::nullopt;
    };
    const auto quitIndex = [&] { return itemIndex("Quit"); };
    ASSERT_TRUE(gtktest::runUntil(executor, [&] { return panel.registered() && quitIndex(); }, 60))
        << app.output();
    ASSERT_TRUE(gtktest::runUntil(executor, [&] { return app.output().find("state: ") != std::string::npos; }, 60))
        << app.output();

    // "About" shows the desktop's About dialog, and "Quit" ends the process with it open.
    ASSERT_TRUE(panel.click(executor, *itemIndex("About")));
    ASSERT_TRUE(gtktest::runUntil(executor, [] { return topLevelWindowNamed("About Quillcast"); }, 30))
        << app.output();
    ASSERT_TRUE(panel.click(executor, *quitIndex()));
    const auto status = app.waitForExit(endSeconds, [&] { gtktest::runFor(executor, 0.005); });
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << ChildProcess::describe(status) << "\n"
        << app.output();
    expectStoppedInOrder(app.output());
}
#endif

// --- The end of the desktop session -----------------------------------------------------------------

// A display and a session bus of the test's own, which it takes away while the application runs: the
// end of the desktop session ends the application with status 0, in order when the bus closes.
struct SessionCase {
    const char* name;
    bool displayGoes;  // else the session bus closes
};

void PrintTo(const SessionCase& c, std::ostream* os) {
    *os << c.name;
}

class ApplicationSessionEndLiveTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(ApplicationSessionEndLiveTest, EndsTheApplicationWithStatusZero) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "GTK and WebKit are not instrumented for ThreadSanitizer";
#endif
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/dbus-daemon", X_OK) != 0)
        QC_GTK_UNAVAILABLE((gtktest::Unavailable{"no Xvfb or dbus-daemon", true}));
    testing::TemporaryDirectory folder("quillcast-session");
    const std::string display = ":" + std::to_string(200 + ::getpid() % 700);
    ChildProcess::Options xOptions;
    xOptions.arguments = {display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    ChildProcess x("/usr/bin/Xvfb", xOptions, folder.path() + "/xvfb.txt");
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    ChildProcess::Options busOptions;
    busOptions.arguments = {"--session", "--nofork", "--nosyslog", "--address=unix:path=" + folder.path() + "/bus"};
    ChildProcess bus("/usr/bin/dbus-daemon", busOptions, folder.path() + "/bus.txt");
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while ((access(socket.c_str(), F_OK) != 0 || access((folder.path() + "/bus").c_str(), F_OK) != 0) &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    if (access(socket.c_str(), F_OK) != 0)
        QC_GTK_UNAVAILABLE((gtktest::Unavailable{"Xvfb did not start on " + display, true}));
    ASSERT_EQ(access((folder.path() + "/bus").c_str(), F_OK), 0) << bus.output();

    auto options = applicationOptions(folder, true);
    options.environment["DISPLAY"] = display;
    options.environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + folder.path() + "/bus";
    ChildProcess app(QUILLCAST_APP_PATH, options, folder.path() + "/output.txt");
    ASSERT_TRUE(app.waitForOutput("state: discovering", endSeconds)) << app.output();
    ::kill(GetParam().displayGoes ? x.pid() : bus.pid(), SIGTERM);
    const auto status = app.waitForExit(endSeconds);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << ChildProcess::describe(status) << "\n"
        << app.output();
    // Without its display GTK cannot run the stop; the session bus's end takes the normal path.
    if (!GetParam().displayGoes) expectStoppedInOrder(app.output());
}

constexpr SessionCase sessionCases[] = {{"TheDisplayGoes", true}, {"TheSessionBusCloses", false}};

INSTANTIATE_TEST_SUITE_P(Desktop, ApplicationSessionEndLiveTest, ::testing::ValuesIn(sessionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The command line -------------------------------------------------------------------------------

struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> says;  // texts the output holds
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << c.name;
}

class ApplicationCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

const platform::BundleInfo& bundleInfo() {
    static const auto info = platform::BundleInfo::read(std::string(QUILLCAST_SOURCE_DIR) + "/resources");
    return info;
}

TEST_P(ApplicationCommandLineTest, AnswersWithoutStartingTheApplication) {
    const CommandLineCase& c = GetParam();
    testing::TemporaryDirectory folder("quillcast-args");
    auto options = applicationOptions(folder, false);
    options.arguments = c.arguments;
    ChildProcess app(QUILLCAST_APP_PATH, options, folder.path() + "/output.txt");
    ASSERT_TRUE(app.started());
    const auto status = app.waitForExit(endSeconds);
    ASSERT_TRUE(status && WIFEXITED(*status)) << ChildProcess::describe(status) << "\n" << app.output();
    EXPECT_EQ(WEXITSTATUS(*status), c.status) << app.output();
    const std::string output = app.output();
    for (const auto& text : c.says) EXPECT_NE(output.find(text), std::string::npos) << text << " in:\n" << output;
    EXPECT_EQ(output.find("state: "), std::string::npos) << "the application started:\n" << output;
    EXPECT_EQ(output.find("bonjour_backend"), std::string::npos) << "the application started:\n" << output;
}

// Every environment variable the README names for a run of the application.
const std::vector<std::string> helpTexts{"Usage: quillcast",       "--help",
                                         "--version",              "USBMUXD_SOCKET_ADDRESS",
                                         "XDG_CONFIG_HOME",        "XDG_DATA_HOME",
                                         "QUILLCAST_BONJOUR",      "QUILLCAST_STROKE_SVG",
                                         "QUILLCAST_RESOURCES_DIR", "QUILLCAST_WEB_EXTENSIONS_DIR"};

std::vector<CommandLineCase> commandLineCases() {
    const auto& info = bundleInfo();
    const std::vector<std::string> version{info.name().value_or("?"), info.shortVersionString().value_or("?"),
                                           info.version().value_or("?")};
    return {
        {"Help", {"--help"}, 0, helpTexts},
        {"ShortHelp", {"-h"}, 0, helpTexts},
        {"Version", {"--version"}, 0, version},
        {"UnknownFlag", {"--verbose"}, 2, {"--verbose", "Usage: quillcast"}},
        {"UnknownShortFlag", {"-x"}, 2, {"-x", "Usage: quillcast"}},
        {"StrayArgument", {"settings"}, 2, {"settings", "Usage: quillcast"}},
        {"UnknownBesideHelp", {"--help", "--verbose"}, 2, {"--verbose"}},
    };
}

INSTANTIATE_TEST_SUITE_P(Arguments, ApplicationCommandLineTest, ::testing::ValuesIn(commandLineCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillcast::e2e
