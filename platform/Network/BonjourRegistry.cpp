/*
 * Keeps the services published inside this process and answers browsing and resolving from that
 * list. publish hands out a token that later updates, withdraws or flags the record, and each real
 * change ends in notify, which tells observers only that something changed; they browse again to
 * learn what. mutex_ guards the records, observers and browser scripts, and is released before any
 * observer runs.
 */
#include "platform/Network/BonjourRegistry.hpp"

#include <algorithm>

namespace quillcast::platform {

namespace {

// A missing and an empty domain both mean "local.", so they match each other and an explicit
// "local."; "local" without the dot is a different domain.
std::string domainOf(const std::optional<std::string>& domain) {
    return domain && !domain->empty() ? *domain : "local.";
}

bool sameService(const NWEndpoint::Service& a, const std::string& name, const std::string& type,
                 const std::optional<std::string>& domain) {
    return a.name == name && a.type == type && domainOf(a.domain) == domainOf(domain);
}

}  // namespace

// The pointer is never freed, so no destructor runs at exit and late users still find the
// registry.
std::shared_ptr<BonjourRegistry> BonjourRegistry::shared() {
    static auto* registry = new std::shared_ptr<BonjourRegistry>(
        std::make_shared<BonjourRegistry>());  // lives as long as the process
    return *registry;
}

std::uint64_t BonjourRegistry::publish(const std::string& name, const std::string& type,
                                       const std::optional<std::string>& domain, NWTXTRecord txtRecord,
                                       std::optional<std::uint16_t> port, std::uint64_t listener) {
    std::uint64_t token;
    {
        std::lock_guard lock(mutex_);
        std::string unique = name;
        auto taken = [&](const std::string& candidate) {
            return std::any_of(records_.begin(), records_.end(), [&](const Record& r) {
                // Records are built only in publish, with NWEndpoint::service, so each endpoint
                // has a service to dereference.
                return sameService(*r.entry.endpoint.asService(), candidate, type, domain);
            });
        };
        // Finds the first free name: with "Desk" and "Desk (2)" taken, a third "Desk" becomes
        // "Desk (3)". The same name under another type or domain is no conflict. The lock is held
        // until the record is added, so two publishers cannot settle on one name.
        for (int n = 2; taken(unique); ++n) unique = name + " (" + std::to_string(n) + ")";
        token = nextToken_++;
        records_.push_back(Record{
            token, Entry{NWEndpoint::service(unique, type, domain), std::move(txtRecord), port, listener}});
    }
    // Called after the lock's scope has ended, because notify locks mutex_ itself.
    notify();
    return token;
}

void BonjourRegistry::update(std::uint64_t token, NWTXTRecord txtRecord) {
    {
        std::lock_guard lock(mutex_);
        auto it =
            std::find_if(records_.begin(), records_.end(), [&](const Record& r) { return r.token == token; });
        // A token already withdrawn is ignored, and observers hear nothing.
        if (it == records_.end()) return;
        it->entry.txtRecord = std::move(txtRecord);
    }
    notify();
}

void BonjourRegistry::withdraw(std::uint64_t token) {
    {
        std::lock_guard lock(mutex_);
        auto removed = std::erase_if(records_, [&](const Record& r) { return r.token == token; });
        if (removed == 0) return;
    }
    notify();
}

// Setting the value the record already has returns early, so observers are not woken for nothing.
void BonjourRegistry::setPeerToPeerOnly(std::uint64_t token, bool peerToPeerOnly) {
    {
        std::lock_guard lock(mutex_);
        auto found =
            std::find_if(records_.begin(), records_.end(), [&](const Record& r) { return r.token == token; });
        if (found == records_.end() || found->entry.peerToPeerOnly == peerToPeerOnly) return;
        found->entry.peerToPeerOnly = peerToPeerOnly;
    }
    notify();
}

// Gives copies in the order of publishing, which stay valid after the lock is released. Entries
// marked peer-to-peer only are included with their flag, so leaving them out is up to the caller.
std::vector<BonjourRegistry::Entry> BonjourRegistry::browse(const std::string& type,
                                                            const std::optional<std::string>& domain) const {
    std::lock_guard lock(mutex_);
    std::vector<Entry> found;
    for (const Record& r : records_) {
        const NWEndpoint::Service& s = *r.entry.endpoint.asService();
        if (s.type == type && domainOf(s.domain) == domainOf(domain)) found.push_back(r.entry);
    }
    return found;
}

std::optional<BonjourRegistry::Entry> BonjourRegistry::resolve(const NWEndpoint::Service& service) const {
    std::lock_guard lock(mutex_);
    for (const Record& r : records_)
        if (sameService(*r.entry.endpoint.asService(), service.name, service.type, service.domain))
            return r.entry;
    return std::nullopt;
}

// The returned handle owns the observer and the registry keeps only a weak reference, so the
// caller must hold the handle for as long as it wants calls. Registering calls nothing: records
// published earlier have to be browsed for. Expired observers are cleared out here.
std::shared_ptr<void> BonjourRegistry::observe(Observer observer) {
    auto handle = std::make_shared<Observer>(std::move(observer));
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [](const std::weak_ptr<Observer>& w) { return w.expired(); });
    observers_.push_back(handle);
    return handle;
}

void BonjourRegistry::scriptBrowserStates(const std::string& type, std::vector<NWServiceState> states) {
    std::lock_guard lock(mutex_);
    browserScripts_[type] = std::move(states);
}

// Taking a script removes it, so it serves one browser; the next one of that type gets none until
// another is set.
std::optional<std::vector<NWServiceState>> BonjourRegistry::takeBrowserScript(const std::string& type) {
    std::lock_guard lock(mutex_);
    auto it = browserScripts_.find(type);
    if (it == browserScripts_.end()) return std::nullopt;
    auto states = std::move(it->second);
    browserScripts_.erase(it);
    return states;
}

// Observers are dropped without being told. The token counter is not reset, so a token from before
// does not match a record published later.
void BonjourRegistry::reset() {
    std::lock_guard lock(mutex_);
    records_.clear();
    observers_.clear();
    browserScripts_.clear();
}

// Strong references are collected under the lock and called after it, so an observer may browse,
// publish or drop its handle from inside the call. One whose handle is released meanwhile can
// still get this last call.
void BonjourRegistry::notify() {
    std::vector<std::shared_ptr<Observer>> live;
    {
        std::lock_guard lock(mutex_);
        for (const auto& w : observers_)
            if (auto o = w.lock()) live.push_back(std::move(o));
    }
    for (const auto& o : live) (*o)();
}

}  // namespace quillcast::platform
