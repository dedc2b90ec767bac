// The route decision: which one transport's input the coordinator uses, and which transports rank
// below it and are suspended. Pure; the coordinator calls it on the main thread after every state
// change.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>

#include "Quillcast_Mac/Model/ConnectionState.hpp"
#include "Quillcast_Mac/Model/TransportKind.hpp"

namespace quillcast {

class Transport;

struct TransportRouter {
    TransportRouter() = delete;

    struct Decision {
        std::optional<TransportKind> active;  // nothing when no transport is connected
        std::set<TransportKind> suspendedKinds;

        friend bool operator==(const Decision&, const Decision&) = default;
    };

    // Among the transports whose state in `states` is connected (a kind missing from the map is not),
    // the first of the highest priority is active: a later one replaces it only with a strictly
    // higher priority, so ties go by list order. Every other transport of a strictly lower priority is
    // suspended, connected or not; none of an equal or higher one is. With nothing connected nothing is
    // active and nothing is suspended. REQUIRES: no null transport.
    static Decision decide(std::span<const std::shared_ptr<Transport>> transports,
                           const std::map<TransportKind, ConnectionState>& states);
};

}  // namespace quillcast
