// The state of the Bluetooth radio as a central manager sees it. Only poweredOn allows scanning and
// connecting.
#pragma once

#include <string_view>

namespace quillcast::platform {

enum class CBManagerState { unknown, resetting, unsupported, unauthorized, poweredOff, poweredOn };

constexpr std::string_view caseName(CBManagerState state) {
    switch (state) {
        case CBManagerState::unknown:
            return "unknown";
        case CBManagerState::resetting:
            return "resetting";
        case CBManagerState::unsupported:
            return "unsupported";
        case CBManagerState::unauthorized:
            return "unauthorized";
        case CBManagerState::poweredOff:
            return "poweredOff";
        case CBManagerState::poweredOn:
            return "poweredOn";
    }
    return "unknown";
}

}  // namespace quillcast::platform
