// The one timeline of the process: system uptime, uptime nanoseconds, the raw monotonic clock and
// wall-clock time all come from one clock object, owned by the executor. Thread-safe.
#pragma once

#include <cstdint>

namespace quillcast::platform {

class DispatchClock {
public:
    virtual ~DispatchClock() = default;

    // Nanoseconds since boot (CLOCK_MONOTONIC live); dispatch deadlines are on this scale.
    virtual std::uint64_t uptimeNanoseconds() const = 0;
    // The raw monotonic clock used for arrival stamps; on this timeline it equals uptime.
    virtual std::uint64_t rawMonotonicNanoseconds() const { return uptimeNanoseconds(); }
    // Seconds since 1970-01-01 UTC.
    virtual double wallTime() const = 0;

    double uptime() const { return static_cast<double>(uptimeNanoseconds()) / 1e9; }
};

// CLOCK_MONOTONIC and CLOCK_REALTIME.
class LiveClock final : public DispatchClock {
public:
    std::uint64_t uptimeNanoseconds() const override;
    double wallTime() const override;
};

// The current executor's clock, for code that has no clock injected.
DispatchClock& currentClock();
// System uptime in seconds on the current executor's clock.
double systemUptime();

}  // namespace quillcast::platform
