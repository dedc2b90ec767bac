// usbmux packets: the daemon's framing, a 16-byte little-endian header and an XML property-list
// payload whose top level is a dictionary. `encode` builds a request; `USBMuxPacketReader` cuts the
// daemon's replies and broadcasts out of a byte stream. Plain values; no threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "Quillcast_Mac/Transports/USB/USBMuxError.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/PropertyList.hpp"

namespace quillcast {

struct USBMuxPacket {
    static constexpr std::size_t headerSize = 16;
    static constexpr std::uint32_t version = 1;           // the property-list protocol
    static constexpr std::uint32_t propertyListType = 8;  // the message type of every packet
    static constexpr std::uint32_t broadcastTag = 0;
    static constexpr std::uint64_t maximumPayload = 0xFFFFFFEF;      // the length still fits 32 bits
    static constexpr std::uint32_t maximumReadLength = 1024 * 1024;  // the largest packet we accept

    std::uint32_t tag = 0;
    platform::PropertyList::Dictionary message;

    // The packet bytes for `payload` under `tag`; nothing when the payload is longer than maximumPayload.
    static std::optional<Bytes> encode(std::uint32_t tag, ByteView payload);
    // The same for a message. Throws PropertyListError when the message has no XML form.
    static std::optional<Bytes> encode(std::uint32_t tag, const platform::PropertyList::Dictionary& message);
};

// Reads packets from a stream: ask for exactly wanted() bytes, feed what arrives (at most wanted()
// at a time), and each feed gives nothing yet, a packet, or the error that ends the stream. After an
// error the reader stays failed. A packet's length L must satisfy 16 <= L <= 1 MiB; its version must
// be 1 and its type 8; its payload must parse as a property list whose top level is a dictionary.
class USBMuxPacketReader {
  public:
    using Step = std::variant<std::monostate, USBMuxPacket, USBMuxError>;

    // The bytes still needed for the current field (the length word, then the rest of the packet).
    std::size_t wanted() const;
    // REQUIRES: 1 <= chunk.size() <= wanted(), and the reader has not failed.
    Step feed(ByteView chunk);
    bool hasFailed() const { return failed_; }
    // True between packets (nothing of the next one read yet).
    bool atBoundary() const { return !failed_ && length_ == 0 && have_ == 0; }

  private:
    Step fail(std::string reason);

    std::uint8_t lengthBytes_[4] = {};
    std::uint32_t length_ = 0;  // 0 while the length word is being read
    std::size_t have_ = 0;      // bytes of the current field read so far
    Bytes body_;                // the L - 4 bytes after the length word
    bool failed_ = false;
};

}  // namespace quillcast
