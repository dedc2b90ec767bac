// The bound on every wait for what a live thread, socket, process or page will do. It only ends a wait
// that would otherwise hang, and a passing test never reaches it, so it is generous enough for a
// machine under heavy load (a load of 60 on 15 cores has been seen in CI). What such a test asserts is
// order and outcome; speed is measured in the benchmarks.
#pragma once

#include <chrono>

namespace quillcast::testing {

inline constexpr std::chrono::seconds liveWaitLimit{60};
inline constexpr double liveWaitSeconds = static_cast<double>(liveWaitLimit.count());

}  // namespace quillcast::testing
