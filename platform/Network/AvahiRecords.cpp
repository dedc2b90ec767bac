/*
 * Turns raw DNS-SD values into the forms the callers work with. The TXT strings are written back
 * into one length-prefixed buffer and go through the same decoder as any wire record, while names
 * and addresses are converted directly.
 */
#include "platform/Network/AvahiRecords.hpp"

#include <cstring>

namespace quillcast::platform::AvahiRecords {

NWTXTRecord txtRecord(const std::vector<ByteView>& strings) {
    Bytes wire;
    for (ByteView s : strings) {
        // The length has to fit in one byte: 256 would be written as 0, and the string's own bytes
        // would then be read as lengths.
        if (s.size() > 255) continue;
        wire.push_back(static_cast<std::uint8_t>(s.size()));
        wire.insert(wire.end(), s.begin(), s.end());
    }
    return NWTXTRecord::decode(ByteView(wire.data(), wire.size()));
}

std::string hostTarget(std::string_view hostName) {
    std::string target(hostName);
    if (!target.empty() && target.back() != '.') target.push_back('.');
    return target;
}

std::string withoutFinalDot(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return std::string(name);
}

sockaddr_storage ipv4(std::uint32_t addressNetworkOrder) {
    sockaddr_storage storage{};
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = addressNetworkOrder;
    return storage;
}

sockaddr_storage ipv6(const std::uint8_t (&address)[16], std::uint32_t interfaceIndex) {
    sockaddr_storage storage{};
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    std::memcpy(&in6->sin6_addr, address, sizeof address);
    // The same link-local address can exist on several links, so it needs the interface to be
    // reachable; other addresses keep scope 0.
    if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) in6->sin6_scope_id = interfaceIndex;
    return storage;
}

}  // namespace quillcast::platform::AvahiRecords
