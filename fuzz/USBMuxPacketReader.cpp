// usbmux packet reader on arbitrary daemon bytes, fed in pieces whose sizes come from the input: never
// crashes, never takes more than it asked for, stops for good at the first error, and stands between
// packets after each one it returns.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "Quillcast_Mac/Transports/USB/USBMuxPacket.hpp"

using namespace quillcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::size_t piece = data[0] % 17 + 1;  // how many bytes arrive at a time
    ByteView bytes(data + 1, size - 1);
    USBMuxPacketReader reader;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t wanted = reader.wanted();
        if (wanted == 0 || reader.hasFailed()) std::abort();
        std::size_t n = std::min({wanted, piece, bytes.size() - at});
        auto step = reader.feed(bytes.subspan(at, n));
        at += n;
        if (std::holds_alternative<USBMuxError>(step)) {
            if (!reader.hasFailed() || reader.wanted() != 0) std::abort();
            break;
        }
        if (std::holds_alternative<USBMuxPacket>(step) && !reader.atBoundary()) std::abort();
    }
    return 0;
}
