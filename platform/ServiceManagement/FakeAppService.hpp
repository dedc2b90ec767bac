// A login-item service for tests: a status the test sets, scripted results for each registration and
// unregistration, and unregister completions held until the test releases them. Counts every call.
// Test thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

#include "platform/ServiceManagement/SMAppService.hpp"

namespace quillcast::platform {

class FakeAppService final : public SMAppService {
  public:
    // One request's result: the error it fails with, and the status it leaves (when absent, enabled
    // after a successful registration, not registered after a successful unregistration, unchanged
    // after a failure).
    struct Outcome {
        std::optional<SMAppServiceError> error;
        std::optional<Status> statusAfter;
    };

    explicit FakeAppService(Status initial = Status::notRegistered) : currentStatus(initial) {}

    // What status() reports; tests may change it as the system would.
    Status currentStatus;
    // Consumed front first; an empty script succeeds.
    std::deque<Outcome> registerOutcomes;
    std::deque<Outcome> unregisterOutcomes;
    // When set, unregister keeps its completion until completeUnregister(); otherwise it completes
    // before it returns.
    bool holdsUnregisterCompletions = false;

    mutable std::size_t statusReads = 0;
    std::size_t registerCalls = 0;
    std::size_t unregisterCalls = 0;

    Status status() const override;
    void registerService() override;
    void unregister(UnregisterCompletion completion) override;

    std::size_t pendingUnregisterCount() const { return pending_.size(); }
    // Applies the oldest held unregistration's outcome and calls its completion.
    void completeUnregister();
    // Applies the oldest held unregistration's outcome and hands the test a call of its completion
    // with that outcome's error, to run as often and as late as it likes.
    std::function<void()> takeUnregisterCompletion();

  private:
    struct Pending {
        Outcome outcome;
        UnregisterCompletion completion;
    };
    static Outcome next(std::deque<Outcome>& script);
    void apply(const Outcome& outcome, Status successStatus);

    std::deque<Pending> pending_;
};

}  // namespace quillcast::platform
