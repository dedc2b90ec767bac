// One netlink datagram is a run of messages, each:
//   offset 0  u32 length   whole message, header included (host byte order)
//   offset 4  u16 type     RTM_NEWLINK 16, RTM_DELLINK 17, RTM_NEWADDR 20, RTM_DELADDR 21; NLMSG_NOOP 1,
//                          NLMSG_ERROR 2, NLMSG_DONE 3, NLMSG_OVERRUN 4
//   offset 6  u16 flags
//   offset 8  u32 sequence, offset 12 u32 port id
//   offset 16 payload
// padded to a multiple of 4 before the next message. Only the header is read here.
#include "platform/Network/NetlinkMessages.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>

namespace quillcast::platform::netlink {

namespace {
constexpr std::size_t headerSize = 16;
constexpr std::size_t aligned(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}
}  // namespace

Summary summarize(std::span<const std::uint8_t> datagram) {
    Summary summary;
    std::size_t offset = 0;
    while (datagram.size() - offset >= headerSize) {
        std::uint32_t length = 0;
        std::uint16_t type = 0;
        std::memcpy(&length, datagram.data() + offset, sizeof length);
        std::memcpy(&type, datagram.data() + offset + 4, sizeof type);
        if (length < headerSize || length > datagram.size() - offset) {
            summary.malformed = true;
            return summary;
        }
        ++summary.messages;
        switch (type) {
            case RTM_NEWLINK:
            case RTM_DELLINK:
            case RTM_NEWADDR:
            case RTM_DELADDR:
            case NLMSG_OVERRUN:
                summary.interfacesChanged = true;
                break;
            default:
                break;
        }
        const std::size_t step = aligned(length);
        if (step >= datagram.size() - offset) return summary;
        offset += step;
    }
    if (offset != datagram.size()) summary.malformed = true;
    return summary;
}

}  // namespace quillcast::platform::netlink
