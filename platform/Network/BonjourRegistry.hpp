// The simulated Bonjour (DNS-SD) registry: the services that listeners advertise, as browsers see them
// and as connections to a service endpoint resolve them. Linux has no Bonjour daemon here, so a network
// stack owns one registry: the live stack a process-wide one (reset it between tests), the fake network
// its own. Changes reach observers synchronously, outside the lock. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Network/NWEndpoint.hpp"
#include "platform/Network/NWServiceState.hpp"
#include "platform/Network/NWTXTRecord.hpp"

namespace quillcast::platform {

class BonjourRegistry {
  public:
    struct Entry {
        NWEndpoint endpoint;  // always a service endpoint, with the name as registered
        NWTXTRecord txtRecord;
        std::optional<std::uint16_t> port;  // where a live listener receives (on loopback)
        std::uint64_t listener = 0;         // identity of the publishing listener (fake network)
        // Reachable only over the peer-to-peer interfaces (the iPad is not on this network): only
        // browsers that include peer-to-peer see it. Linux has no such interfaces; tests set it.
        bool peerToPeerOnly = false;
    };
    using Observer = std::function<void()>;

    BonjourRegistry() = default;
    BonjourRegistry(const BonjourRegistry&) = delete;
    BonjourRegistry& operator=(const BonjourRegistry&) = delete;

    // The live stack's registry.
    static std::shared_ptr<BonjourRegistry> shared();

    // Publishes a service and returns its token. A name already taken for that type and domain gets
    // " (2)", " (3)", ... as Bonjour renames a conflicting service.
    std::uint64_t publish(const std::string& name, const std::string& type,
                          const std::optional<std::string>& domain, NWTXTRecord txtRecord,
                          std::optional<std::uint16_t> port, std::uint64_t listener = 0);
    // Replaces the TXT record of a published service; unknown tokens are ignored.
    void update(std::uint64_t token, NWTXTRecord txtRecord);
    void withdraw(std::uint64_t token);
    // Moves a published service into (true) or out of the peer-to-peer-only scope; unknown tokens are
    // ignored.
    void setPeerToPeerOnly(std::uint64_t token, bool peerToPeerOnly);

    // The services of a type in a domain (none: the default), in publication order.
    std::vector<Entry> browse(const std::string& type, const std::optional<std::string>& domain) const;
    // The service an endpoint names, if published.
    std::optional<Entry> resolve(const NWEndpoint::Service& service) const;

    // Observers run after every change until their handle is released.
    std::shared_ptr<void> observe(Observer observer);

    // Fault switch: the next browser started for `type` reports these states in order instead of ready.
    void scriptBrowserStates(const std::string& type, std::vector<NWServiceState> states);
    std::optional<std::vector<NWServiceState>> takeBrowserScript(const std::string& type);

    // Forgets every service, observer and script (between tests).
    void reset();

  private:
    struct Record {
        std::uint64_t token;
        Entry entry;
    };
    void notify();

    mutable std::mutex mutex_;
    std::vector<Record> records_;
    std::uint64_t nextToken_ = 1;
    std::vector<std::weak_ptr<Observer>> observers_;
    std::map<std::string, std::vector<NWServiceState>> browserScripts_;
};

}  // namespace quillcast::platform
