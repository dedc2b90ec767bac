// Pairing envelope, 103 + n bytes:
//   offset   0  102  pairing message
//          102    1  n, the name's length in bytes, 0...63
//          103    n  the name, UTF-8
#include "shared/BluetoothPairingEnvelope.hpp"

#include "platform/Foundation/Text.hpp"
#include "shared/ByteCoding.hpp"

namespace quillcast {

namespace Text = platform::Text;

namespace {

// The longest prefix of whole scalars within the byte limit.
std::string clippedName(const std::string& name) {
    // Replacement comes before measuring because U+FFFD takes three bytes and can make the name
    // longer.
    const std::string wellFormed = Text::replacingInvalidUTF8(name);
    Text::ScalarReader reader(wellFormed);
    std::size_t kept = 0;
    while (auto scalar = reader.next()) {
        // Stops at the first scalar that does not fit, so the result is a true prefix: after 62
        // ASCII bytes a two-byte scalar would make 64, and 62 are kept.
        if (kept + scalar->length > BluetoothPairingEnvelope::maximumNameBytes) break;
        kept += scalar->length;
    }
    return wellFormed.substr(0, kept);
}

}  // namespace

Bytes BluetoothPairingEnvelope::encode() const {
    std::string name = clippedName(displayName);
    // An empty name would be refused by decode.
    if (name.empty()) name = fallbackName;
    Bytes out;
    out.reserve(DirectPairingMessage::byteCount + 1 + name.size());
    ByteWriter w(out);
    w.writeBytes(message.encoded());
    // Clipping keeps the size within 63, so the cast loses nothing.
    w.writeU8(static_cast<std::uint8_t>(name.size()));
    w.writeBytes(viewOf(name));
    return out;
}

std::optional<BluetoothPairingEnvelope> BluetoothPairingEnvelope::decode(ByteView bytes) {
    ByteReader r(bytes);
    auto messageBytes = r.readBytes(DirectPairingMessage::byteCount);
    auto length = r.readU8();
    // A failed message read leaves the cursor in place, so the length may then be a message byte;
    // testing both here discards it.
    if (!messageBytes || !length) return std::nullopt;
    auto message = DirectPairingMessage::parse(*messageBytes);
    // Equality refuses a cut-off name as well as trailing bytes: a length of 5 needs exactly 108
    // bytes in all.
    if (!message || *length > maximumNameBytes || r.remaining() != *length) return std::nullopt;
    const std::string name = stringOf(r.rest());
    if (!Text::isValidUTF8(name) || Text::trimmingWhitespaceAndNewlines(name).empty()) return std::nullopt;
    return BluetoothPairingEnvelope{*message, name};
}

}  // namespace quillcast
