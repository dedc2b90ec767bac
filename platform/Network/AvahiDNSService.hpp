// DNS-SD over the Avahi daemon, for the live app on a real LAN: resolve asks Avahi's service resolver
// (host target, SRV port, TXT record, the interface it answered on), address lookup asks its host
// name resolver once per family asked for. Avahi's poll thread posts every reply to the operation's
// queue; nothing replies before `setDispatchQueue` or after `deallocate`. Without a running daemon an
// operation fails to attach with `serviceNotRunning`. Thread-safe.
#pragma once

#include <memory>

#include "platform/Network/DNSService.hpp"

namespace quillcast::platform {

class AvahiDNSService {
  public:
    // Whether this build has the Avahi backend (libavahi-client was found).
    static bool available();
    // The Avahi backend; none when the build has no Avahi.
    static std::shared_ptr<DNSService> make();
    // Whether the live network stack browses, publishes and resolves through Avahi (on the LAN)
    // rather than its in-process registry: a build with Avahi, the live stack current on this thread,
    // and QUILLCAST_BONJOUR=avahi in the environment.
    static bool selected();
};

}  // namespace quillcast::platform
