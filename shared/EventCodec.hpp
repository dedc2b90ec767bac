// Writes and reads the iPad's 24-byte pencil and finger event record. Every sample the Mac injects has
// passed `decode`, which refuses non-finite numbers, positions and pressure outside 0 to 1 and malformed
// finger-scroll samples. Stateless; allocates nothing, safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/Foundation/Bytes.hpp"
#include "shared/PencilEvent.hpp"

namespace quillcast {

class EventCodec {
public:
    static constexpr size_t size = 24;
    static constexpr std::uint8_t magic = 0xE1;

    using Record = std::array<std::uint8_t, size>;

    EventCodec() = delete;

    // Never fails and checks no range: an out-of-range or unrepresentable value is written as it is
    // (angles as their nearest half-precision value) and refused by the reader on the other side.
    static Record encode(const PencilEvent& event);
    static void encode(const PencilEvent& event, std::span<std::uint8_t, size> out);
    // Reads the first 24 bytes of `bytes` (later bytes are ignored); nothing for a malformed record.
    static std::optional<PencilEvent> decode(ByteView bytes);

    // IEEE 754 single to half precision, round to nearest, ties to even; NaN stays NaN (quiet, the top
    // ten fraction bits kept), magnitudes from 65520 up become infinity, below 2^-25 zero.
    static std::uint16_t halfFromFloat(float value);
    // The exact widening: every half value (subnormals, signed zeros, infinities, NaN payloads) maps to
    // the single-precision value of the same meaning.
    static float floatFromHalf(std::uint16_t half);
};

}  // namespace quillcast
