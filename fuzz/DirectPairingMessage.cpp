// Pairing message parser on arbitrary bytes: never crashes or reads past the input, and a parsed
// message encodes back to exactly the input (only 0x00, 0x01 and 0x03 flags parse, and each of those
// is how its mode and takeover bit are written).
#include "shared/DirectPairingMessage.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const quillcast::ByteView input(data, size);
    auto message = quillcast::DirectPairingMessage::parse(input);
    if (!message) return 0;
    const auto encoded = message->encoded();
    if (!std::equal(encoded.begin(), encoded.end(), input.begin(), input.end())) std::abort();
    const auto transcript = message->transcriptForm();
    if (!std::equal(transcript.begin(), transcript.end(), input.begin())) std::abort();
    return 0;
}
