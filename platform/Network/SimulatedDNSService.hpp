// DNS-SD over the simulated Bonjour registry: a service resolves to the host target "localhost." and
// the port its listener receives on, on the loopback interface, with its TXT record; "localhost."
// looks up to 127.0.0.1 (and ::1 when IPv6 is asked). A service that is not published, or has no port,
// never answers, as mDNS stays silent. Replies run on the attached queue. Thread-safe.
#pragma once

#include <memory>

#include "platform/Network/BonjourRegistry.hpp"
#include "platform/Network/DNSService.hpp"

namespace quillcast::platform {

class SimulatedDNSService final : public DNSService {
  public:
    static constexpr const char* hostTarget = "localhost.";

    explicit SimulatedDNSService(std::shared_ptr<BonjourRegistry> registry)
        : registry_(std::move(registry)) {}

    Started resolve(DNSServiceFlags flags, std::uint32_t interfaceIndex, const std::string& name,
                    const std::string& type, const std::string& domain, ResolveReply reply) override;
    Started getAddrInfo(DNSServiceFlags flags, std::uint32_t interfaceIndex, DNSServiceProtocol protocols,
                        const std::string& hostname, AddressReply reply) override;

  private:
    const std::shared_ptr<BonjourRegistry> registry_;
};

}  // namespace quillcast::platform
