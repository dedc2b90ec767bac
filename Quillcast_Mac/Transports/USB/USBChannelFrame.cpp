// A USB channel frame, header fields big-endian (network byte order):
//   offset 0   u32 version       1; anything else is a protocol error
//   offset 4   u32 type          the FrameType raw value (1 to 15); 0 ends the channel
//   offset 8   u32 tag           free for the sender; the Mac sends 0 and ignores the iPad's
//   offset 12  u32 payload size  0 to 4,294,967,295 bytes that follow at once
#include "Quillcast_Mac/Transports/USB/USBChannelFrame.hpp"

#include <algorithm>
#include <cstring>

#include "platform/Precondition.hpp"
#include "shared/ByteCoding.hpp"

namespace quillcast {

// Four 4-byte words fill the 16 bytes exactly, in the order decode reads them. A payload of 300
// bytes, for instance, ends the header with 00 00 01 2C.
std::array<std::uint8_t, USBChannelFrameHeader::size> USBChannelFrameHeader::encode() const {
    std::array<std::uint8_t, size> out{};
    ByteWriter writer(out);
    writer.writeU32BigEndian(version);
    writer.writeU32BigEndian(type);
    writer.writeU32BigEndian(tag);
    writer.writeU32BigEndian(payloadSize);
    return out;
}

std::optional<USBChannelFrameHeader> USBChannelFrameHeader::decode(ByteView bytes) {
    // The exact size makes every dereferenced read below valid: four reads of 4 bytes use up all
    // 16. The type is not checked against the known range here; that choice is left to whoever
    // answers the accept question.
    if (bytes.size() != size) return std::nullopt;
    ByteReader reader(bytes);
    if (*reader.readU32BigEndian() != version) return std::nullopt;
    USBChannelFrameHeader header;
    header.type = *reader.readU32BigEndian();
    header.tag = *reader.readU32BigEndian();
    header.payloadSize = *reader.readU32BigEndian();
    return header;
}

std::size_t USBChannelFrameReader::wanted() const {
    switch (phase_) {
        case Phase::header:
            // Between 1 and 16, because feed resets headerHave_ to 0 as soon as the header is
            // full.
            return USBChannelFrameHeader::size - headerHave_;
        case Phase::payload:
        case Phase::discard:
            // A 100,000-byte payload is asked for as 65,536 and then 34,464 bytes. remaining_ is
            // at least 1 in both phases, since decide never enters them for an empty payload.
            return static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, chunk));
        case Phase::decision:
        case Phase::done:
            return 0;
    }
    return 0;
}

USBChannelFrameReader::Step USBChannelFrameReader::protocolError(const char* reason) {
    // With the phase done, wanted() is 0, so any further feed breaks its precondition.
    phase_ = Phase::done;
    payload_ = Bytes();
    Step step;
    step.kind = Step::Kind::protocolError;
    step.reason = reason;
    return step;
}

USBChannelFrameReader::Step USBChannelFrameReader::feed(ByteView bytes) {
    QC_PRECONDITION(!bytes.empty() && bytes.size() <= wanted(), "USBChannelFrameReader: bad feed");
    Step step;
    switch (phase_) {
        case Phase::header: {
            std::memcpy(headerBytes_.data() + headerHave_, bytes.data(), bytes.size());
            headerHave_ += bytes.size();
            if (headerHave_ < USBChannelFrameHeader::size) return step;
            // Reset before decoding so that the next header is gathered from the start of
            // headerBytes_.
            headerHave_ = 0;
            auto header = USBChannelFrameHeader::decode(headerBytes_);
            if (!header) return protocolError("bad frame version");
            if (header->type == USBChannelFrameHeader::endType) {
                phase_ = Phase::done;
                step.kind = Step::Kind::ended;
                return step;
            }
            // Kept because decide needs the payload size and the finished frame's step repeats the
            // header.
            header_ = *header;
            phase_ = Phase::decision;
            step.kind = Step::Kind::question;
            step.header = header_;
            return step;
        }
        case Phase::payload:
            remaining_ -= bytes.size();
            payload_.insert(payload_.end(), bytes.begin(), bytes.end());
            if (remaining_ > 0) return step;
            // payload_ is left as it is, since the step's view points into it; decide empties it
            // when the next non-empty payload starts.
            phase_ = Phase::header;
            step.kind = Step::Kind::frame;
            step.header = header_;
            step.payload = ByteView(payload_);
            return step;
        case Phase::discard:
            remaining_ -= bytes.size();
            if (remaining_ == 0) phase_ = Phase::header;
            return step;
        case Phase::decision:
        case Phase::done:
            break;
    }
    return step;
}

USBChannelFrameReader::Step USBChannelFrameReader::decide(bool accept) {
    QC_PRECONDITION(phase_ == Phase::decision, "USBChannelFrameReader: no question is open");
    Step step;
    remaining_ = header_.payloadSize;
    // An empty payload gets no feed, as feed refuses zero bytes, so the frame must be completed
    // here. The step then carries no payload view, and a refused empty frame just yields `more`.
    if (remaining_ == 0) {
        phase_ = Phase::header;
        if (accept) {
            step.kind = Step::Kind::frame;
            step.header = header_;
        }
        return step;
    }
    phase_ = accept ? Phase::payload : Phase::discard;
    if (payload_.capacity() > chunk)
        payload_ = Bytes();  // a large frame's buffer is not kept for the small ones that follow
    else
        payload_.clear();
    return step;
}

USBChannelFrameReader::Step USBChannelFrameReader::finish() {
    if (phase_ == Phase::done) return Step{Step::Kind::ended, {}, std::nullopt, nullptr};
    if (phase_ == Phase::header && headerHave_ == 0) {
        phase_ = Phase::done;
        return Step{Step::Kind::ended, {}, std::nullopt, nullptr};
    }
    // Part of a header is in, or its payload is still owed. An unanswered question counts as a
    // truncated payload, even for a frame whose size is 0.
    return protocolError(phase_ == Phase::header ? "truncated frame header" : "truncated frame payload");
}

}  // namespace quillcast
