// The host's network interfaces as the address checks read them: the interface list with flags,
// address and netmask (getifaddrs), an interface's index by name (if_nametoindex) and the numeric
// host text of an IPv6 socket address with its scope (getnameinfo). `live()` reads the real system;
// tests give a FakeInterfaceAddresses. Thread-safe.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillcast::platform {

class InterfaceAddresses {
  public:
    struct Entry {
        std::string name;    // "eth0"
        unsigned flags = 0;  // IFF_UP, IFF_LOOPBACK, IFF_RUNNING, ...
        std::optional<sockaddr_storage> address;
        std::optional<sockaddr_storage> netmask;
    };

    virtual ~InterfaceAddresses() = default;

    // Every interface address; none when the list cannot be read.
    virtual std::optional<std::vector<Entry>> list() const = 0;
    // 0 when no interface has the name.
    virtual std::uint32_t indexOf(const std::string& name) const = 0;
    // The numeric host text ("fe80::1%eth0", the scope as the interface's name when it has one); none
    // when it cannot be rendered.
    virtual std::optional<std::string> numericHost(const sockaddr_in6& address) const = 0;

    static std::shared_ptr<InterfaceAddresses> live();

    // Building blocks for entries and tests.
    static sockaddr_storage ipv4(const std::string& dotted);
    static in_addr ipv4Address(const std::string& dotted);
    static sockaddr_storage ipv6(const std::string& text, std::uint32_t scope = 0);
};

// A scripted interface table; `numericHost` renders the scope by this table's names.
class FakeInterfaceAddresses final : public InterfaceAddresses {
  public:
    static std::shared_ptr<FakeInterfaceAddresses> make() {
        return std::make_shared<FakeInterfaceAddresses>();
    }

    // An up, running interface with an IPv4 address and prefix length (flags as given).
    void addIPv4(const std::string& name, std::uint32_t index, const std::string& address, int prefix,
                 unsigned flags);
    void setIndex(const std::string& name, std::uint32_t index);
    void failList(bool fail);

    std::optional<std::vector<Entry>> list() const override;
    std::uint32_t indexOf(const std::string& name) const override;
    std::optional<std::string> numericHost(const sockaddr_in6& address) const override;

  private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::map<std::string, std::uint32_t> indices_;
    bool fail_ = false;
};

}  // namespace quillcast::platform
