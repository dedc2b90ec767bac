// Frames of the USB channel to the iPad's port: a 16-byte big-endian header and its payload.
// `USBChannelFrameHeader` encodes and decodes the header; `USBChannelFrameReader` is the reading state
// machine that the channel drives and the fuzzer feeds. Plain values; no threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/Foundation/Bytes.hpp"

namespace quillcast {

struct USBChannelFrameHeader {
    static constexpr std::size_t size = 16;
    static constexpr std::uint32_t version = 1;
    // Type 0 is no frame type: a header of type 0 ends the channel like the end of the stream.
    static constexpr std::uint32_t endType = 0;

    std::uint32_t type = 0;
    std::uint32_t tag = 0;
    std::uint32_t payloadSize = 0;

    std::array<std::uint8_t, size> encode() const;
    // The fields of 16 header bytes; nothing for another size or a version word other than 1.
    static std::optional<USBChannelFrameHeader> decode(ByteView bytes);

    friend bool operator==(const USBChannelFrameHeader&, const USBChannelFrameHeader&) = default;
};

// Reads frames: ask the stream for at least one and at most wanted() bytes, feed what arrives, and act
// on each step. After a header the reader waits for decide() (the accept question, asked before any
// payload byte is read). An accepted payload's buffer grows only as its bytes arrive, in pieces of at
// most `chunk`; a refused one is counted off in the same pieces and never stored, whatever its size.
// The reader owns that buffer and reuses it from frame to frame (one of over `chunk` bytes is let go
// when the next payload starts), so a steady stream of small frames is read without the heap; a frame
// step's payload is a view of it, valid until the reader is next called.
class USBChannelFrameReader {
  public:
    static constexpr std::size_t chunk = 64 * 1024;

    struct Step {
        enum class Kind {
            more,           // keep reading
            question,       // a header arrived: call decide()
            frame,          // an accepted frame is complete (payload none when its size is 0)
            ended,          // the stream ended cleanly (between frames, or a type-0 header)
            protocolError,  // a bad version or a truncated header or payload; the reader is done
        };
        Kind kind = Kind::more;
        USBChannelFrameHeader header;
        std::optional<ByteView> payload;  // the reader's buffer: valid until the next call
        const char* reason = nullptr;  // for protocolError
    };

    // How many bytes the reader can take next; 0 while it waits for decide() or is done.
    std::size_t wanted() const;
    bool awaitingDecision() const { return phase_ == Phase::decision; }
    bool isDone() const { return phase_ == Phase::done; }

    // REQUIRES: 1 <= chunk.size() <= wanted().
    Step feed(ByteView chunk);
    // The answer to the accept question. REQUIRES: awaitingDecision().
    Step decide(bool accept);
    // The stream ended: ended between frames, a protocol error inside one. Done afterwards.
    Step finish();

  private:
    enum class Phase { header, decision, payload, discard, done };
    Step protocolError(const char* reason);

    Phase phase_ = Phase::header;
    std::array<std::uint8_t, USBChannelFrameHeader::size> headerBytes_{};
    std::size_t headerHave_ = 0;
    USBChannelFrameHeader header_;
    std::uint64_t remaining_ = 0;  // payload bytes still to read or discard
    Bytes payload_;
};

// An owned copy of a frame's payload, for a caller that keeps it past the call that lent the view.
inline std::optional<Bytes> copyPayload(const std::optional<ByteView>& payload) {
    if (!payload) return std::nullopt;
    return Bytes(payload->begin(), payload->end());
}

}  // namespace quillcast
