/*
 * Stateless helpers that translate between text, socket addresses, interfaces and clocks for the
 * live sockets. `resolveHost` builds the address to dial and `endpointOf` goes the other way.
 * `pathOfSocket` asks a socket for its local address and looks for the interface holding it.
 * `receiveTimeOf` finds the kernel's stamp among a message's control data and passes it to
 * `uptimeOfWallStamp`, which shifts it to the monotonic clock.
 */
#include "platform/Network/LiveSocketSupport.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/Foundation/IntegerParsing.hpp"

namespace quillcast::platform::live {

namespace {

std::int64_t nanosecondsOf(const timespec& t) {
    // Widened before the multiplication so it is done in 64 bits: 2 s and 5 ns give 2,000,000,005.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool isLoopback(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// Compares the address bytes only; port and scope play no part. Null is accepted because an
// interface entry may have no address.
bool sameAddress(const sockaddr* a, const sockaddr* b) {
    if (a == nullptr || b == nullptr || a->sa_family != b->sa_family) return false;
    if (a->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
    if (a->sa_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

}  // namespace

NWInterface::Type typeOfInterface(const std::string& name) {
    std::string wireless = "/sys/class/net/" + name + "/wireless";
    // Asked before the name prefixes, so a wireless device whose name begins with "en" is still
    // wifi.
    if (::access(wireless.c_str(), F_OK) == 0 || name.rfind("wl", 0) == 0) return NWInterface::Type::wifi;
    if (name.rfind("en", 0) == 0 || name.rfind("eth", 0) == 0) return NWInterface::Type::wiredEthernet;
    return NWInterface::Type::other;
}

bool resolveHost(const std::string& host, std::uint16_t port, sockaddr_storage& out, socklen_t& length) {
    // Clears the fields not set below, such as the IPv6 flow information. On failure `length` is
    // left untouched.
    std::memset(&out, 0, sizeof out);
    // The conditional yields a temporary string either way, and binding it to the reference keeps
    // it alive to the end of the function.
    const std::string& numeric = host == "localhost" ? std::string("127.0.0.1") : host;
    auto* in = reinterpret_cast<sockaddr_in*>(&out);
    if (::inet_pton(AF_INET, numeric.c_str(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        length = sizeof(sockaddr_in);
        return true;
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    // A link-local address carries its interface: "fe80::1%eth0" (or the interface's index).
    const std::size_t percent = numeric.find('%');
    // Without a '%' the count is npos, which takes the whole text.
    const std::string address = numeric.substr(0, percent);
    std::uint32_t scope = 0;
    if (percent != std::string::npos) {
        const std::string name = numeric.substr(percent + 1);
        scope = ::if_nametoindex(name.c_str());
        // The name is tried first, then the number: in "fe80::1%3" the scope becomes 3 unless an
        // interface is called "3". Zero means no scope, so it is refused.
        if (scope == 0) scope = parseInteger<std::uint32_t>(name, 10).value_or(0);
        if (scope == 0) return false;
    }
    if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_scope_id = scope;
        in6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

NWEndpoint endpointOf(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        return NWEndpoint::hostPort(text, ntohs(in6->sin6_port));
    }
    // Every family but AF_INET6 is read as IPv4, so callers must pass an IP address.
    auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return NWEndpoint::hostPort(text, ntohs(in->sin_port));
}

std::optional<std::uint16_t> localPortOf(int fd) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
    if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
}

// The status is satisfied from the start and stays so on each early return; a lookup that fails
// only leaves the interface list empty. A socket bound to the wildcard address matches no
// interface either.
NWPath pathOfSocket(int fd) {
    NWPath path;
    path.status = NWPath::Status::satisfied;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return path;
    const auto* address = reinterpret_cast<const sockaddr*>(&local);
    if (isLoopback(address)) {
        path.availableInterfaces.push_back(
            NWInterface{"lo", NWInterface::Type::loopback, ::if_nametoindex("lo")});
        return path;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return path;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (sameAddress(i->ifa_addr, address)) {
            path.availableInterfaces.push_back(
                NWInterface{i->ifa_name, typeOfInterface(i->ifa_name), ::if_nametoindex(i->ifa_name)});
            break;
        }
    }
    ::freeifaddrs(list);
    return path;
}

std::optional<std::uint64_t> uptimeOfWallStamp(std::int64_t wallNanoseconds) {
    if (wallNanoseconds <= 0) return std::nullopt;
    timespec wall{}, monotonic{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    // The difference of the two clocks now is taken off the stamp. With wall 1,000,000 and
    // monotonic 400, a stamp of 999,990 gives 999,990 - 999,600 = 390, ten nanoseconds ago. A wall
    // clock set between stamp and conversion shifts the result by as much.
    std::int64_t uptime = wallNanoseconds - (nanosecondsOf(wall) - nanosecondsOf(monotonic));
    if (uptime <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(uptime);
}

std::optional<std::uint64_t> receiveTimeOf(const msghdr& message) {
    for (cmsghdr* c = CMSG_FIRSTHDR(const_cast<msghdr*>(&message)); c != nullptr;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&message), c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
            c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec stamp;
            // Copied bytewise, since control data need not be aligned for a timespec. The length
            // check above makes sure a whole one is there.
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            return uptimeOfWallStamp(nanosecondsOf(stamp));
        }
    }
    return std::nullopt;
}

}  // namespace quillcast::platform::live
