// The system's DNS service discovery interface, as far as the Wi-Fi transport uses it: resolve a
// Bonjour service to its host target and SRV port (once per interface it answers on), look up a host's
// addresses on one interface, attach an operation to the queue its replies run on, and deallocate it.
// An operation replies only after it was attached to a queue and never after `deallocate`. The
// simulated backend answers from the network stack's Bonjour registry. Thread-safe.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Network/NWTXTRecord.hpp"

namespace quillcast::platform {

using DNSServiceErrorType = std::int32_t;
using DNSServiceFlags = std::uint32_t;
using DNSServiceProtocol = std::uint32_t;

class DNSService {
  public:
    static constexpr DNSServiceErrorType noError = 0;
    static constexpr DNSServiceErrorType unknownError = -65537;
    static constexpr DNSServiceErrorType noSuchRecord = -65554;
    static constexpr DNSServiceErrorType badParam = -65540;
    static constexpr DNSServiceErrorType serviceNotRunning = -65563;
    static constexpr DNSServiceErrorType policyDenied = -65570;
    // A reply adds a record (set) or removes one (clear).
    static constexpr DNSServiceFlags flagsAdd = 0x2;
    static constexpr DNSServiceProtocol protocolIPv4 = 0x1;
    static constexpr DNSServiceProtocol protocolIPv6 = 0x2;

    // One running resolution or lookup.
    class Operation {
      public:
        virtual ~Operation() = default;
        // Replies run on `queue` from now on; an error when the operation cannot be attached.
        virtual DNSServiceErrorType setDispatchQueue(std::shared_ptr<DispatchQueue> queue) = 0;
        // Stops it and releases its reply handler; no reply follows. Idempotent.
        virtual void deallocate() = 0;
    };
    struct ResolveReplyData {
        DNSServiceFlags flags = 0;
        std::uint32_t interfaceIndex = 0;
        DNSServiceErrorType error = noError;
        std::optional<std::string> fullName;
        std::optional<std::string> hostTarget;
        std::uint16_t portNetworkOrder = 0;  // the SRV port, in network byte order
        std::optional<NWTXTRecord> txtRecord;
    };
    struct AddressReplyData {
        DNSServiceFlags flags = 0;
        std::uint32_t interfaceIndex = 0;
        DNSServiceErrorType error = noError;
        std::optional<std::string> hostname;
        const sockaddr* address = nullptr;  // valid during the call only
        std::uint32_t ttl = 0;
    };
    using ResolveReply = std::function<void(const ResolveReplyData&)>;
    using AddressReply = std::function<void(const AddressReplyData&)>;
    using Started = std::pair<DNSServiceErrorType, std::shared_ptr<Operation>>;

    virtual ~DNSService() = default;

    // Interface index 0: any interface.
    virtual Started resolve(DNSServiceFlags flags, std::uint32_t interfaceIndex, const std::string& name,
                            const std::string& type, const std::string& domain, ResolveReply reply) = 0;
    virtual Started getAddrInfo(DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                DNSServiceProtocol protocols, const std::string& hostname,
                                AddressReply reply) = 0;

    // The current network stack's service: the simulated one over its Bonjour registry, or Avahi's
    // when the live stack uses Avahi (AvahiDNSService::selected).
    static std::shared_ptr<DNSService> current();
};

}  // namespace quillcast::platform
