/*
 * Formats either kind of endpoint as text.
 */
#include "platform/Network/NWEndpoint.hpp"

namespace quillcast::platform {

std::string NWEndpoint::description() const {
    if (const Service* s = asService()) return s->name + "." + s->type + "." + s->domain.value_or("local.");
    const HostPort& h = std::get<HostPort>(value_);
    // Only an IPv6 host contains a colon; brackets keep its port distinguishable.
    bool v6 = h.host.find(':') != std::string::npos;
    return (v6 ? "[" + h.host + "]" : h.host) + ":" + std::to_string(h.port);
}

}  // namespace quillcast::platform
