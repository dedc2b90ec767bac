// Pairing envelope reader on arbitrary bytes: never crashes or reads past the input, keeps only
// well-formed, non-blank names of at most 63 bytes, and a decoded envelope re-encodes to the input.
#include "shared/BluetoothPairingEnvelope.hpp"

#include <cstdint>
#include <cstdlib>

#include "platform/Foundation/Text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace quillcast;
    ByteView bytes(data, size);
    auto envelope = BluetoothPairingEnvelope::decode(bytes);
    if (!envelope) return 0;
    const std::string& name = envelope->displayName;
    if (name.size() > BluetoothPairingEnvelope::maximumNameBytes || !platform::Text::isValidUTF8(name) ||
        platform::Text::trimmingWhitespaceAndNewlines(name).empty())
        std::abort();
    if (envelope->encode() != Bytes(bytes.begin(), bytes.end())) std::abort();
    return 0;
}
