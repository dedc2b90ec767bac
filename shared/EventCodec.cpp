// Event record, 24 bytes, little-endian:
//   offset 0   1  magic 0xE1
//          1   1  event type (0 to 11)
//          2   1  flags
//          3   1  finger portrait: 1 only for a finger sample that is not a scroll, else 0 (readers
//                 look at bit 0 alone and never refuse the byte)
//          4   4  x      single precision, 0 to 1
//          8   4  y      single precision, 0 to 1
//         12   4  force  single precision, 0 to 1
//         16   2  altitude, half precision (radians, finite)
//         18   2  azimuth,  half precision (radians, finite)
//         20   4  timestamp, milliseconds
// A finger-scroll record carries only y: its flags byte is 0 and x, force and both angles are zero.
#include "shared/EventCodec.hpp"

#include <bit>
#include <cmath>

#include "shared/ByteCoding.hpp"

namespace quillcast {

namespace {

// Whether the finger-portrait bit means anything for a sample of this kind and these flags.
bool carriesPortrait(EventType type, EventFlags flags) {
    return flags.isDisjoint(EventFlags::flag1 | EventFlags::flag2) && isFingerKind(type) &&
           !isFingerScrollKind(type);
}

bool isUnitInterval(float v) { return v >= 0.0f && v <= 1.0f; }  // false for NaN

}  // namespace

std::uint16_t EventCodec::halfFromFloat(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;  // biased by 127
    const std::uint32_t fraction = bits & 0x7FFFFFu;

    if (exponent == 0xFF && fraction != 0)  // NaN: quiet, top ten fraction bits kept
        return static_cast<std::uint16_t>(sign | 0x7C00u | 0x0200u | (fraction >> 13));
    if (exponent >= 143) return static_cast<std::uint16_t>(sign | 0x7C00u);  // infinity, or |v| >= 65536
    if (exponent < 102) return sign;                                          // |v| < 2^-25

    if (exponent <= 112) {
        // Subnormal half: the 24-bit significand scaled to units of 2^-24.
        const std::uint32_t significand = fraction | 0x800000u;
        const std::uint32_t shift = 126 - exponent;  // 14 to 24
        std::uint32_t result = significand >> shift;
        const std::uint32_t dropped = significand & ((1u << shift) - 1);
        const std::uint32_t half = 1u << (shift - 1);
        if (dropped > half || (dropped == half && (result & 1u))) ++result;  // may carry into the exponent
        return static_cast<std::uint16_t>(sign | result);
    }

    // Normal half. A carry out of the fraction raises the exponent; from exponent 30 that is infinity.
    std::uint32_t result = ((exponent - 112) << 10) | (fraction >> 13);
    const std::uint32_t dropped = fraction & 0x1FFFu;
    if (dropped > 0x1000u || (dropped == 0x1000u && (result & 1u))) ++result;
    return static_cast<std::uint16_t>(sign | result);
}

float EventCodec::floatFromHalf(std::uint16_t half) {
    const std::uint32_t sign = std::uint32_t{half & 0x8000u} << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t fraction = half & 0x3FFu;

    std::uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (fraction << 13);  // infinity, or NaN with its payload
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (fraction << 13);
    } else if (fraction == 0) {
        bits = sign;  // signed zero
    } else {
        // Subnormal half (fraction * 2^-24): normal in single precision once the leading 1 is found.
        std::uint32_t singleExponent = 113;
        while ((fraction & 0x400u) == 0) {
            fraction <<= 1;
            --singleExponent;
        }
        bits = sign | (singleExponent << 23) | ((fraction & 0x3FFu) << 13);
    }
    return std::bit_cast<float>(bits);
}

EventCodec::Record EventCodec::encode(const PencilEvent& event) {
    Record out{};
    encode(event, out);
    return out;
}

void EventCodec::encode(const PencilEvent& event, std::span<std::uint8_t, size> out) {
    ByteWriter w(out);
    w.writeU8(magic);
    w.writeU8(rawValue(event.type));
    w.writeU8(event.flags.rawValue());
    w.writeU8(event.fingerPortrait && carriesPortrait(event.type, event.flags) ? 1 : 0);
    w.writeF32(event.x);
    w.writeF32(event.y);
    w.writeF32(event.force);
    w.writeU16(halfFromFloat(event.altitude));
    w.writeU16(halfFromFloat(event.azimuth));
    w.writeU32(event.timestampMs);
}

std::optional<PencilEvent> EventCodec::decode(ByteView bytes) {
    if (bytes.size() < size) return std::nullopt;
    // Every read below is within these 24 bytes.
    ByteReader r(bytes.first(size));
    if (*r.readU8() != magic) return std::nullopt;
    const auto type = eventTypeFromRaw(*r.readU8());
    if (!type) return std::nullopt;
    const EventFlags flags(*r.readU8());
    const std::uint8_t portrait = *r.readU8();

    PencilEvent event;
    event.type = *type;
    event.flags = flags;
    event.x = *r.readF32();
    event.y = *r.readF32();
    event.force = *r.readF32();
    event.altitude = floatFromHalf(*r.readU16());
    event.azimuth = floatFromHalf(*r.readU16());
    event.timestampMs = *r.readU32();

    if (!isUnitInterval(event.x) || !isUnitInterval(event.y) || !isUnitInterval(event.force))
        return std::nullopt;
    if (!std::isfinite(event.altitude) || !std::isfinite(event.azimuth)) return std::nullopt;
    event.fingerPortrait = (portrait & 1u) != 0 && carriesPortrait(event.type, flags);
    if (isFingerScrollKind(event.type)) {
        // -0 counts as zero.
        if (!flags.isEmpty() || event.x != 0.0f || event.force != 0.0f || event.altitude != 0.0f ||
            event.azimuth != 0.0f)
            return std::nullopt;
    }
    return event;
}

}  // namespace quillcast
