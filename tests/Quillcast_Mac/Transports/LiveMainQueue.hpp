// The test thread as the live executor's main thread: run one block there, or run the main queue until
// a condition holds.
#pragma once

#include <chrono>
#include <functional>

#include "platform/Dispatch/LiveExecutor.hpp"
#include "tests/support/LiveWaits.hpp"

namespace quillcast::testing {

// Runs `work` on the main queue, with this thread running it.
inline void runOnMain(platform::LiveExecutor& executor, const std::function<void()>& work) {
    executor.mainQueue()->async([&] {
        work();
        executor.stopMain();
    });
    executor.runMain();
}

// Runs the main queue until `holds` (read between runs, on this thread) or 10 s pass.
inline bool runMainUntil(platform::LiveExecutor& executor, const std::function<bool()>& holds) {
    const auto giveUp = std::chrono::steady_clock::now() + quillcast::testing::liveWaitLimit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        executor.runMainUntil(platform::DispatchTime::now() + 0.005);
    }
    return true;
}

}  // namespace quillcast::testing
