/*
 * Reads the system clocks for the live clock, and routes the free functions and
 * DispatchTime::now() to the clock of the calling thread's current executor.
 */
#include "platform/Dispatch/DispatchClock.hpp"

#include <time.h>

#include "platform/Dispatch/DispatchTime.hpp"
#include "platform/Dispatch/Executor.hpp"

namespace quillcast::platform {

std::uint64_t LiveClock::uptimeNanoseconds() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole seconds are scaled as 64-bit integers, so 2 s and 5 ns give exactly 2000000005.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

double LiveClock::wallTime() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

DispatchClock& currentClock() { return Executor::current().clock(); }
double systemUptime() { return currentClock().uptime(); }
DispatchTime DispatchTime::now() { return DispatchTime{currentClock().uptimeNanoseconds()}; }

}  // namespace quillcast::platform
