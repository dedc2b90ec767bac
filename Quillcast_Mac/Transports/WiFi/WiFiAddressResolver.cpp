/*
 * Resolves a Bonjour service endpoint to a numeric address and port. start begins the service
 * resolve and sets a deadline; each usable reply starts an address lookup for its interface, and
 * the addresses found go to endpoint. An IPv4 address on a local subnet finishes at once, while an
 * IPv6 address is kept as the answer for the deadline. The members have no lock: DNS replies and
 * the deadline are directed to the main queue, so start and cancel belong there too.
 */
#include "Quillcast_Mac/Transports/WiFi/WiFiAddressResolver.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>

#include "platform/Dispatch/DispatchTime.hpp"
#include "platform/Network/NWEndpoint.hpp"
#include "platform/Precondition.hpp"

namespace quillcast {

namespace {

constexpr std::string_view logSubsystem = "com.quillcast.mac";
constexpr std::string_view logCategory = "wifi";

// "fe80::1%eth0" split into the address and its scope (empty without one); none when not IPv6.
std::optional<std::pair<in6_addr, std::string>> parseIPv6(const std::string& text) {
    const std::size_t percent = text.find('%');
    // Without a percent sign the position is npos, and substr then takes the whole text.
    const std::string address = text.substr(0, percent);
    in6_addr parsed{};
    if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return std::nullopt;
    std::string scope = percent == std::string::npos ? std::string() : text.substr(percent + 1);
    // A trailing percent sign with nothing after it, as in "fe80::1%", is refused and not read as
    // an address without scope.
    if (percent != std::string::npos && scope.empty()) return std::nullopt;
    return std::pair{parsed, std::move(scope)};
}

bool isLoopbackOrMulticastIPv4(in_addr address) {
    const std::uint32_t host = ntohl(address.s_addr);
    return host == 0 || (host >> 24) == 127 || (host >> 28) == 0xE;
}

}  // namespace

// A null argument selects the live service. start calls shared_from_this, so the object must be
// owned by a shared_ptr, as it is here.
std::shared_ptr<WiFiAddressResolver> WiFiAddressResolver::make(
    std::shared_ptr<platform::DNSService> dns, std::shared_ptr<platform::InterfaceAddresses> interfaces) {
    if (!dns) dns = platform::DNSService::current();
    if (!interfaces) interfaces = platform::InterfaceAddresses::live();
    return std::make_shared<WiFiAddressResolver>(Private{}, std::move(dns), std::move(interfaces));
}

WiFiAddressResolver::WiFiAddressResolver(Private, std::shared_ptr<platform::DNSService> dns,
                                         std::shared_ptr<platform::InterfaceAddresses> interfaces)
    : dns_(std::move(dns)),
      interfaces_(std::move(interfaces)),
      main_(platform::DispatchQueue::main()),
      log_(std::string(logSubsystem), std::string(logCategory)) {}

WiFiAddressResolver::~WiFiAddressResolver() {
    cancel();
}

void WiFiAddressResolver::start(const platform::NWEndpoint& endpoint, std::optional<std::uint16_t> port,
                                Completion done) {
    const platform::NWEndpoint::Service* target = endpoint.asService();
    // An endpoint that is not a service is answered with none before start returns, so the
    // completion must cope with running inside the call.
    if (!target) {
        if (done) done(std::nullopt);
        return;
    }
    QC_PRECONDITION(!service && !completion, "a WiFiAddressResolver resolves one endpoint at a time");
    auto self = shared_from_this();
    // Index 0 lets DNS-SD use any interface.
    const std::uint32_t interfaceIndex = target->interface ? interfaces_->indexOf(*target->interface) : 0;
    advertisedPort = port;
    completion = std::move(done);
    std::weak_ptr<WiFiAddressResolver> weak = self;
    auto [error, operation] =
        dns_->resolve(0, interfaceIndex, target->name, target->type, target->domain.value_or("local."),
                      [weak](const platform::DNSService::ResolveReplyData& reply) {
                          if (auto resolver = weak.lock()) resolver->resolveReply(reply);
                      });
    if (error != platform::DNSService::noError || !operation) return finish(std::nullopt);
    // Stored before the queue is set, so that on failure finish reaches the operation through
    // cancel and deallocates it.
    service = operation;
    if (operation->setDispatchQueue(main_) != platform::DNSService::noError) return finish(std::nullopt);
    main_->asyncAfter(platform::DispatchTime::now() + deadlineSeconds, [weak] {
        if (auto resolver = weak.lock()) resolver->deadline();
    });
}

void WiFiAddressResolver::deadline() {
    auto self = shared_from_this();
    const std::optional<platform::NWEndpoint> answer = ipv6;
    finish(answer);
}

// Takes the completion out first, because cancel clears the member. It runs last, when the
// operations are already deallocated, and a repeated finish finds it null and reports nothing.
void WiFiAddressResolver::finish(const std::optional<platform::NWEndpoint>& answer) {
    Completion done = std::move(completion);
    completion = nullptr;
    cancel();
    if (done) done(answer);
}

// Stops without calling the completion. The operations are moved to locals before they are
// deallocated, and dropping the lookups also releases their contexts, so a late address callback
// fails to lock its weak pointer and does nothing.
void WiFiAddressResolver::cancel() {
    completion = nullptr;
    if (auto resolving = std::move(service)) resolving->deallocate();
    service.reset();
    auto running = std::move(lookups);
    lookups.clear();
    for (auto& [index, lookup] : running) lookup.first->deallocate();
}

void WiFiAddressResolver::resolveReply(const platform::DNSService::ResolveReplyData& reply) {
    if (reply.error != platform::DNSService::noError || !reply.hostTarget || reply.portNetworkOrder == 0)
        return;
    const std::uint16_t srv = ntohs(reply.portNetworkOrder);
    // The port given to start wins over the one in the reply: with 5001 given and 5000 resolved,
    // the difference is logged and 5001 is used.
    const std::uint16_t port = advertisedPort.value_or(srv);
    if (srv != port) log_.notice("wifi_stale_srv old=%hu txt=%hu", srv, port);
    lookUpAddresses(*reply.hostTarget, port, reply.interfaceIndex);
}

void WiFiAddressResolver::lookUpAddresses(const std::string& hostTarget, std::uint16_t port,
                                          std::uint32_t interfaceIndex) {
    if (port == 0) return;  // not a port a connection can use
    // The first reply for an interface wins; repeats are ignored, and maxLookups bounds how many
    // run at once.
    if (lookups.contains(interfaceIndex) || lookups.size() >= maxLookups) return;
    auto lookup = std::make_shared<Lookup>(Lookup{weak_from_this(), port});
    std::weak_ptr<Lookup> context = lookup;
    auto [error, operation] = dns_->getAddrInfo(
        0, interfaceIndex, platform::DNSService::protocolIPv4 | platform::DNSService::protocolIPv6,
        hostTarget, [context](const platform::DNSService::AddressReplyData& reply) {
            auto held = context.lock();
            if (!held) return;
            if (auto owner = held->owner.lock()) owner->addressReply(held, reply);
        });
    // A failed lookup does not finish the resolve: another interface may still answer, and
    // otherwise the deadline does.
    if (error != platform::DNSService::noError || !operation) return;
    if (operation->setDispatchQueue(main_) != platform::DNSService::noError) {
        // The operation is not in lookups yet, so cancel could not reach it and it must be
        // released here.
        operation->deallocate();
        return;
    }
    lookups.emplace(interfaceIndex, std::pair{std::move(operation), std::move(lookup)});
}

void WiFiAddressResolver::addressReply(const std::shared_ptr<Lookup>& lookup,
                                       const platform::DNSService::AddressReplyData& reply) {
    if (!lookup || !(reply.flags & platform::DNSService::flagsAdd) ||
        reply.error != platform::DNSService::noError || !reply.address)
        return;
    auto owner = lookup->owner.lock();
    if (!owner) return;
    endpoint(*reply.address, reply.interfaceIndex, lookup->port);
}

// Filters one address. The reference must be the head of a full sockaddr_in or sockaddr_in6,
// because the whole structure is copied from it.
void WiFiAddressResolver::endpoint(const sockaddr& address, std::uint32_t interfaceIndex,
                                   std::uint16_t port) {
    if (address.sa_family == AF_INET6) {
        sockaddr_in6 copy{};
        std::memcpy(&copy, &address, sizeof copy);
        // The reply's interface fills in a missing scope, so that the text can name it.
        if (copy.sin6_scope_id == 0) copy.sin6_scope_id = interfaceIndex;
        const auto text = interfaces_->numericHost(copy);
        if (!text) return;
        const auto parsed = parseIPv6(*text);
        if (!parsed) return;
        const in6_addr& bytes = parsed->first;
        if (IN6_IS_ADDR_LOOPBACK(&bytes) || IN6_IS_ADDR_MULTICAST(&bytes)) return;
        // A link-local address is ambiguous without its interface, so one with no scope is
        // dropped.
        if (IN6_IS_ADDR_LINKLOCAL(&bytes) && parsed->second.empty()) return;
        // A later IPv6 address replaces an earlier one; the resolve goes on, leaving time for an
        // IPv4 answer.
        ipv6 = platform::NWEndpoint::hostPort(*text, port);
        return;
    }
    if (address.sa_family == AF_INET) {
        sockaddr_in copy{};
        std::memcpy(&copy, &address, sizeof copy);
        if (isLoopbackOrMulticastIPv4(copy.sin_addr)) return;
        if (!isOnLocalSubnet(copy.sin_addr, interfaceIndex)) return;
        char text[INET_ADDRSTRLEN];
        if (!inet_ntop(AF_INET, &copy.sin_addr, text, sizeof text)) return;
        // Keeps the resolver alive while finish runs a completion that may release its owner.
        auto self = shared_from_this();
        finish(platform::NWEndpoint::hostPort(text, port));
    }
}

// Tells whether the address shares a subnet with an active interface that is not loopback. If the
// interfaces cannot be listed the answer is no, and the IPv4 address is passed over.
bool WiFiAddressResolver::isOnLocalSubnet(in_addr address, std::uint32_t interfaceIndex) const {
    const auto entries = interfaces_->list();
    if (!entries) return false;
    for (const platform::InterfaceAddresses::Entry& entry : *entries) {
        if ((entry.flags & (IFF_UP | IFF_LOOPBACK | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) continue;
        if (interfaceIndex != 0 && interfaces_->indexOf(entry.name) != interfaceIndex) continue;
        if (!entry.address || entry.address->ss_family != AF_INET || !entry.netmask) continue;
        const auto& own = reinterpret_cast<const sockaddr_in&>(*entry.address);
        const auto& mask = reinterpret_cast<const sockaddr_in&>(*entry.netmask);
        // A zero mask would match every address.
        if (mask.sin_addr.s_addr == 0) continue;
        if (((address.s_addr ^ own.sin_addr.s_addr) & mask.sin_addr.s_addr) == 0) return true;
    }
    return false;
}

}  // namespace quillcast
