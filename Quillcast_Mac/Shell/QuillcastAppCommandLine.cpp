// The command line of the application: help, version, and the refusal of anything else.
#include "Quillcast_Mac/Shell/QuillcastApp.hpp"

namespace quillcast {

namespace {

// Shared by the help text and the usage error, so both name the same options.
constexpr std::string_view usageLine = "Usage: quillcast [--help | --version]\n";

// Begins with an empty line because it is appended straight after usageLine.
constexpr std::string_view helpText =
    "\n"
    "Turns an iPad with a pencil into a pen tablet and pointing device for this computer. The\n"
    "application runs in the tray until Quit in its menu, the end of the session, or a signal\n"
    "(Ctrl-C, SIGTERM, SIGHUP), and then exits with status 0.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and build and exit\n"
    "\n"
    "Environment:\n"
    "  USBMUXD_SOCKET_ADDRESS        the usbmux daemon's socket (UNIX:path; default /var/run/usbmuxd)\n"
    "  XDG_CONFIG_HOME               settings in $XDG_CONFIG_HOME/quillcast/ (default ~/.config)\n"
    "  XDG_DATA_HOME                 data and pairings in $XDG_DATA_HOME/quillcast/ (default ~/.local/share)\n"
    "  QUILLCAST_BONJOUR             avahi or registry (default: Avahi when its daemon answers)\n"
    "  QUILLCAST_STROKE_SVG          draws the pencil's strokes into this SVG file\n"
    "  QUILLCAST_RESOURCES_DIR       the bundle's resources folder (Info.plist, the settings page)\n"
    "  QUILLCAST_WEB_EXTENSIONS_DIR  the folder of the settings window's web-process extension\n";

}  // namespace

// One pass over the arguments: a bad one ends it at once, while help is only noted, so "--help
// foo" is refused with status 2 instead of printing help. "--version --help" prints help.
std::optional<QuillcastApp::CommandLineReply> QuillcastApp::commandLineReply(
    std::span<const std::string> arguments, const platform::BundleInfo& bundle) {
    // The first element is the program's name. This test also keeps subspan(1) from being called
    // on an empty span, which would be undefined.
    if (arguments.size() <= 1) return std::nullopt;
    bool help = false;
    for (const auto& argument : arguments.subspan(1)) {
        if (argument == "--help" || argument == "-h") {
            help = true;
        } else if (argument != "--version") {
            // Chooses the wording only: "-x" is an unknown option, "foo" and the empty argument
            // are unexpected arguments.
            const bool flag = argument.starts_with('-');
            return CommandLineReply{"quillcast: " + std::string(flag ? "unknown option" : "unexpected argument") +
                                        " '" + argument + "'\n" + std::string(usageLine) +
                                        "Try 'quillcast --help' for more information.\n",
                                    true, 2};
        }
    }
    if (help) return CommandLineReply{std::string(usageLine) + std::string(helpText), false, 0};
    // Every argument left at this point was --version. Missing bundle values have fallbacks, so an
    // empty bundle still prints "Quillcast unknown (build unknown)".
    const std::string name = bundle.name().value_or("Quillcast");
    const std::string version = bundle.shortVersionString().value_or("unknown");
    const std::string build = bundle.version().value_or("unknown");
    return CommandLineReply{name + " " + version + " (build " + build + ")\n", false, 0};
}

}  // namespace quillcast
