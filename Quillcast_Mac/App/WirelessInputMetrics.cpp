#include "Quillcast_Mac/App/WirelessInputMetrics.hpp"

#include <algorithm>

namespace quillcast {

void WirelessInputMetrics::Stream::record(const PencilEvent& event, std::optional<double> time) {
    if (event.type != EventType::move || !time) {
        last.reset();
        return;
    }
    if (!event.flags.isDisjoint(EventFlags::flag16 | EventFlags::flag32)) return;
    if (last) {
        const auto& [previous, previousTime] = *last;
        const bool sameKind = previous.isFingerSample() == event.isFingerSample();
        const bool sameHover =
            previous.flags.contains(EventFlags::flag8) == event.flags.contains(EventFlags::flag8);
        if (sameKind && sameHover) {
            const std::uint32_t sourceGap = event.timestampMs - previous.timestampMs;
            if (sourceGap > sourceBreakMilliseconds) {
                ++sourceBreaks;
            } else {
                const double gap = (*time - previousTime) * 1000;
                maximum = std::max(maximum, gap);  // a NaN gap leaves the maximum as it is
                if (gap > overGapMilliseconds) ++over30;
            }
        }
    }
    last.emplace(event, *time);
    ++count;
}

}  // namespace quillcast
