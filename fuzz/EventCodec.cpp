// Event record reader on arbitrary bytes: never crashes or reads past the input; every accepted record
// holds finite in-range numbers and re-encodes to the input's first 24 bytes, except byte 3, which
// becomes 1 or 0 by the finger-portrait rule.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "shared/EventCodec.hpp"

using namespace quillcast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    auto event = EventCodec::decode(ByteView(data, size));
    if (!event) return 0;
    for (float v : {event->x, event->y, event->force})
        if (!(v >= 0.0f && v <= 1.0f)) std::abort();
    if (!std::isfinite(event->altitude) || !std::isfinite(event->azimuth)) std::abort();
    EventCodec::Record expected;
    std::memcpy(expected.data(), data, expected.size());
    expected[3] = event->fingerPortrait ? 1 : 0;
    if (EventCodec::encode(*event) != expected) std::abort();
    return 0;
}
