// What one datagram of the kernel's rtnetlink multicast groups says for a path monitor: whether a link
// or an address came, went or changed. The messages are walked by their own length fields, which are
// checked against the bytes held; a message that lies about its size ends the walk and marks the
// datagram malformed (what came before it still counts). Pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillcast::platform::netlink {

struct Summary {
    bool interfacesChanged = false;  // a link or address message, or the kernel's overrun notice
    bool malformed = false;
    std::size_t messages = 0;  // whole messages walked
};

Summary summarize(std::span<const std::uint8_t> datagram);

}  // namespace quillcast::platform::netlink
