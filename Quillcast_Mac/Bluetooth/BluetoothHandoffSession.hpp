// The number of the main-thread handoff's session: it moves on at every link teardown, and a
// publication bound to an older one is dropped at delivery. A type of its own so it is never mixed up
// with the endpoint session's generation, a different counter. A plain value.
#pragma once

#include <compare>
#include <cstdint>

namespace quillcast {

struct BluetoothHandoffSession {
    std::uint64_t value = 0;

    constexpr BluetoothHandoffSession next() const { return {value + 1}; }
    friend constexpr auto operator<=>(const BluetoothHandoffSession&,
                                      const BluetoothHandoffSession&) = default;
};

}  // namespace quillcast
