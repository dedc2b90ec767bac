// Rtnetlink datagrams as the live path monitor reads them: any bytes give a summary, never a crash or a
// read past the datagram.
#include "platform/Network/NetlinkMessages.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto summary = quillcast::platform::netlink::summarize(std::span(data, size));
    if (summary.messages * 16 > size) __builtin_trap();
    return 0;
}
