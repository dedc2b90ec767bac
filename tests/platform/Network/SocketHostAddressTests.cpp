/*
 * Checks that host strings become socket addresses without a name lookup, localhost aside, and
 * that the interface after % in a scoped IPv6 address ends up in the scope id.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <string>
#include <vector>

#include "platform/Network/LiveSocketSupport.hpp"

namespace quillcast::platform {
namespace {

TEST(SocketHostAddresses, NumericHostsResolveAndAScopedIPv6KeepsItsInterface) {
    struct Case {
        std::string host;
        bool resolves;
        int family;
        std::uint32_t scope;
    };
    // Looked up at run time, so the named scope is compared with this host's own index.
    const std::uint32_t lo = if_nametoindex("lo");
    // A scope may be a name or a number; an unknown name or an empty one after % refuses the whole
    // host.
    const std::vector<Case> cases{
        {"192.168.1.7", true, AF_INET, 0},  {"localhost", true, AF_INET, 0},
        {"2001:db8::5", true, AF_INET6, 0}, {"fe80::1%lo", true, AF_INET6, lo},
        {"fe80::1%3", true, AF_INET6, 3},   {"fe80::1%no-such-if0", false, 0, 0},
        {"fe80::1%", false, 0, 0},          {"ipad.local", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        sockaddr_storage out{};
        socklen_t length = 0;
        ASSERT_EQ(live::resolveHost(c.host, 50000, out, length), c.resolves);
        // A refused host leaves no address to inspect.
        if (!c.resolves) continue;
        EXPECT_EQ(out.ss_family, c.family);
        if (c.family == AF_INET6) {
            const auto& in6 = reinterpret_cast<const sockaddr_in6&>(out);
            EXPECT_EQ(in6.sin6_scope_id, c.scope);
            // The port is stored in network byte order, hence ntohs.
            EXPECT_EQ(ntohs(in6.sin6_port), 50000);
        }
    }
}

}  // namespace
}  // namespace quillcast::platform
