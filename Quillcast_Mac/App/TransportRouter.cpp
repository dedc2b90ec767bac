/*
 * Finds the active transport in one pass over the list and collects the suspended kinds in a
 * second, because the priority to compare against is known only once the first pass has ended.
 */
#include "Quillcast_Mac/App/TransportRouter.hpp"

#include <limits>

#include "Quillcast_Mac/Transports/Transport.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

TransportRouter::Decision TransportRouter::decide(std::span<const std::shared_ptr<Transport>> transports,
                                                  const std::map<TransportKind, ConnectionState>& states) {
    const Transport* best = nullptr;
    for (const std::shared_ptr<Transport>& transport : transports) {
        QC_PRECONDITION(transport != nullptr, "route decision over a null transport");
        const auto state = states.find(transport->kind());
        // A kind without an entry in the map is passed over just like a disconnected one.
        if (state == states.end() || !state->second.isConnected()) continue;
        // For connected transports of priorities 10, 30 and 30 the second wins: 30 beats 10, but
        // the third is not strictly greater. Only the kind of the first is then suspended.
        if (best == nullptr || transport->priority() > best->priority()) best = transport.get();
    }

    // With no best, nothing ranks below the smallest priority, so nothing is suspended.
    const int bestPriority = best ? best->priority() : std::numeric_limits<int>::min();
    Decision decision;
    if (best) decision.active = best->kind();
    for (const std::shared_ptr<Transport>& transport : transports)
        if (transport.get() != best && transport->priority() < bestPriority)
            decision.suspendedKinds.insert(transport->kind());
    return decision;
}

}  // namespace quillcast
