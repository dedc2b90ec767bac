// The name this Mac shows to the iPad in pairing and in the active-area overlay: the computer's
// localized name, or the host name when the system has none, without one trailing ".local". Also the
// endpoint names shown for Bluetooth devices. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared/BluetoothEndpoint.hpp"

namespace quillcast {

// From the system's names (platform::hostLocalizedName, platform::processHostName).
std::string macDisplayName();
// `localizedName` when there is one, else `hostName`; one trailing ".local" removed.
std::string macDisplayName(const std::optional<std::string>& localizedName, std::string_view hostName);

// The endpoint's user-facing name: "Quillcast (Production)" or "Quillcast Lab".
std::string_view displayName(BluetoothEndpoint endpoint);

}  // namespace quillcast
