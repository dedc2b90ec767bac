// Autostart entries on arbitrary bytes: the reader and every value reader return or refuse, never
// crash; and a path the writer accepts comes back from its own Exec value exactly.
#include "platform/ServiceManagement/DesktopEntry.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace quillcast::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto entry = DesktopEntry::decode(text)) {
        for (const auto& [key, value] : entry->entries()) {
            if (key.empty() || value.find('\n') != std::string::npos) std::abort();
            (void)entry->string(key);
            (void)entry->boolean(key);
            (void)DesktopEntry::execArguments(value);
        }
    }
    (void)DesktopEntry::execArguments(text);
    if (auto value = DesktopEntry::execValue(text)) {
        if (value->find('\n') != std::string::npos) std::abort();
        auto arguments = DesktopEntry::execArguments(*value);
        if (!arguments || *arguments != std::vector<std::string>{std::string(text)}) std::abort();
        // And as a line of a whole entry.
        auto entry = DesktopEntry::decode("[Desktop Entry]\nExec=" + *value + "\n");
        if (!entry || entry->rawValue("Exec") != *value) std::abort();
    }
    return 0;
}
