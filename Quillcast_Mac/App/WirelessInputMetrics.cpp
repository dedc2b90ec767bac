/*
 * Measures how evenly wireless moves arrive and turns the figures into one log line. record feeds
 * a move and its time into a stream; report formats the ip, received and posted streams with the
 * round-trip totals, then calls clearCounters. The last sample of a stream outlives a report, so a
 * gap spanning two intervals is charged to the later one.
 */
#include "Quillcast_Mac/App/WirelessInputMetrics.hpp"

#include <algorithm>
#include <cstdio>

namespace quillcast {

void WirelessInputMetrics::Stream::record(const PencilEvent& event, std::optional<double> time) {
    if (event.type != EventType::move || !time) {
        // Breaks the chain, so the next move is counted but yields no gap.
        last.reset();
        return;
    }
    // Moves with either flag are not counted and leave last alone, so the next gap spans them.
    if (!event.flags.isDisjoint(EventFlags::flag16 | EventFlags::flag32)) return;
    if (last) {
        const auto& [previous, previousTime] = *last;
        const bool sameKind = previous.isFingerSample() == event.isFingerSample();
        const bool sameHover =
            previous.flags.contains(EventFlags::flag8) == event.flags.contains(EventFlags::flag8);
        if (sameKind && sameHover) {
            // Unsigned subtraction survives a wrap of the 32-bit stamp: 10 after 4294967290 gives
            // 16.
            const std::uint32_t sourceGap = event.timestampMs - previous.timestampMs;
            if (sourceGap > sourceBreakMilliseconds) {
                ++sourceBreaks;
            } else {
                // Times are in seconds: 2.000 followed by 2.035 gives 35 ms.
                const double gap = (*time - previousTime) * 1000;
                maximum = std::max(maximum, gap);  // a NaN gap leaves the maximum as it is
                if (gap > overGapMilliseconds) ++over30;
            }
        }
    }
    last.emplace(event, *time);
    ++count;
}

namespace {

std::string twoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

void WirelessInputMetrics::clearCounters() {
    for (Stream* stream : {&ip, &received, &posted}) {
        stream->count = 0;
        stream->maximum = 0;
        stream->over30 = 0;
        stream->sourceBreaks = 0;
    }
    rttTotal = 0;
    rttCount = 0;
    callbackDelay = 0;
}

std::optional<std::string> WirelessInputMetrics::report(TransportKind route, std::string_view family,
                                                        bool final) {
    // Samples in ip alone produce no line, and their counts are discarded here.
    if (received.count < 1 && posted.count < 1) {
        clearCounters();
        return std::nullopt;
    }
    const std::string rtt = rttCount != 0 ? twoDecimals(rttTotal / static_cast<double>(rttCount)) : "na";
    const std::string ipGap = ip.count != 0 ? twoDecimals(ip.maximum) : "na";
    const std::string ipToRx = ip.count != 0 ? twoDecimals(callbackDelay) : "na";
    std::string line = "wireless_input route=";
    line += caseName(route);
    line += " family=";
    line += family;
    line += final ? " reason=disconnect" : " reason=interval";
    line += " unit=ms ";
    line += "rtt=" + rtt + " rtt_count=" + std::to_string(rttCount) + " ip_gap=" + ipGap +
            " ip_gt30=" + std::to_string(ip.over30) + " ip_count=" + std::to_string(ip.count) +
            " ip_to_rx=" + ipToRx + " ";
    line += "rx_gap=" + twoDecimals(received.maximum) + " post_gap=" + twoDecimals(posted.maximum) +
            " gt30_count=" + std::to_string(posted.over30) + " ";
    line += "rx_gt30_count=" + std::to_string(received.over30) + " rx=" + std::to_string(received.count) +
            " post=" + std::to_string(posted.count) +
            " source_breaks=" + std::to_string(received.sourceBreaks);
    clearCounters();
    return line;
}

}  // namespace quillcast
