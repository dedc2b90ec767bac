// What the Avahi daemon hands back, in the forms DNS-SD callers read: a TXT record from its list of
// strings (outside input, any bytes), the host target with its final dot, and an answered address as
// a socket address (link-local IPv6 scoped to the interface it answered on). Portable: no Avahi types,
// so the conversions are tested and fuzzed without a daemon.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Foundation/Bytes.hpp"
#include "platform/Network/NWTXTRecord.hpp"

namespace quillcast::platform::AvahiRecords {

// The TXT strings as one record: each string is one entry ("key=value", or a bare key); a string
// longer than the 255 bytes a TXT string can hold is skipped, as are empty keys. Never fails.
NWTXTRecord txtRecord(const std::vector<ByteView>& strings);
// "host.local" -> "host.local."; an empty name stays empty.
std::string hostTarget(std::string_view hostName);
// The name Avahi wants: without the final dot DNS-SD callers write ("local." -> "local").
std::string withoutFinalDot(std::string_view name);
// An IPv4 address (network order) as a socket address.
sockaddr_storage ipv4(std::uint32_t addressNetworkOrder);
// An IPv6 address; a link-local one (fe80::/10) carries `interfaceIndex` as its scope.
sockaddr_storage ipv6(const std::uint8_t (&address)[16], std::uint32_t interfaceIndex);

}  // namespace quillcast::platform::AvahiRecords
