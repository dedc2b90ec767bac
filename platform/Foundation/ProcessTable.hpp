// The processes of this machine, as far as identity goes: this process's id, and for any process id its
// start time and executable path. A pid together with its start time names one run of one process, so
// a reused pid never passes for an earlier process. `LiveProcessTable` reads /proc; tests configure
// `SimulatedProcessTable`. Implementations are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillcast::platform {

struct ProcessStartTime {
    std::uint64_t seconds = 0;       // since 1970-01-01 UTC
    std::uint64_t microseconds = 0;  // 0 to 999999

    friend bool operator==(const ProcessStartTime&, const ProcessStartTime&) = default;
};

class ProcessTable {
  public:
    virtual ~ProcessTable() = default;
    // getpid.
    virtual std::int32_t currentPID() const = 0;
    // When the process started; nothing for a pid with no process (or not readable).
    virtual std::optional<ProcessStartTime> startTime(std::int32_t pid) const = 0;
    // The process's executable as an absolute path; nothing when it has none or it cannot be read.
    virtual std::optional<std::string> executablePath(std::int32_t pid) const = 0;
};

// /proc: the start time is the boot time ("btime" of /proc/stat) plus field 22 of /proc/<pid>/stat
// (clock ticks after boot); the path is the target of /proc/<pid>/exe.
class LiveProcessTable final : public ProcessTable {
  public:
    std::int32_t currentPID() const override;
    std::optional<ProcessStartTime> startTime(std::int32_t pid) const override;
    std::optional<std::string> executablePath(std::int32_t pid) const override;

    // The start field (22, clock ticks after boot) of a /proc/<pid>/stat text; nothing when the text is
    // not such a line. The command name (field 2) may hold any bytes, parentheses and spaces included.
    static std::optional<std::uint64_t> startTicksFromStat(std::string_view stat);
    // The "btime" value of a /proc/stat text; nothing when absent or malformed.
    static std::optional<std::uint64_t> bootTimeFromStat(std::string_view stat);
};

}  // namespace quillcast::platform
