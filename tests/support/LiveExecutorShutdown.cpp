// Every test program shuts the process-wide live executor down once its tests have run, as the
// application does at exit: queue threads whose queues were released and drained are joined there, so
// a thread-sanitizer run sees no thread left behind.
#include <gtest/gtest.h>

#include "platform/Dispatch/LiveExecutor.hpp"

namespace {

class LiveExecutorShutdown final : public ::testing::Environment {
public:
    void TearDown() override { quillcast::platform::LiveExecutor::shared().shutdown(); }
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new LiveExecutorShutdown);

}  // namespace
