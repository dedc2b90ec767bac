// The 16-byte greeting that opens every connection: protocol version, role, the iPad's screen size in
// points, its pencil model and capability flags. Shared byte for byte with the iPad; plain value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/Foundation/Bytes.hpp"
#include "shared/HelloFlags.hpp"
#include "shared/PencilType.hpp"
#include "shared/Side.hpp"

namespace quillcast {

struct Hello {
    static constexpr std::array<std::uint8_t, 4> magic{'Q', 'C', 'S', 'T'};
    static constexpr size_t size = 16;
    // Spoken over USB and Wi-Fi and by the lab and legacy Bluetooth profiles.
    static constexpr std::uint16_t protocolVersion = 2;
    // The current production Bluetooth profile.
    static constexpr std::uint16_t bluetoothV3Version = 3;

    using Encoded = std::array<std::uint8_t, size>;

    std::uint16_t version = protocolVersion;
    Side side = Side::mac;
    std::uint16_t ipadW = 0;  // 0 in a Hello sent by a host
    std::uint16_t ipadH = 0;
    PencilType pencilType = PencilType::pencil2;  // a host must still send a valid value
    HelloFlags flags;

    // A host's Hello: version 2, the Mac side, no size, with the pencil type and flags its
    // transport announces.
    static Hello host(PencilType pencilType, HelloFlags flags) {
        Hello hello;
        hello.version = protocolVersion;
        hello.side = Side::mac;
        hello.ipadW = 0;
        hello.ipadH = 0;
        hello.pencilType = pencilType;
        hello.flags = flags;
        return hello;
    }

    // Writes every field as it stands; nothing is validated.
    Encoded encode() const;
    // Reads the first 16 bytes of `bytes` (later bytes are ignored). Nothing when fewer than 16 bytes,
    // the magic differs, or the side or pencil byte is no known value. The version, side and sizes are
    // not checked against any expectation: that is each transport's rule.
    static std::optional<Hello> decode(ByteView bytes);

    friend bool operator==(const Hello&, const Hello&) = default;
};

}  // namespace quillcast
