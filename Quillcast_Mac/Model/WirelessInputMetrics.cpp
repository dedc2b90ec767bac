/*
 * Turns sample arrivals into gap statistics and, on request, into one log line. Each stream
 * compares a move with the last one it counted, and report prints the totals and clears them. The
 * last samples outlive a report, so a gap that spans two reporting periods is counted in the later
 * one.
 */
#include "Quillcast_Mac/Model/WirelessInputMetrics.hpp"

#include <algorithm>
#include <charconv>

namespace quillcast {

void WirelessInputMetrics::Stream::record(const PencilEvent& event, std::optional<double> time) {
    // Forgetting the last sample keeps the pause between two strokes from counting as a gap: the
    // next move has nothing to compare with.
    if (event.type != EventType::move || !time) {
        last.reset();
        return;
    }
    // Returns without touching the last sample, so the next gap is measured across the skipped
    // move.
    if (!event.flags.isDisjoint(EventFlags::flag16 | EventFlags::flag32)) return;
    if (last) {
        const auto& [previous, previousTime] = *last;
        const bool sameKind = previous.isFingerSample() == event.isFingerSample();
        const bool sameHover =
            previous.flags.contains(EventFlags::flag8) == event.flags.contains(EventFlags::flag8);
        if (sameKind && sameHover) {
            // Unsigned subtraction survives the counter's wrap: from 4294967290 to 10 gives 16. A
            // stamp that steps back, as from 500 to 490, gives a huge value and counts as a break.
            const std::uint32_t sourceGap = event.timestampMs - previous.timestampMs;
            if (sourceGap > sourceBreakMilliseconds) {
                ++sourceBreaks;
            } else {
                // Arrivals at 1.000 s and 1.040 s give about 40 ms, which counts as over the
                // limit; exactly 30 would not.
                const double gap = (*time - previousTime) * 1000;
                maximum = std::max(maximum, gap);  // a NaN gap leaves the maximum as it is
                if (gap > overGapMilliseconds) ++over30;
            }
        }
    }
    // Also reached when the two samples did not compare, so a switch between finger and pencil or
    // in hover starts a new baseline and is still counted.
    last.emplace(event, *time);
    ++count;
}

namespace {

// `label` and then `value` in milliseconds as "%.2f" in the C locale, whatever locale the process runs
// in (to_chars rounds the exact binary value to nearest, as printf does); "na" for no value.
void appendMilliseconds(std::string& line, std::string_view label, std::optional<double> value) {
    line.append(label);
    if (!value) {
        line.append("na");
        return;
    }
    char text[400];  // the longest fixed form of a double with two decimals fits
    const auto result = std::to_chars(text, text + sizeof text, *value, std::chars_format::fixed, 2);
    line.append(text, result.ptr);
}

void appendCount(std::string& line, std::string_view label, std::uint64_t value) {
    line.append(label);
    // The largest 64-bit value has 20 digits, so the conversion always fits.
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    line.append(text, result.ptr);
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
    // Samples seen only at the network layer make no report, and their counts are dropped here.
    if (received.count < 1 && posted.count < 1) {
        clearCounters();
        return std::nullopt;
    }
    std::string line;
    line.reserve(320);
    line.append("wireless_input route=").append(caseName(route));
    line.append(" family=").append(family);
    line.append(final ? " reason=disconnect" : " reason=interval").append(" unit=ms ");
    // Without network-layer samples these fields read "na", which keeps "not measured" apart from
    // a true 0.00.
    const auto ifIP = [this](double value) { return ip.count != 0 ? std::optional(value) : std::nullopt; };
    // A total of 30 ms over 4 round trips prints 7.50; the count check avoids dividing by zero.
    appendMilliseconds(
        line, "rtt=", rttCount != 0 ? std::optional(rttTotal / static_cast<double>(rttCount)) : std::nullopt);
    appendCount(line, " rtt_count=", rttCount);
    appendMilliseconds(line, " ip_gap=", ifIP(ip.maximum));
    appendCount(line, " ip_gt30=", ip.over30);
    appendCount(line, " ip_count=", ip.count);
    appendMilliseconds(line, " ip_to_rx=", ifIP(callbackDelay));
    appendMilliseconds(line, " rx_gap=", received.maximum);
    appendMilliseconds(line, " post_gap=", posted.maximum);
    // The unprefixed count is the posted stream's; the received stream's follows under rx_.
    appendCount(line, " gt30_count=", posted.over30);
    appendCount(line, " rx_gt30_count=", received.over30);
    appendCount(line, " rx=", received.count);
    appendCount(line, " post=", posted.count);
    appendCount(line, " source_breaks=", received.sourceBreaks);
    clearCounters();
    return line;
}

}  // namespace quillcast
