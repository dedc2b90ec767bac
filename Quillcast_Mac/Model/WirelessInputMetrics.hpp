// Timing statistics of the pencil and finger samples that arrive over a wireless route: how far apart
// they reach the network layer (`ip`), the transport's callback (`received`) and the poster (`posted`),
// how often those gaps pass 30 ms, and how often the iPad's own stamps jump. Owned by the input
// pipeline and written on its queue by the input sessions and the injector's pointer-sample hook; the
// coordinator reads, reports and clears it there. A plain value; recording allocates nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Quillcast_Mac/Model/TransportKind.hpp"
#include "shared/PencilEvent.hpp"

namespace quillcast {

struct WirelessInputMetrics {
    // Samples of one measuring point.
    struct Stream {
        static constexpr double overGapMilliseconds = 30;
        static constexpr std::uint32_t sourceBreakMilliseconds = 100;

        std::optional<std::pair<PencilEvent, double>> last;  // the last counted sample, seconds
        std::uint64_t count = 0;
        double maximum = 0;  // milliseconds: largest gap between comparable samples
        std::uint64_t over30 = 0;
        std::uint64_t sourceBreaks = 0;

        // Counts `event`, which arrived at `time` (seconds). A non-move, or no time, forgets the last
        // sample and counts nothing; a move with flag16 or flag32 changes nothing. Two samples compare
        // when both are finger samples or neither is, and both hover (flag8) or neither does: iPad stamps
        // more than 100 ms apart (unsigned, wrapping) count a source break, else the arrival gap raises
        // `maximum` and counts in `over30` above 30 ms.
        void record(const PencilEvent& event, std::optional<double> time);

        friend bool operator==(const Stream&, const Stream&) = default;
    };

    Stream ip;
    Stream received;
    Stream posted;
    std::optional<double> lastActive;  // seconds of system uptime: the last delivered move
    double rttTotal = 0;               // milliseconds, summed since the last report
    std::uint64_t rttCount = 0;
    double callbackDelay = 0;  // milliseconds: largest network-to-callback delay of a move

    // The summary line of the route ("wireless_input route=wifi family=ipv4 reason=interval unit=ms
    // rtt=..."), or nothing when no sample was received or posted since the last report. Clears the
    // counters either way.
    std::optional<std::string> report(TransportKind route, std::string_view family, bool final);
    // Zeroes every count, maximum and sum; the streams' last samples and lastActive stay.
    void clearCounters();

    friend bool operator==(const WirelessInputMetrics&, const WirelessInputMetrics&) = default;
};

}  // namespace quillcast
