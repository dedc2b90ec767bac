// Pencil activation of background windows. A pencil-down on a window of an application that is not
// frontmost would, posted at once, only bring that application forward and lose the stroke's first
// touch. This core holds such a down for at most 0.2 s, has the requester bring the application
// forward, and posts the down (then the moves that arrived meanwhile) once that application is
// frontmost and the window under the pencil is still the one that was hit. Whenever anything is
// uncertain it drops the down and swallows the rest of the contact instead of drawing into the wrong
// window; an input guard watches for foreign input during the hold.
//
// The injector owns one and calls admitDown for its pencil samples. Main thread only, every operation;
// deferred steps hold the object weakly and carry their hold's token, so a step of an ended hold, or one
// that outlives the object, does nothing. Create it with make(): it must be owned by a shared_ptr.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillcast_Mac/Input/PencilActivationCancellation.hpp"
#include "Quillcast_Mac/Input/PencilActivationGuarding.hpp"
#include "Quillcast_Mac/Input/PencilActivationRecords.hpp"
#include "Quillcast_Mac/Input/PencilActivationRequesting.hpp"
#include "Quillcast_Mac/Input/PencilActivationResolving.hpp"
#include "Quillcast_Mac/Input/PencilActivationScheduling.hpp"
#include "platform/Security/SecRandom.hpp"
#include "shared/PencilEvent.hpp"

namespace quillcast {

class PencilActivationCompatibility final
    : public PencilActivationRecords,
      public std::enable_shared_from_this<PencilActivationCompatibility> {
  public:
    // The caller's own veto at each checkpoint of a hold.
    using Admission = std::function<bool(const Context& context, Checkpoint checkpoint)>;
    // Every phase change, as published in state().
    using StateChanged = std::function<void(const State& state)>;
    // Seconds of system uptime.
    using Now = std::function<double()>;

    static constexpr double holdSeconds = 0.2;         // the down is never posted later than this
    static constexpr double guardPollSeconds = 0.002;  // retry while the guard's thread starts
    static constexpr double foregroundPollSeconds = 0.008;
    static constexpr std::size_t maximumBufferedMoves = 64;
    static constexpr int firstHoldingMajorVersion = 27;  // earlier systems activate on the down themselves

    // Reasons of dropped holds.
    static constexpr std::string_view reasonInputGuardUnavailable = "inputGuardUnavailable";
    static constexpr std::string_view reasonActivationWorkerBusy = "activationWorkerBusy";
    static constexpr std::string_view reasonOnsetDeadline = "onsetDeadline";
    static constexpr std::string_view reasonForeignInput = "foreignInput";
    static constexpr std::string_view reasonInputGuardDisabled = "inputGuardDisabled";

    struct Collaborators {
        std::shared_ptr<PencilActivationResolving> resolver;
        std::shared_ptr<PencilActivationRequesting> requester;
        std::shared_ptr<PencilActivationScheduling> scheduler;
        std::shared_ptr<PencilActivationGuarding> guardFactory;
    };

    // REQUIRES: every collaborator and closure present. `tokenSource` draws the hold tokens.
    static std::shared_ptr<PencilActivationCompatibility> make(
        Collaborators collaborators, Now now, int majorVersion, Admission admission,
        StateChanged stateChanged,
        std::shared_ptr<platform::SecRandom> tokenSource = platform::SecRandom::live());

    PencilActivationCompatibility(const PencilActivationCompatibility&) = delete;
    PencilActivationCompatibility& operator=(const PencilActivationCompatibility&) = delete;
    ~PencilActivationCompatibility();

    // Ends any hold (cancelled), then keeps (pid, stateID) as the event source the guard lets pass:
    // only for a positive pid and a state id other than -1, 0 and 1 (the private, combined-session and
    // HID-system states, which other processes share); otherwise no source, so nothing can be held.
    void setSource(std::int32_t pid, std::optional<std::int32_t> stateID);

    // Offers one pencil or finger sample at `point` (global display coordinates). True when the core
    // took it over (held, buffered or swallowed); false when the caller must post it at once. `deliver`
    // posts this sample later; `admitted` asks whether the input is still wanted.
    bool admitDown(const PencilEvent& event, bool enabled, bool buttonDown, Admitted admitted,
                   Deliver deliver, platform::CGPoint point);

    // Ends the hold, if any, with phase cancelled; the rest of its contact is swallowed.
    void cancelPending();

    // Set while the rest of a contact is swallowed; the injector clears it directly.
    bool suppressUntilLift() const { return suppressUntilLift_; }
    void setSuppressUntilLift(bool suppress) { suppressUntilLift_ = suppress; }

    const std::optional<State>& state() const { return state_; }
    const std::optional<SourceIdentity>& sourceIdentity() const { return sourceIdentity_; }
    bool hasPending() const { return pending_.has_value(); }
    int majorVersion() const { return majorVersion_; }

  private:
    // The held down.
    struct Pending {
        Context context;
        double deadline = 0;  // seconds of uptime; the down is never delivered at or after it
        Deliver deliver;
        Admitted admitted;
        std::shared_ptr<PencilActivationCancellation> request;
        std::shared_ptr<PencilActivationCancellation> timer;
        std::optional<WindowEvidence> windowEvidence;  // accepted at the checkpoint before activation
        CheckWindow checkWindow;                       // the requester's re-check, given at completion
        std::vector<Deliver> moves;                    // arrived during the hold, in order
        std::shared_ptr<PencilActivationInputGuard> inputGuard;
    };

    PencilActivationCompatibility(Collaborators collaborators, Now now, int majorVersion, Admission admission,
                                  StateChanged stateChanged,
                                  std::shared_ptr<platform::SecRandom> tokenSource);

    Pending* pendingWith(const platform::UUID& token);
    bool guardIsValid(const Pending& pending) const;
    void publish(const Context& context, Phase phase, std::optional<std::string> reason);
    // Removes the Pending and cancels its request, timer and guard; sets suppressUntilLift.
    Context endPending();
    void drop(const platform::UUID& token, std::optional<std::string> reason);

    void startRequest(const platform::UUID& token);
    bool requestAccepted(const platform::UUID& token, WindowEvidence evidence);
    void requestCompleted(const platform::UUID& token, CheckWindow checkWindow);
    void armTimer(const platform::UUID& token, double delay);
    void timerFired(const platform::UUID& token);
    void pollForeground(const platform::UUID& token);
    void deliverAfterForeground(const platform::UUID& token, std::optional<WindowEvidence> evidence);

    // A closure that runs `step` on this object if it still exists.
    template <class Step>
    auto weakly(Step step);

    std::shared_ptr<PencilActivationResolving> resolver_;
    std::shared_ptr<PencilActivationRequesting> requester_;
    std::shared_ptr<PencilActivationScheduling> scheduler_;
    std::shared_ptr<PencilActivationGuarding> guardFactory_;
    Now now_;
    int majorVersion_;
    Admission admission_;
    StateChanged stateChanged_;
    std::shared_ptr<platform::SecRandom> tokenSource_;
    std::optional<Pending> pending_;
    bool suppressUntilLift_ = false;
    std::optional<SourceIdentity> sourceIdentity_;
    std::optional<State> state_;
};

}  // namespace quillcast
