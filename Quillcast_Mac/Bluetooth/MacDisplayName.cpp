/*
 * Keeps the system lookup apart from the naming rule: the overload without arguments fetches both
 * names, and the other works on its arguments alone.
 */
#include "Quillcast_Mac/Bluetooth/MacDisplayName.hpp"

#include "platform/Foundation/HostName.hpp"

namespace quillcast {

std::string macDisplayName() {
    return macDisplayName(platform::hostLocalizedName(), platform::processHostName());
}

std::string macDisplayName(const std::optional<std::string>& localizedName, std::string_view hostName) {
    constexpr std::string_view suffix = ".local";
    std::string name = localizedName ? *localizedName : std::string(hostName);
    // Strips once: "Studio.local.local" becomes "Studio.local", and a bare ".local" becomes empty.
    if (name.ends_with(suffix)) name.erase(name.size() - suffix.size());
    return name;
}

std::string_view displayName(BluetoothEndpoint endpoint) {
    return endpoint == BluetoothEndpoint::lab ? "Quillcast Lab" : "Quillcast (Production)";
}

}  // namespace quillcast
