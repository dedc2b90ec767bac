// How the application restarts itself: "/bin/sh" runs a constant script that waits (up to 100 checks,
// 0.1 s apart) for this process to exit and then starts the executable again. The process identifier
// and the path reach the script only as its positional arguments $1 and $2, always quoted inside it,
// never spliced into its text. Plain value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillcast {

struct RelaunchCommand {
    static constexpr std::string_view shell = "/bin/sh";
    static constexpr std::string_view scriptName = "quillcast-relaunch";
    static constexpr std::string_view script =
        "attempts=0\n"
        "while /bin/kill -0 \"$1\" 2>/dev/null; do\n"
        "  attempts=$((attempts + 1))\n"
        "  if [ \"$attempts\" -ge 100 ]; then\n"
        "    /usr/bin/logger -t Quillcast \"relaunch timed out waiting for PID $1\"\n"
        "    exit 1\n"
        "  fi\n"
        "  /bin/sleep 0.1\n"
        "done\n"
        "/usr/bin/logger -t Quillcast \"relaunching $2 after PID $1 exited\"\n"
        "exec \"$2\"\n";

    std::string executableURL;  // a file-system path
    std::vector<std::string> arguments;

    // The command that restarts `path` once `pid` has exited.
    static RelaunchCommand make(std::int32_t pid, const std::string& path);
    friend bool operator==(const RelaunchCommand&, const RelaunchCommand&) = default;
};

}  // namespace quillcast
