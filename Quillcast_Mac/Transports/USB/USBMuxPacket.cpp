// A usbmux packet, header fields little-endian:
//   offset 0   u32 length   the whole packet, header included
//   offset 4   u32 version  1
//   offset 8   u32 type     8 (property list)
//   offset 12  u32 tag      the request's number; 0 in broadcasts
//   offset 16  payload      XML property list, top-level dictionary (length - 16 bytes)
#include "Quillcast_Mac/Transports/USB/USBMuxPacket.hpp"

#include <cstring>

#include "platform/Precondition.hpp"
#include "shared/ByteCoding.hpp"

namespace quillcast {

std::optional<Bytes> USBMuxPacket::encode(std::uint32_t tag, ByteView payload) {
    if (payload.size() > maximumPayload) return std::nullopt;
    Bytes out;
    out.reserve(headerSize + payload.size());
    ByteWriter writer(out);
    writer.writeU32(static_cast<std::uint32_t>(payload.size() + headerSize));
    writer.writeU32(version);
    writer.writeU32(propertyListType);
    writer.writeU32(tag);
    writer.writeBytes(payload);
    return out;
}

std::optional<Bytes> USBMuxPacket::encode(std::uint32_t tag,
                                          const platform::PropertyList::Dictionary& message) {
    Bytes payload = platform::PropertyList(message).encodeXML();
    return encode(tag, payload);
}

std::size_t USBMuxPacketReader::wanted() const {
    if (failed_) return 0;
    if (length_ == 0) return sizeof lengthBytes_ - have_;
    return length_ - sizeof lengthBytes_ - have_;
}

USBMuxPacketReader::Step USBMuxPacketReader::fail(std::string reason) {
    failed_ = true;
    body_ = Bytes();
    return USBMuxError::protocol(std::move(reason));
}

USBMuxPacketReader::Step USBMuxPacketReader::feed(ByteView chunk) {
    QC_PRECONDITION(!failed_ && !chunk.empty() && chunk.size() <= wanted(), "USBMuxPacketReader: bad feed");
    if (length_ == 0) {
        std::memcpy(lengthBytes_ + have_, chunk.data(), chunk.size());
        have_ += chunk.size();
        if (have_ < sizeof lengthBytes_) return std::monostate{};
        std::uint32_t length = *ByteReader(ByteView(lengthBytes_, sizeof lengthBytes_)).readU32();
        if (length < USBMuxPacket::headerSize || length > USBMuxPacket::maximumReadLength)
            return fail("bad packet length");
        length_ = length;
        have_ = 0;
        body_.clear();
        return std::monostate{};
    }
    // The body grows only with the bytes that arrive.
    body_.insert(body_.end(), chunk.begin(), chunk.end());
    have_ += chunk.size();
    if (wanted() > 0) return std::monostate{};

    ByteReader reader(body_);
    std::uint32_t version = *reader.readU32();
    std::uint32_t type = *reader.readU32();
    std::uint32_t tag = *reader.readU32();
    length_ = 0;
    have_ = 0;
    if (version != USBMuxPacket::version) return fail("bad packet version");
    if (type != USBMuxPacket::propertyListType) return fail("bad message type");
    auto parsed = platform::PropertyList::decode(reader.rest());
    if (!parsed || !parsed->dictionary()) return fail("bad property list");
    body_.clear();
    return USBMuxPacket{tag, *parsed->dictionary()};
}

}  // namespace quillcast
