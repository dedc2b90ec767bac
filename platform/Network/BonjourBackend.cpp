/*
 * Settles once per process whether Avahi or the in-process registry serves Bonjour. The first
 * caller of choose or chooseLater creates the shared Choice and drives its steps, either by
 * sleeping between them or by posting them to a queue. The step that decides ends in finish, which
 * stores the kind, publishes it in `chosen` for current() and then releases the waiters.
 * processMutex guards which Choice is the process's, and each Choice guards its own state with
 * mutex_.
 */
#include "platform/Network/BonjourBackend.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/Dispatch/Executor.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/Network/AvahiDNSService.hpp"
#include "platform/Network/AvahiSession.hpp"

namespace quillcast::platform {

namespace {

// Lies outside the values of Kind (0 and 1), so one atomic int can hold both "no choice yet" and
// the choice, and current() reads it without a lock.
constexpr int unchosen = -1;
std::atomic<int> chosen{unchosen};

// The match is exact: any other value, such as "Avahi" with a capital, counts as unset and leaves
// the decision to the probe.
std::optional<BonjourBackend::Kind> fromEnvironment() {
    const char* value = std::getenv("QUILLCAST_BONJOUR");
    if (!value) return std::nullopt;
    const std::string_view backend(value);
    if (backend == "avahi") return BonjourBackend::Kind::avahi;
    if (backend == "registry") return BonjourBackend::Kind::registry;
    return std::nullopt;
}

bool daemonRuns() {
#ifdef QUILLCAST_HAVE_AVAHI
    AvahiSession* session = AvahiSession::shared();
    return session && session->isRunning();
#else
    return false;
#endif
}

// The process's choice, made once by choose() or chooseLater().
std::mutex processMutex;
std::shared_ptr<BonjourBackend::Choice> processChoice;

// `made` tells the caller that it created the choice and so has to drive it. The test and the
// creation share one lock, so a single caller gets true.
std::shared_ptr<BonjourBackend::Choice> takeProcessChoice(bool& made) {
    std::lock_guard lock(processMutex);
    made = processChoice == nullptr;
    if (made)
        processChoice = BonjourBackend::Choice::make(
            {fromEnvironment(), AvahiDNSService::available(), &daemonRuns},
            [](BonjourBackend::Kind kind, std::string_view reason) {
                static const Logger log("com.quillcast.mac", "dnssd");
                chosen.store(static_cast<int>(kind));
                const std::string suffix = reason.empty() ? "" : " reason=" + std::string(reason);
                log.notice("bonjour_backend backend=%s%s", BonjourBackend::name(kind).data(), suffix.c_str());
            });
    return processChoice;
}

double secondsOn(const std::shared_ptr<DispatchQueue>& queue) {
    return static_cast<double>(queue->executor().clock().uptimeNanoseconds()) / 1e9;
}

}  // namespace

std::shared_ptr<BonjourBackend::Choice> BonjourBackend::Choice::make(Inputs inputs, Made made) {
    return std::make_shared<Choice>(std::move(inputs), std::move(made));
}

// A given kind skips the probe, so "avahi" is chosen even while no daemon runs. In a build without
// Avahi that request falls through to the registry, with "built_without_avahi" as the reason.
bool BonjourBackend::Choice::step(double now) {
    if (inputs_.given && (*inputs_.given == Kind::registry || inputs_.built)) {
        finish(*inputs_.given, "QUILLCAST_BONJOUR");
        return true;
    }
    if (!inputs_.built) {
        finish(Kind::registry, "built_without_avahi");
        return true;
    }
    // Asked without holding mutex_, because the answer may have to wait for Avahi's poll lock.
    if (inputs_.daemonRuns && inputs_.daemonRuns()) {
        finish(Kind::avahi, "");
        return true;
    }
    bool expired = false;
    {
        std::lock_guard lock(mutex_);
        // The first step that finds no daemon sets the deadline: at 5.0 it becomes 6.0, and the
        // first step at or after 6.0 gives up. The daemon is asked before this test, so one that
        // answers on that last step still wins.
        if (!deadline_) deadline_ = now + probeSeconds;
        expired = now >= *deadline_;
    }
    if (!expired) return false;
    finish(Kind::registry, "no_avahi_daemon");
    return true;
}

void BonjourBackend::Choice::finish(Kind kind, std::string_view reason) {
    decltype(waiters_) waiters;
    {
        // Storing the kind and taking the waiters under one lock means whenMade either sees the
        // kind or gets its waiter into this swap; none is left behind.
        std::lock_guard lock(mutex_);
        if (kind_) return;
        kind_ = kind;
        waiters.swap(waiters_);
    }
    // Runs before the waiters are queued, so current() already gives the choice when they run.
    // Both happen outside mutex_, so they may call back into this object.
    if (made_) made_(kind, reason);
    for (auto& [queue, then] : waiters) queue->async(std::move(then));
}

void BonjourBackend::Choice::start(const std::shared_ptr<DispatchQueue>& queue) {
    {
        std::lock_guard lock(mutex_);
        if (started_) return;
        started_ = true;
    }
    poll(queue);
}

// The queued step holds the choice strongly, but the delayed one only weakly: a choice dropped
// between two steps ends the polling.
void BonjourBackend::Choice::poll(std::shared_ptr<DispatchQueue> queue) {
    queue->async([self = shared_from_this(), queue] {
        if (self->step(secondsOn(queue))) return;
        const std::weak_ptr<Choice> weak = self;
        queue->asyncAfter(pollSeconds, [weak, queue] {
            if (auto choice = weak.lock()) choice->poll(queue);
        });
    });
}

BonjourBackend::Kind BonjourBackend::Choice::decideBlocking() {
    {
        std::lock_guard lock(mutex_);
        // Marks the choice as started, so a later start() does not poll it a second time.
        started_ = true;
    }
    const auto begin = std::chrono::steady_clock::now();
    const auto now = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
    while (!step(now())) std::this_thread::sleep_for(std::chrono::duration<double>(pollSeconds));
    // step answers true only after finish has stored a kind, so there is a value to read.
    return *result();
}

std::optional<BonjourBackend::Kind> BonjourBackend::Choice::result() const {
    std::lock_guard lock(mutex_);
    return kind_;
}

void BonjourBackend::Choice::whenMade(std::shared_ptr<DispatchQueue> queue, std::function<void()> then) {
    {
        std::lock_guard lock(mutex_);
        if (!kind_) {
            waiters_.emplace_back(std::move(queue), std::move(then));
            return;
        }
    }
    queue->async(std::move(then));
}

std::string_view BonjourBackend::name(Kind kind) {
    return kind == Kind::avahi ? "avahi" : "registry";
}

// A caller that did not create the choice sleeps until another thread has made it. The queue given
// to chooseLater must be free to run meanwhile, since its steps are what end this wait.
BonjourBackend::Kind BonjourBackend::choose() {
    bool made = false;
    const auto choice = takeProcessChoice(made);
    if (made) return choice->decideBlocking();
    // One under way elsewhere: wait for it.
    while (!choice->result()) std::this_thread::sleep_for(std::chrono::duration<double>(pollSeconds));
    return *choice->result();
}

void BonjourBackend::chooseLater(const std::shared_ptr<DispatchQueue>& queue) {
    bool made = false;
    const auto choice = takeProcessChoice(made);
    if (made) choice->start(queue);
}

// Takes the choice's mutex_ inside processMutex. finish calls out only after releasing mutex_, so
// the two are not taken in the opposite order.
bool BonjourBackend::choosing() {
    std::lock_guard lock(processMutex);
    return processChoice && !processChoice->result();
}

void BonjourBackend::whenChosen(std::shared_ptr<DispatchQueue> queue, std::function<void()> then) {
    std::shared_ptr<Choice> choice;
    {
        std::lock_guard lock(processMutex);
        choice = processChoice;
    }
    if (!choice) return queue->async(std::move(then));
    choice->whenMade(std::move(queue), std::move(then));
}

BonjourBackend::Kind BonjourBackend::current() {
    const int value = chosen.load();
    if (value != unchosen) return static_cast<Kind>(value);
    return fromEnvironment().value_or(Kind::registry);
}

}  // namespace quillcast::platform
