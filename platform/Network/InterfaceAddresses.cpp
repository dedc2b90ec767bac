/*
 * Reads the host's interface table and address texts through the system calls, or answers the same
 * questions from a table filled by hand. The live class keeps no state: each call asks the kernel
 * again and copies the answer out of memory the system owns. The fake keeps entries, indices and a
 * failure switch under one mutex, so a test can change them while other threads read. The static
 * helpers build socket addresses from text for both entries and tests.
 */
#include "platform/Network/InterfaceAddresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include <cstring>

namespace quillcast::platform {

namespace {

// Copies only as many bytes as the family defines, since the source may be shorter than a
// sockaddr_storage; the rest stays zero. A null pointer, as for an interface without an address,
// gives none.
std::optional<sockaddr_storage> copyAddress(const sockaddr* address) {
    if (!address) return std::nullopt;
    sockaddr_storage copy{};
    if (address->sa_family == AF_INET)
        std::memcpy(&copy, address, sizeof(sockaddr_in));
    else if (address->sa_family == AF_INET6)
        std::memcpy(&copy, address, sizeof(sockaddr_in6));
    else
        copy.ss_family = address->sa_family;  // the family tells the reader to skip it
    return copy;
}

class LiveInterfaceAddresses final : public InterfaceAddresses {
  public:
    std::optional<std::vector<Entry>> list() const override {
        ifaddrs* head = nullptr;
        if (getifaddrs(&head) != 0) return std::nullopt;
        std::vector<Entry> entries;
        for (const ifaddrs* it = head; it; it = it->ifa_next)
            entries.push_back(Entry{it->ifa_name ? it->ifa_name : "", it->ifa_flags,
                                    copyAddress(it->ifa_addr), copyAddress(it->ifa_netmask)});
        // The entries hold copies of names and addresses, so nothing points into this list once it
        // is freed.
        freeifaddrs(head);
        return entries;
    }
    std::uint32_t indexOf(const std::string& name) const override { return if_nametoindex(name.c_str()); }
    std::optional<std::string> numericHost(const sockaddr_in6& address) const override {
        char host[NI_MAXHOST];
        // NI_NUMERICHOST keeps this a pure formatting call that never asks a name server.
        if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host,
                        nullptr, 0, NI_NUMERICHOST) != 0)
            return std::nullopt;
        return std::string(host);
    }
};

}  // namespace

std::shared_ptr<InterfaceAddresses> InterfaceAddresses::live() {
    static const auto shared = std::make_shared<LiveInterfaceAddresses>();
    return shared;
}

sockaddr_storage InterfaceAddresses::ipv4(const std::string& dotted) {
    sockaddr_storage storage{};
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, dotted.c_str(), &in->sin_addr);
    return storage;
}

in_addr InterfaceAddresses::ipv4Address(const std::string& dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted.c_str(), &address);
    return address;
}

// The scope goes in as a number; inet_pton takes no "%eth0" suffix, so `text` must be the bare
// address.
sockaddr_storage InterfaceAddresses::ipv6(const std::string& text, std::uint32_t scope) {
    sockaddr_storage storage{};
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_scope_id = scope;
    inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr);
    return storage;
}

// --- Fake -------------------------------------------------------------------------------------------

void FakeInterfaceAddresses::addIPv4(const std::string& name, std::uint32_t index, const std::string& address,
                                     int prefix, unsigned flags) {
    sockaddr_storage mask{};
    auto* in = reinterpret_cast<sockaddr_in*>(&mask);
    in->sin_family = AF_INET;
    // Prefix 24: 1 << 8 is 256, minus 1 is 0xFF, inverted 0xFFFFFF00, or 255.255.255.0. The ends
    // are handled apart because prefix 0 would shift a 32-bit value by 32, which is undefined.
    in->sin_addr.s_addr = htonl(prefix <= 0 ? 0u : prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1));
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{name, flags, ipv4(address), mask});
    // A second address for the same name adds another entry but replaces the index.
    indices_[name] = index;
}

void FakeInterfaceAddresses::setIndex(const std::string& name, std::uint32_t index) {
    std::lock_guard lock(mutex_);
    indices_[name] = index;
}

void FakeInterfaceAddresses::failList(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
}

std::optional<std::vector<InterfaceAddresses::Entry>> FakeInterfaceAddresses::list() const {
    std::lock_guard lock(mutex_);
    if (fail_) return std::nullopt;
    return entries_;
}

std::uint32_t FakeInterfaceAddresses::indexOf(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto found = indices_.find(name);
    return found == indices_.end() ? 0 : found->second;
}

std::optional<std::string> FakeInterfaceAddresses::numericHost(const sockaddr_in6& address) const {
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text)) return std::nullopt;
    std::string host(text);
    if (address.sin6_scope_id == 0) return host;
    std::lock_guard lock(mutex_);
    std::string scope = std::to_string(address.sin6_scope_id);
    // Scope 2 with "eth0" at 2 gives "fe80::1%eth0"; an index not in the table stays a number,
    // "%2". If two names share the index, the last in name order wins.
    for (const auto& [name, index] : indices_)
        if (index == address.sin6_scope_id) scope = name;
    host.append("%").append(scope);
    return host;
}

}  // namespace quillcast::platform
