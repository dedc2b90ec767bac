#include "platform/Foundation/ProcessTable.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/Foundation/IntegerParsing.hpp"

namespace quillcast::platform {

namespace {

// A /proc/<pid> file whole, or nothing. They are small; 64 KiB bounds an odd one.
std::optional<std::string> readProcFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    std::array<char, 4096> buffer;
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
        if (text.size() > 65536) return std::nullopt;
    }
    return text;
}

// The "btime" line of /proc/stat. The file grows with the CPUs and interrupts of the machine (well past
// 64 KiB on large ones), so it is read line by line up to that line instead of whole.
std::optional<std::uint64_t> readBootTime() {
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("btime ")) return LiveProcessTable::bootTimeFromStat(line);
    return std::nullopt;
}

}  // namespace

std::int32_t LiveProcessTable::currentPID() const {
    return static_cast<std::int32_t>(::getpid());
}

std::optional<std::uint64_t> LiveProcessTable::startTicksFromStat(std::string_view stat) {
    // "pid (comm) state ppid ..." with comm free-form: fields resume after the last ')'.
    auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    // Field 3 (state) is the first after the name; field 22 is the 20th.
    int field = 2;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        if (i == rest.size()) break;
        std::size_t end = rest.find_first_of(" \n", i);
        if (end == std::string_view::npos) end = rest.size();
        ++field;
        if (field == 22) return parseInteger<std::uint64_t>(rest.substr(i, end - i));
        if (end < rest.size() && rest[end] == '\n') break;
        i = end;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> LiveProcessTable::bootTimeFromStat(std::string_view stat) {
    std::size_t lineStart = 0;
    while (lineStart < stat.size()) {
        std::size_t lineEnd = stat.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = stat.size();
        std::string_view line = stat.substr(lineStart, lineEnd - lineStart);
        constexpr std::string_view key = "btime ";
        if (line.substr(0, key.size()) == key) return parseInteger<std::uint64_t>(line.substr(key.size()));
        lineStart = lineEnd + 1;
    }
    return std::nullopt;
}

std::optional<ProcessStartTime> LiveProcessTable::startTime(std::int32_t pid) const {
    if (pid <= 0) return std::nullopt;
    auto stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    auto ticks = startTicksFromStat(*stat);
    auto boot = readBootTime();
    long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!ticks || !boot || perSecond <= 0) return std::nullopt;
    const auto hz = static_cast<std::uint64_t>(perSecond);
    const std::uint64_t seconds = *boot + *ticks / hz;
    if (seconds < *boot) return std::nullopt;  // wrapped: not a real start time
    return ProcessStartTime{seconds, (*ticks % hz) * 1'000'000 / hz};
}

std::optional<std::string> LiveProcessTable::executablePath(std::int32_t pid) const {
    if (pid <= 0) return std::nullopt;
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::array<char, 4096> buffer{};
    ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    // A full buffer may be a cut path: refuse it rather than answer the wrong file.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace quillcast::platform
