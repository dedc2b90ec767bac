// The /proc texts the process table reads: a process's stat line (its command name is whatever the
// process chose) and the system's stat file. Whatever the bytes, the readers answer a number or
// nothing, and a stat line keeps its start field when its command name changes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Foundation/ProcessTable.hpp"

using quillcast::platform::LiveProcessTable;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)LiveProcessTable::bootTimeFromStat(text);
    const auto ticks = LiveProcessTable::startTicksFromStat(text);
    // The bytes as a command name: the fields after it are read as ever.
    const std::string line =
        "4242 (" + std::string(text) + ") S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987 19\n";
    const auto fromLine = LiveProcessTable::startTicksFromStat(line);
    if (text.find(')') == std::string_view::npos && fromLine != 987u) __builtin_trap();
    (void)ticks;
    return 0;
}
