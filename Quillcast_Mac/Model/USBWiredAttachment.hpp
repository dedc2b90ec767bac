// The USB transport's report of whether an iPad is on the cable, numbered by its attachment counter
// so that a later report always carries a larger generation. The Bluetooth deferral for a cabled
// iPad reads it. A plain value, safe to copy between threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Quillcast_Mac/Model/StringRawValues.hpp"

namespace quillcast {

struct USBWiredAttachment {
    // Stored values; never renumber. Raw values are the case names.
    enum class State : std::uint8_t {
        enumerating = 0,  // something is on the cable, not yet known to be an iPad
        unattached = 1,
        attached = 2,
    };
    static constexpr std::array<std::string_view, 3> stateRawValues{"enumerating", "unattached", "attached"};

    std::uint64_t generation = 0;
    State state = State::unattached;

    static constexpr std::string_view rawValue(State state) { return enumRawValue(stateRawValues, state); }
    // Exactly one of the three raw values; nothing for any other text ("Attached" included).
    static constexpr std::optional<State> stateFromRaw(std::string_view raw) {
        return enumFromRawValue<State>(stateRawValues, raw);
    }

    friend bool operator==(const USBWiredAttachment&, const USBWiredAttachment&) = default;
};

}  // namespace quillcast
