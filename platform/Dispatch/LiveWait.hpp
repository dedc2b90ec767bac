// How long a live queue's thread sleeps before it looks at its deadlines again: until the next one
// falls due, but never longer than maxLiveWait. A deadline years ahead (still short of the distant
// future) is more nanoseconds than a wait can hold; capped, it costs one wake-up a minute instead of
// an overflowed, negative wait that returns at once and spins.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/Dispatch/DispatchTime.hpp"

namespace quillcast::platform {

inline constexpr std::chrono::nanoseconds maxLiveWait = std::chrono::seconds(60);

// Zero when the wake-up time has come.
inline std::chrono::nanoseconds liveWaitDuration(DispatchTime now, DispatchTime wakeAt) {
    if (wakeAt <= now) return std::chrono::nanoseconds(0);
    std::uint64_t ahead = wakeAt.uptimeNanoseconds - now.uptimeNanoseconds;
    if (ahead >= static_cast<std::uint64_t>(maxLiveWait.count())) return maxLiveWait;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(ahead));
}

}  // namespace quillcast::platform
