// Turns the Bonjour service endpoint of a listed iPad into one directly usable UDP address, quickly:
// one DNS-SD resolution, then one address lookup per interface the service answered on (at most 8).
// An IPv4 address on a directly attached subnet completes at once; a usable IPv6 address is kept for
// the deadline, 65 ms after the start, which completes with it or with nothing. With nothing the link
// falls back to the service endpoint, which the networking system resolves itself.
//
// Threads: main queue only; every DNS-SD operation replies there and the deadline runs there. The
// completion is called at most once and never after `cancel`; it may release the resolver. Replies
// hold the resolver weakly. Owned by std::shared_ptr (make).
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/Network/DNSService.hpp"
#include "platform/Network/InterfaceAddresses.hpp"
#include "platform/Network/NWEndpoint.hpp"

namespace quillcast {

class WiFiAddressResolver : public std::enable_shared_from_this<WiFiAddressResolver> {
  public:
    static constexpr double deadlineSeconds = 0.065;
    static constexpr std::size_t maxLookups = 8;

    using Completion = std::function<void(const std::optional<platform::NWEndpoint>&)>;

    // The context of one address lookup.
    struct Lookup {
        std::weak_ptr<WiFiAddressResolver> owner;
        std::uint16_t port = 0;
    };

    // On the current network stack's DNS-SD and the live interface list when not given.
    static std::shared_ptr<WiFiAddressResolver> make(
        std::shared_ptr<platform::DNSService> dns = nullptr,
        std::shared_ptr<platform::InterfaceAddresses> interfaces = nullptr);

    struct Private {};
    WiFiAddressResolver(Private, std::shared_ptr<platform::DNSService> dns,
                        std::shared_ptr<platform::InterfaceAddresses> interfaces);
    ~WiFiAddressResolver();
    WiFiAddressResolver(const WiFiAddressResolver&) = delete;
    WiFiAddressResolver& operator=(const WiFiAddressResolver&) = delete;

    // Resolves a service endpoint; anything else completes with nothing at once. The TXT port, when
    // given, wins over the SRV port. REQUIRES: not running (a done resolver may start again).
    void start(const platform::NWEndpoint& endpoint, std::optional<std::uint16_t> advertisedPort,
               Completion completion);
    // Drops the completion uncalled and deallocates every DNS-SD operation.
    void cancel();

    // --- Steps (replies from DNS-SD)
    void resolveReply(const platform::DNSService::ResolveReplyData& reply);
    void lookUpAddresses(const std::string& hostTarget, std::uint16_t port, std::uint32_t interfaceIndex);
    void addressReply(const std::shared_ptr<Lookup>& lookup,
                      const platform::DNSService::AddressReplyData& reply);
    // The endpoint rules for one answered address.
    void endpoint(const sockaddr& address, std::uint32_t interfaceIndex, std::uint16_t port);
    // Whether an up, running, non-loopback interface (the given index, or any with 0) carries the
    // address's subnet. Both in network byte order.
    bool isOnLocalSubnet(in_addr address, std::uint32_t interfaceIndex) const;
    void deadline();

    // --- Fields, main queue only.
    std::shared_ptr<platform::DNSService::Operation> service;
    std::optional<std::uint16_t> advertisedPort;
    std::map<std::uint32_t,
             std::pair<std::shared_ptr<platform::DNSService::Operation>, std::shared_ptr<Lookup>>>
        lookups;
    std::optional<platform::NWEndpoint> ipv6;
    Completion completion;

  private:
    // Takes the completion out, cancels, and calls it with `answer`.
    void finish(const std::optional<platform::NWEndpoint>& answer);

    const std::shared_ptr<platform::DNSService> dns_;
    const std::shared_ptr<platform::InterfaceAddresses> interfaces_;
    const std::shared_ptr<platform::DispatchQueue> main_;
    const platform::Logger log_;
};

}  // namespace quillcast
