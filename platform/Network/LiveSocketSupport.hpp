// Helpers of the live UDP connection and listener: addresses, paths, kernel receive stamps. Internal to
// the live stack; every function is thread-safe.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Network/NWEndpoint.hpp"
#include "platform/Network/NWPath.hpp"

namespace quillcast::platform::live {

// A numeric IPv4 or IPv6 address (IPv6 with an optional "%interface" scope, by name or index), or
// "localhost" (127.0.0.1). False for anything else (an unknown scope too): there is no
// name resolution here.
bool resolveHost(const std::string& host, std::uint16_t port, sockaddr_storage& out, socklen_t& length);
// The host/port endpoint of a socket address.
NWEndpoint endpointOf(const sockaddr_storage& address);
std::optional<std::uint16_t> localPortOf(int fd);
// wifi (a wireless device, or a "wl" name), wiredEthernet ("en", "eth" names) or other.
NWInterface::Type typeOfInterface(const std::string& name);
// The path of a socket's local address: loopback, or the interface that holds the address.
NWPath pathOfSocket(int fd);
// The SO_TIMESTAMPNS stamp of a received message (wall clock) moved onto the uptime timeline
// (CLOCK_MONOTONIC nanoseconds); none without a stamp.
std::optional<std::uint64_t> receiveTimeOf(const msghdr& message);
// The same for a wall-clock stamp in nanoseconds.
std::optional<std::uint64_t> uptimeOfWallStamp(std::int64_t wallNanoseconds);

}  // namespace quillcast::platform::live
