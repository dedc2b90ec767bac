// One iPad on the cable as the user sees it: the settings page's cable rows and wired marks, and the
// coordinator's offer to resume a paused cable. The USB transport publishes the list on the main
// thread; the connected iPad is not in it (the connection stands for it). A plain value.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"
#include "Quillcast_Mac/Model/StringRawValues.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Foundation/UUID.hpp"

namespace quillcast {

struct USBPhysicalAttachment {
    enum class State {
        waitingForApp,  // plugged in, no channel to the iPad's app
        connecting,     // the selected iPad's channel is open, its Hello not yet here
        disconnected,   // the user paused this cable
    };
    static constexpr std::array<std::string_view, 3> stateRawValues{"waitingForApp", "connecting",
                                                                    "disconnected"};
    static constexpr std::string_view rawValue(State state) { return enumRawValue(stateRawValues, state); }
    // Exact match only.
    static constexpr std::optional<State> stateFromRaw(std::string_view raw) {
        return enumFromRawValue<State>(stateRawValues, raw);
    }

    platform::UUID token;  // stable while the cable stays plugged in
    std::string name;
    std::optional<BluetoothTrustKey> trust;
    State state = State::waitingForApp;

    friend bool operator==(const USBPhysicalAttachment&, const USBPhysicalAttachment&) = default;
};

}  // namespace quillcast

template <>
struct quillcast::platform::JSONCoding<quillcast::USBPhysicalAttachment::State>
    : quillcast::platform::JSONRawValueCoding<quillcast::USBPhysicalAttachment::State,
                                              &quillcast::USBPhysicalAttachment::stateFromRaw,
                                              &quillcast::USBPhysicalAttachment::rawValue> {};

template <>
struct std::hash<quillcast::USBPhysicalAttachment::State> {
    std::size_t operator()(quillcast::USBPhysicalAttachment::State state) const noexcept {
        return std::hash<std::string_view>()(quillcast::USBPhysicalAttachment::rawValue(state));
    }
};
