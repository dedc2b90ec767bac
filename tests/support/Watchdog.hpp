// A bounded wait for tests whose fault is a deadlock: the scenario runs on a thread of its own, and if
// it has not finished within the limit the test fails and the test process ends (a deadlocked thread
// cannot be recovered, and returning would leave it holding the test's objects). The limit is the
// bound of every live wait.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "tests/support/LiveWaits.hpp"

namespace quillcast::testing {

inline constexpr std::chrono::seconds deadlockLimit = liveWaitLimit;

// Runs `scenario` and rethrows what it threw. `what` names it in the failure message.
inline void runWithWatchdog(const char* what, std::function<void()> scenario,
                            std::chrono::seconds limit = deadlockLimit) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread worker([scenario = std::move(scenario), done] {
        try {
            scenario();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    if (finished.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not finish within " << limit.count() << " s: deadlock";
        std::fprintf(stderr, "deadlock: %s did not finish within %lld s\n", what,
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    worker.join();
    finished.get();
}

}  // namespace quillcast::testing
