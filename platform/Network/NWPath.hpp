// A network path as a connection or a path monitor sees it: whether it can carry data, and over which
// interfaces. A plain value; two paths compare equal when status and interfaces (name, index, type)
// match, and therefore the interface types in use too.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Network/NWEndpoint.hpp"

namespace quillcast::platform {

struct NWInterface {
    enum class Type { other, wifi, cellular, wiredEthernet, loopback };
    std::string name;  // "lo", "wlan0"
    Type type = Type::other;
    unsigned index = 0;  // the system's interface index; 0 when unknown
    friend bool operator==(const NWInterface&, const NWInterface&) = default;
};

struct NWPath {
    enum class Status { satisfied, unsatisfied, requiresConnection };
    Status status = Status::unsatisfied;
    std::vector<NWInterface> availableInterfaces;
    // A connection's path: the address it reaches, when it reaches a host and port.
    std::optional<NWEndpoint> remoteEndpoint = std::nullopt;

    bool usesInterfaceType(NWInterface::Type type) const {
        for (const NWInterface& i : availableInterfaces)
            if (i.type == type) return true;
        return false;
    }

    friend bool operator==(const NWPath&, const NWPath&) = default;
};

}  // namespace quillcast::platform
