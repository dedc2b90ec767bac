// USB channel frame reader on arbitrary iPad bytes, fed in pieces whose sizes come from the input and
// answering the accept question from the frame type and size as the Mac does: never crashes, never
// holds more than an accepted frame's arrived bytes, and delivers payloads of exactly their declared size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "Quillcast_Mac/Transports/USB/USBChannelFrame.hpp"

using namespace quillcast;
using Kind = USBChannelFrameReader::Step::Kind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::size_t piece = data[0] % 33 + 1;
    USBChannelFrameReader reader;
    std::size_t at = 1;
    while (!reader.isDone()) {
        USBChannelFrameReader::Step step;
        if (at < size) {
            std::size_t n = std::min({reader.wanted(), piece, size - at});
            if (n == 0) std::abort();
            step = reader.feed(Bytes(data + at, data + at + n));
            at += n;
            if (step.kind == Kind::question) {  // answered as the Mac's transport answers it
                bool accept =
                    (step.header.type >= 1 && step.header.type <= 3 && step.header.payloadSize <= 65'536) ||
                    (step.header.type == 15 && step.header.payloadSize <= 1'024);
                step = reader.decide(accept);
            }
        } else {
            step = reader.finish();
        }
        if (step.kind == Kind::frame) {
            std::size_t got = step.payload ? step.payload->size() : 0;
            if (got != step.header.payloadSize) std::abort();
            if (step.payload && step.payload->empty()) std::abort();
        }
    }
    return 0;
}
