#include "Quillcast_Mac/Input/PencilActivationCompatibility.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "platform/Precondition.hpp"

namespace quillcast {

using platform::CGPoint;
using platform::UUID;

namespace {

bool isPencilSample(const PencilEvent& event) {
    return !event.flags.isDisjoint(EventFlags::flag1 | EventFlags::flag2);
}

bool isHover(const PencilEvent& event) {
    return event.type == EventType::hoverEnter || event.type == EventType::hoverExit ||
           event.flags.contains(EventFlags::flag8);
}

bool isLift(const PencilEvent& event) {
    return event.type == EventType::tipUp || event.type == EventType::cancel;
}

bool isFinite(CGPoint p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

}  // namespace

template <class Step>
auto PencilActivationCompatibility::weakly(Step step) {
    return [weak = weak_from_this(), step = std::move(step)](auto&&... args) {
        using Result = decltype(step(std::declval<PencilActivationCompatibility&>(), args...));
        if (auto self = weak.lock()) return step(*self, std::forward<decltype(args)>(args)...);
        if constexpr (!std::is_void_v<Result>) return Result{};
    };
}

std::shared_ptr<PencilActivationCompatibility> PencilActivationCompatibility::make(
    Collaborators collaborators, Now now, int majorVersion, Admission admission, StateChanged stateChanged,
    std::shared_ptr<platform::SecRandom> tokenSource) {
    QC_PRECONDITION(collaborators.resolver && collaborators.requester && collaborators.scheduler &&
                        collaborators.guardFactory,
                    "pencil activation needs all four collaborators");
    QC_PRECONDITION(now && admission && stateChanged && tokenSource,
                    "pencil activation needs all its closures");
    return std::shared_ptr<PencilActivationCompatibility>(new PencilActivationCompatibility(
        std::move(collaborators), std::move(now), majorVersion, std::move(admission), std::move(stateChanged),
        std::move(tokenSource)));
}

PencilActivationCompatibility::PencilActivationCompatibility(Collaborators collaborators, Now now,
                                                             int majorVersion, Admission admission,
                                                             StateChanged stateChanged,
                                                             std::shared_ptr<platform::SecRandom> tokenSource)
    : resolver_(std::move(collaborators.resolver)),
      requester_(std::move(collaborators.requester)),
      scheduler_(std::move(collaborators.scheduler)),
      guardFactory_(std::move(collaborators.guardFactory)),
      now_(std::move(now)),
      majorVersion_(majorVersion),
      admission_(std::move(admission)),
      stateChanged_(std::move(stateChanged)),
      tokenSource_(std::move(tokenSource)) {}

PencilActivationCompatibility::~PencilActivationCompatibility() {
    // Deferred steps already find nothing; stop the request and the guard's thread early.
    if (!pending_) return;
    if (pending_->request) pending_->request->cancel();
    if (pending_->timer) pending_->timer->cancel();
    if (pending_->inputGuard) pending_->inputGuard->cancel();
}

PencilActivationCompatibility::Pending* PencilActivationCompatibility::pendingWith(const UUID& token) {
    return pending_ && pending_->context.token == token ? &*pending_ : nullptr;
}

bool PencilActivationCompatibility::guardIsValid(const Pending& pending) const {
    return pending.inputGuard && pending.inputGuard->isValid();
}

void PencilActivationCompatibility::publish(const Context& context, Phase phase,
                                            std::optional<std::string> reason) {
    State state{context, phase, std::move(reason)};
    state_ = state;
    stateChanged_(state);
}

PencilActivationCompatibility::Context PencilActivationCompatibility::endPending() {
    // Removed before anything is cancelled, so a cancel that calls back finds no hold.
    Pending ended = std::move(*pending_);
    pending_.reset();
    suppressUntilLift_ = true;
    if (ended.request) ended.request->cancel();
    if (ended.timer) ended.timer->cancel();
    if (ended.inputGuard) ended.inputGuard->cancel();
    return std::move(ended.context);
}

void PencilActivationCompatibility::drop(const UUID& token, std::optional<std::string> reason) {
    if (!pendingWith(token)) return;
    Context context = endPending();
    publish(context, Phase::dropped, std::move(reason));
}

void PencilActivationCompatibility::cancelPending() {
    if (!pending_) return;
    auto self = shared_from_this();
    Context context = endPending();
    publish(context, Phase::cancelled, std::nullopt);
}

void PencilActivationCompatibility::setSource(std::int32_t pid, std::optional<std::int32_t> stateID) {
    auto self = shared_from_this();
    cancelPending();
    // -1, 0 and 1 name the private, combined-session and HID-system states: not ours alone.
    if (stateID && pid > 0 && *stateID != -1 && *stateID != 0 && *stateID != 1)
        sourceIdentity_ = SourceIdentity{pid, *stateID};
    else
        sourceIdentity_.reset();
}

bool PencilActivationCompatibility::admitDown(const PencilEvent& event, bool enabled, bool buttonDown,
                                              Admitted admitted, Deliver deliver, CGPoint point) {
    auto self = shared_from_this();
    const bool pencil = isPencilSample(event);

    if (pending_) {
        if (isLift(event)) {  // the lift of a held down is not posted
            cancelPending();
            suppressUntilLift_ = false;
            return true;
        }
        if (isHover(event)) {
            cancelPending();
            suppressUntilLift_ = false;
            return false;
        }
        if (event.isFingerSample()) {  // the pencil contact after it stays swallowed
            cancelPending();
            return false;
        }
        // Another pencil kind (or a pencil gesture sent without pencil bits), or a point we cannot use.
        if (event.type != EventType::move || !isFinite(point)) {
            cancelPending();
            return true;
        }
        const UUID token = pending_->context.token;
        if (pending_->moves.size() >= maximumBufferedMoves) {
            drop(token, std::nullopt);
        } else if (now_() < pending_->deadline) {
            pending_->moves.push_back(std::move(deliver));
        } else {
            drop(token, std::nullopt);
        }
        return true;
    }

    if (suppressUntilLift_) {
        if (isLift(event)) {
            suppressUntilLift_ = false;
            return pencil;
        }
        if (pencil && isHover(event)) {
            suppressUntilLift_ = false;
            return false;
        }
        if (pencil) return true;
        // Finger samples go on.
    }

    if (!enabled || majorVersion_ < firstHoldingMajorVersion || !pencil || event.type != EventType::tipDown ||
        buttonDown)
        return false;
    if (!resolver_->modifiersAreClear()) return false;

    const double t0 = now_();
    TargetResolution outcome = resolver_->resolveTarget(point);
    if (outcome.kind == TargetResolution::Kind::deliverNow) return false;
    if (outcome.kind != TargetResolution::Kind::hold || !outcome.hold) {
        suppressUntilLift_ = true;
        return true;
    }
    TargetResolution::Hold& hold = *outcome.hold;
    const double deadline = t0 + holdSeconds;

    std::optional<TargetWindowSnapshot> snapshot = resolver_->targetWindowSnapshot(hold.target);
    bool hadUniqueWindowFrame;
    if (snapshot) {
        hadUniqueWindowFrame = snapshot->hasUniqueWindowFrame;
    } else {
        auto second = resolver_->targetWindowSnapshot(hold.target);
        hadUniqueWindowFrame = second ? second->hasUniqueWindowFrame : false;
    }

    if (pending_) cancelPending();  // only a re-entrant caller could have started one meanwhile
    Context context{UUID::random(*tokenSource_), point,
                    std::move(hold.target),      hold.foreground,
                    std::move(hold.input),       hadUniqueWindowFrame,
                    std::move(snapshot)};
    const UUID token = context.token;
    Pending pending;
    pending.context = context;
    pending.deadline = deadline;
    pending.deliver = std::move(deliver);
    pending.admitted = std::move(admitted);
    pending_ = std::move(pending);
    publish(context, Phase::pending, std::nullopt);
    if (!pendingWith(token)) return true;

    if (!sourceIdentity_) {
        drop(token, std::string(reasonInputGuardUnavailable));
        return true;
    }
    auto inputGuard = guardFactory_->makeGuard(
        *sourceIdentity_, weakly([token](PencilActivationCompatibility& core, const std::string& reason) {
            core.drop(token, reason);
        }));
    if (!inputGuard) {
        drop(token, std::string(reasonInputGuardUnavailable));
        return true;
    }
    if (Pending* p = pendingWith(token)) {
        p->inputGuard = std::move(inputGuard);
        startRequest(token);
    } else {
        inputGuard->cancel();
    }
    return true;
}

void PencilActivationCompatibility::startRequest(const UUID& token) {
    Pending* p = pendingWith(token);
    if (!p) return;
    const double now = now_();
    if (now >= p->deadline) {
        drop(token, std::string(reasonOnsetDeadline));
        return;
    }
    if (!guardIsValid(*p)) {  // the guard's thread needs a moment to start
        auto timer = scheduler_->schedule(
            weakly([token](PencilActivationCompatibility& core) { core.startRequest(token); }),
            std::min(p->deadline - now, guardPollSeconds));
        p = pendingWith(token);
        if (!p) {
            timer->cancel();
            return;
        }
        if (p->timer) p->timer->cancel();
        p->timer = std::move(timer);
        return;
    }
    const Context context = p->context;
    auto request = requester_->request(
        context, p->deadline, weakly([token](PencilActivationCompatibility& core, WindowEvidence evidence) {
            return core.requestAccepted(token, evidence);
        }),
        weakly([token](PencilActivationCompatibility& core, CheckWindow checkWindow) {
            core.requestCompleted(token, std::move(checkWindow));
        }));
    p = pendingWith(token);
    if (!p) {
        if (request) request->cancel();
        return;
    }
    if (!request) {
        drop(token, std::string(reasonActivationWorkerBusy));
        return;
    }
    p->request = std::move(request);
    armTimer(token, std::max(p->deadline - now_(), 0.0));
}

bool PencilActivationCompatibility::requestAccepted(const UUID& token, WindowEvidence evidence) {
    auto refuse = [&] {
        drop(token, std::nullopt);
        return false;
    };
    Pending* p = pendingWith(token);
    if (!p || p->windowEvidence || !(now_() < p->deadline) || !guardIsValid(*p)) return refuse();
    const Context context = p->context;
    if (resolver_->windowEvidence(context, evidence) != WindowVerdict::originalFrontmost) return refuse();
    if (!pendingWith(token) || !admission_(context, Checkpoint::beforeActivation)) return refuse();
    p = pendingWith(token);
    if (!p) return false;
    const Admitted admitted = p->admitted;  // a copy: the call may end the hold
    if (!admitted || !admitted()) return refuse();
    p = pendingWith(token);
    if (!p) return false;
    p->windowEvidence = evidence;
    publish(context, Phase::requested, std::nullopt);
    p = pendingWith(token);
    if (!p || !(now_() < p->deadline)) return false;
    return guardIsValid(*p);
}

void PencilActivationCompatibility::requestCompleted(const UUID& token, CheckWindow checkWindow) {
    Pending* p = pendingWith(token);
    if (!p) return;
    if (!checkWindow || !p->windowEvidence) {
        drop(token, std::nullopt);
        return;
    }
    p->checkWindow = std::move(checkWindow);
    const Context context = p->context;
    publish(context, Phase::waitingForeground, std::nullopt);
    pollForeground(token);
}

void PencilActivationCompatibility::armTimer(const UUID& token, double delay) {
    Pending* p = pendingWith(token);
    if (!p) return;
    if (auto old = std::move(p->timer)) old->cancel();
    auto timer = scheduler_->schedule(
        weakly([token](PencilActivationCompatibility& core) { core.timerFired(token); }), delay);
    p = pendingWith(token);
    if (!p) {
        timer->cancel();
        return;
    }
    p->timer = std::move(timer);
}

void PencilActivationCompatibility::timerFired(const UUID& token) {
    Pending* p = pendingWith(token);
    if (!p) return;
    if (p->checkWindow)
        pollForeground(token);
    else
        drop(token, std::nullopt);  // the deadline, before the request completed
}

void PencilActivationCompatibility::pollForeground(const UUID& token) {
    Pending* p = pendingWith(token);
    if (!p) return;
    if (!p->checkWindow || !p->windowEvidence || !(now_() < p->deadline) || !guardIsValid(*p)) {
        drop(token, std::nullopt);
        return;
    }
    const Context context = p->context;
    const WindowVerdict verdict = resolver_->windowEvidence(context, *p->windowEvidence);
    p = pendingWith(token);
    if (!p) return;
    switch (verdict) {
        case WindowVerdict::originalFrontmost:
            armTimer(token, std::min(p->deadline - now_(), foregroundPollSeconds));
            return;
        case WindowVerdict::targetFrontmost: {
            CheckWindow check = std::move(p->checkWindow);
            p->checkWindow = nullptr;
            armTimer(token, std::max(p->deadline - now_(), 0.0));
            check(
                weakly([token](PencilActivationCompatibility& core, std::optional<WindowEvidence> evidence) {
                    core.deliverAfterForeground(token, evidence);
                }));
            return;
        }
        case WindowVerdict::mismatch:
            break;
    }
    drop(token, std::nullopt);
}

void PencilActivationCompatibility::deliverAfterForeground(const UUID& token,
                                                           std::optional<WindowEvidence> evidence) {
    auto refuse = [&] { drop(token, std::nullopt); };
    Pending* p = pendingWith(token);
    if (!p) return;
    if (!evidence || !(now_() < p->deadline) || !guardIsValid(*p)) return refuse();
    const Context context = p->context;
    if (resolver_->windowEvidence(context, *evidence) != WindowVerdict::targetFrontmost) return refuse();
    if (!pendingWith(token)) return;
    if (!admission_(context, Checkpoint::beforeDown)) return refuse();
    p = pendingWith(token);
    if (!p) return;
    const Admitted admitted = p->admitted;
    if (!admitted || !admitted()) return refuse();

    p = pendingWith(token);
    if (!p) return;  // a callback ended or replaced the hold
    if (!(now_() < p->deadline) || !guardIsValid(*p)) return refuse();

    const Deliver deliver = p->deliver;
    DeliverCheckpoint checkpoint = [weak = weak_from_this(), token, inputGuard = p->inputGuard,
                                    deadline = p->deadline] {
        auto core = weak.lock();
        return core && core->pendingWith(token) && inputGuard && inputGuard->isValid() &&
               core->now_() < deadline;
    };
    const bool posted = deliver && deliver(checkpoint);
    if (!pendingWith(token)) return;
    if (!posted) return refuse();

    Pending held = std::move(*pending_);
    pending_.reset();
    if (held.timer) held.timer->cancel();
    if (held.inputGuard) held.inputGuard->cancel();
    for (const Deliver& move : held.moves)
        if (move) move(DeliverCheckpoint{});
    publish(held.context, Phase::delivered, std::nullopt);
}

}  // namespace quillcast
