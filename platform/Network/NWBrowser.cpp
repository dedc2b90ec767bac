/*
 * Reports a browser's states and turns result sets from one of two backends, a registry or a
 * Source, into change lists. start posts the setup to the queue, and from then on each change
 * signal leads there to refresh, which compares a fresh result set with results_ and calls the
 * handler. mutex_ guards the flags and results_ but is not held while a backend or handler is
 * called, so cancelled_ is checked again after each such gap.
 */
#include "platform/Network/NWBrowser.hpp"

#include <algorithm>

#include "platform/Network/AvahiBrowseSource.hpp"
#include "platform/Network/AvahiDNSService.hpp"
#include "platform/Network/NetworkStack.hpp"

namespace quillcast::platform {

std::shared_ptr<NWBrowser> NWBrowser::make(Descriptor descriptor, NWParameters parameters) {
    if (AvahiDNSService::selected()) {
        // Made before the return statement, which moves descriptor away.
        auto source = makeAvahiBrowseSource(descriptor);
        return std::make_shared<NWBrowser>(std::move(descriptor), std::move(parameters), std::move(source));
    }
    return std::make_shared<NWBrowser>(std::move(descriptor), std::move(parameters),
                                       NetworkStack::current().registry());
}

NWBrowser::NWBrowser(Descriptor descriptor, NWParameters parameters,
                     std::shared_ptr<BonjourRegistry> registry)
    : descriptor_(std::move(descriptor)),
      parameters_(std::move(parameters)),
      registry_(std::move(registry)) {}

NWBrowser::NWBrowser(Descriptor descriptor, NWParameters parameters, std::shared_ptr<Source> source)
    : descriptor_(std::move(descriptor)), parameters_(std::move(parameters)), source_(std::move(source)) {}

NWBrowser::State NWBrowser::state() const {
    std::lock_guard lock(mutex_);
    return slot_.current();
}

std::vector<NWBrowser::Result> NWBrowser::browseResults() const {
    std::lock_guard lock(mutex_);
    return results_;
}

void NWBrowser::setStateUpdateHandler(StateHandler handler) {
    slot_.setHandler(std::move(handler));
}

void NWBrowser::setBrowseResultsChangedHandler(ResultsHandler handler) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    // The swap leaves the old handler in the parameter, which outlives the lock, so its captures
    // are destroyed without mutex_ held.
    std::swap(resultsHandler_, handler);
}

void NWBrowser::start(std::shared_ptr<DispatchQueue> queue) {
    {
        std::lock_guard lock(mutex_);
        if (started_ || cancelled_) return;
        started_ = true;
        queue_ = queue;
    }
    auto script = registry_ ? registry_->takeBrowserScript(descriptor_.type) : std::nullopt;
    queue->async([self = shared_from_this(), script = std::move(script), queue] {
        if (script) {
            for (const State& state : *script) self->report(state);
            // Browsing follows only a script that ends in ready. One ending in failed stops here,
            // and an empty one stops without reporting a state.
            if (script->empty() || script->back().kind() != State::Kind::ready) return;
        } else if (!self->source_) {
            self->report(State::ready());
        }
        // The observation is stored in the browser, so its callback holds only a weak reference
        // and does not keep the browser alive.
        std::weak_ptr<NWBrowser> weak = self;
        if (self->source_) {
            auto observation = self->source_->observe(queue, [weak] {
                if (auto browser = weak.lock()) browser->refresh();
            });
            // With a source, ready waits until observe has succeeded; a registry browser has
            // already reported it above.
            if (!observation) return self->report(State::failed(NWError::dns(NWError::dnsServiceNotRunning)));
            self->report(State::ready());
            {
                std::lock_guard lock(self->mutex_);
                // The state handler may just have called cancel. Storing the observation now would
                // leave it held after cancel had already emptied observation_.
                if (self->cancelled_) return;
                self->observation_ = std::move(observation);
                self->browsing_ = true;
            }
            // refresh ignores signals that come before browsing_ is set, so this call picks up
            // whatever was found meanwhile.
            return self->refresh();
        }
        auto observation = self->registry_->observe([weak] {
            auto browser = weak.lock();
            if (!browser) return;
            std::shared_ptr<DispatchQueue> queue;
            {
                std::lock_guard lock(browser->mutex_);
                if (browser->cancelled_) return;
                queue = browser->queue_;
            }
            // The registry's callback does no work itself but moves to the browser's queue, where
            // handlers must run.
            queue->async([browser] { browser->refresh(); });
        });
        {
            std::lock_guard lock(self->mutex_);
            if (self->cancelled_) return;
            self->observation_ = std::move(observation);
            self->browsing_ = true;
        }
        self->refresh();
    });
}

void NWBrowser::refresh() {
    std::vector<Result> results;
    if (source_ && source_->failed()) {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_ || !browsing_) return;
            // Clearing browsing_ makes later refreshes return early, so the failure is reported
            // once.
            browsing_ = false;
        }
        return report(State::failed(NWError::dns(NWError::dnsServiceNotRunning)));
    }
    if (source_)
        results = source_->results();
    else
        for (const BonjourRegistry::Entry& entry : registry_->browse(descriptor_.type, descriptor_.domain))
            results.push_back(Result{entry.endpoint, descriptor_.includeTXTRecord
                                                         ? std::optional(entry.txtRecord)
                                                         : std::nullopt});
    std::vector<Change> changes;
    ResultsHandler handler;
    {
        std::lock_guard lock(mutex_);
        // An unchanged set is not reported, so a first refresh that finds nothing calls no
        // handler.
        if (cancelled_ || !browsing_ || results == results_) return;
        // Results are matched by endpoint. From {A, B} to {B with a new TXT record, C} the changes
        // are removed A, changed B, added C. The interface is part of a service endpoint, so one
        // name on two interfaces counts as two results.
        for (const Result& old : results_) {
            auto same = std::find_if(results.begin(), results.end(),
                                     [&](const Result& r) { return r.endpoint == old.endpoint; });
            if (same == results.end())
                changes.push_back(Change{Change::Kind::removed, old});
            else if (!(*same == old))
                changes.push_back(Change{Change::Kind::changed, *same});
        }
        for (const Result& now : results) {
            bool known = std::any_of(results_.begin(), results_.end(),
                                     [&](const Result& r) { return r.endpoint == now.endpoint; });
            if (!known) changes.push_back(Change{Change::Kind::added, now});
        }
        results_ = results;
        handler = resultsHandler_;
    }
    // Called without the lock, since the handler may call browseResults or cancel, which take the
    // non-recursive mutex_.
    if (handler) handler(results, changes);
}

void NWBrowser::cancel() {
    // These locals are declared outside the locked block so that what they take over is destroyed
    // after mutex_ is released.
    std::shared_ptr<DispatchQueue> queue;
    std::shared_ptr<void> observation;
    ResultsHandler droppedResults;
    StateHandler droppedState;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        observation.swap(observation_);
        droppedResults.swap(resultsHandler_);
        queue = queue_;
        // Without a queue the browser was never started, so no cancelled state is reported.
        if (!queue) droppedState = slot_.cancelUnstarted();
    }
    if (!queue) return;
    queue->async([self = shared_from_this()] { self->slot_.reportCancelled(); });
}

void NWBrowser::report(const State& state) {
    slot_.report(state);
}

}  // namespace quillcast::platform
