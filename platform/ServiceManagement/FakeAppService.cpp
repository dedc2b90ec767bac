/*
 * Plays the login-item service from two scripts. A request takes its outcome from the front of its
 * script, and applying that outcome moves the status. Unregistrations pass through a queue of
 * pending entries even when they complete at once, so held and immediate completions share one
 * path.
 */
#include "platform/ServiceManagement/FakeAppService.hpp"

#include "platform/Precondition.hpp"

namespace quillcast::platform {

FakeAppService::Outcome FakeAppService::next(std::deque<Outcome>& script) {
    if (script.empty()) return {};
    Outcome outcome = std::move(script.front());
    script.pop_front();
    return outcome;
}

// An explicit statusAfter wins even beside an error: a failure scripted with requiresApproval
// leaves that status, while a failure without one changes nothing.
void FakeAppService::apply(const Outcome& outcome, Status successStatus) {
    if (outcome.statusAfter)
        currentStatus = *outcome.statusAfter;
    else if (!outcome.error)
        currentStatus = successStatus;
}

SMAppService::Status FakeAppService::status() const {
    ++statusReads;
    return currentStatus;
}

void FakeAppService::registerService() {
    ++registerCalls;
    Outcome outcome = next(registerOutcomes);
    apply(outcome, Status::enabled);
    // Thrown after the status is applied, so a catching caller already sees the scripted state.
    if (outcome.error) throw *outcome.error;
}

void FakeAppService::unregister(UnregisterCompletion completion) {
    ++unregisterCalls;
    pending_.push_back(Pending{next(unregisterOutcomes), std::move(completion)});
    if (!holdsUnregisterCompletions) completeUnregister();
}

std::function<void()> FakeAppService::takeUnregisterCompletion() {
    QC_PRECONDITION(!pending_.empty(), "no unregistration is held");
    Pending held = std::move(pending_.front());
    pending_.pop_front();
    // The status changes here, when the completion is taken, not when the returned function runs.
    apply(held.outcome, Status::notRegistered);
    auto error = held.outcome.error;
    auto completion = std::move(held.completion);
    return [completion = std::move(completion), error] {
        if (completion) completion(error);
    };
}

void FakeAppService::completeUnregister() {
    takeUnregisterCompletion()();
}

}  // namespace quillcast::platform
