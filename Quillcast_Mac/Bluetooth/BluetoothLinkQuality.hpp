// How a Bluetooth link to the iPad has performed before it was declared ready: how many times it was
// dropped and connected again because its round trips were too slow (a reroll). A round trip of
// 220 ms or more is slow; one connection and the reconnections that replace it get two rerolls, after
// which a slow link is taken as it is. Plain value, used on the transport's I/O queue.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace quillcast {

struct BluetoothLinkQuality {
    static constexpr double slowRoundTripMs = 220.0;
    static constexpr int rerollBudget = 2;

    enum class Verdict : std::uint8_t { healthy, reroll, exhausted };

    int retries = 0;  // rerolls already made for this connection and the ones it replaced

    // Healthy when the credit round trip (and the timing round trip, when there is one) is below the
    // threshold. Otherwise a reroll while the budget lasts, counted in `retries`, else exhausted.
    Verdict assess(double creditRTTMs, std::optional<double> initialRTTMs) {
        const double worst = initialRTTMs ? std::max(*initialRTTMs, creditRTTMs) : creditRTTMs;
        if (worst < slowRoundTripMs) return Verdict::healthy;
        if (retries >= rerollBudget) return Verdict::exhausted;
        ++retries;
        return Verdict::reroll;
    }

    friend bool operator==(const BluetoothLinkQuality&, const BluetoothLinkQuality&) = default;
};

}  // namespace quillcast
