// Pairing message, 102 bytes:
//   offset  0   4  magic "QCP1"
//           4   1  version, 0x01
//           5   1  flags: bit 0 resume, bit 1 manual takeover (resume only); 0x00, 0x01, 0x03 valid
//           6  16  peer ID
//          22  32  ephemeral X25519 public key
//          54  16  nonce
//          70  32  authentication (not part of the transcript form)
#include "shared/DirectPairingMessage.hpp"

#include <algorithm>

#include "platform/Precondition.hpp"
#include "shared/ByteCoding.hpp"

namespace quillcast {

namespace {

constexpr std::uint8_t resumeFlag = 0x01;
constexpr std::uint8_t manualTakeoverFlag = 0x02;

template <size_t N>
std::array<std::uint8_t, N> copied(ByteView bytes, const char* message) {
    // Checked before the copy: a longer input would run past the end of `out`, and a shorter one
    // would leave its tail uninitialised.
    QC_PRECONDITION(bytes.size() == N, message);
    std::array<std::uint8_t, N> out;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

}  // namespace

DirectPairingMessage::DirectPairingMessage(DirectPairingMode mode, ByteView peerID, ByteView ephemeralPublic,
                                           ByteView nonce, ByteView authentication)
    : mode(mode),
      peerID(copied<16>(peerID, "DirectPairingMessage: peer ID must be 16 bytes")),
      ephemeralPublic(
          copied<32>(ephemeralPublic, "DirectPairingMessage: ephemeral public key must be 32 bytes")),
      nonce(copied<16>(nonce, "DirectPairingMessage: nonce must be 16 bytes")),
      authentication(copied<32>(authentication, "DirectPairingMessage: authentication must be 32 bytes")) {}

std::optional<DirectPairingMessage> DirectPairingMessage::parse(ByteView bytes) {
    // Once the length is known to be 102, the reads below consume exactly that (4 + 1 + 1 + 16 +
    // 32 + 16 + 32), which is why their optionals are dereferenced without a check.
    if (bytes.size() != byteCount) return std::nullopt;
    ByteReader r(bytes);
    if (!r.readExpected(magic)) return std::nullopt;
    if (*r.readU8() != version) return std::nullopt;
    const std::uint8_t flags = *r.readU8();
    // The value 0x02 is refused because it would mean a takeover without resume. Higher bits are
    // refused too: 0x05 has the resume bit set but still fails.
    if (flags != 0x00 && flags != resumeFlag && flags != (resumeFlag | manualTakeoverFlag))
        return std::nullopt;
    const auto mode = (flags & resumeFlag) ? DirectPairingMode::resume : DirectPairingMode::pair;
    // The lengths come from the field types, so the constructor's preconditions hold for whatever
    // was received: malformed input ends in nullopt, not in an abort.
    const ByteView peerID = *r.readBytes(std::tuple_size_v<PeerID>);
    const ByteView ephemeralPublic = *r.readBytes(std::tuple_size_v<PublicKey>);
    const ByteView nonce = *r.readBytes(std::tuple_size_v<Nonce>);
    const ByteView authentication = *r.readBytes(std::tuple_size_v<Authentication>);
    DirectPairingMessage message(mode, peerID, ephemeralPublic, nonce, authentication);
    // Not a constructor argument, so it is set afterwards: 0x03 gives true, 0x01 and 0x00 give
    // false.
    message.manualTakeover = (flags & manualTakeoverFlag) != 0;
    return message;
}

DirectPairingMessage::TranscriptForm DirectPairingMessage::transcriptForm() const {
    TranscriptForm out;
    ByteWriter w(out);
    w.writeBytes(magic);
    w.writeU8(version);
    // The mode's raw value doubles as the flags byte, since resume is 1, the same as `resumeFlag`.
    // A resume with takeover becomes 0x01 | 0x02 = 0x03.
    std::uint8_t flags = rawValue(mode);
    // In pair mode a set `manualTakeover` is dropped, as `parse` would refuse 0x02. Such a message
    // does not compare equal to itself after a round trip.
    if (mode == DirectPairingMode::resume && manualTakeover) flags |= manualTakeoverFlag;
    w.writeU8(flags);
    w.writeBytes(peerID);
    w.writeBytes(ephemeralPublic);
    w.writeBytes(nonce);
    return out;
}

DirectPairingMessage::Encoded DirectPairingMessage::encoded() const {
    Encoded out;
    ByteWriter w(out);
    w.writeBytes(transcriptForm());
    w.writeBytes(authentication);
    return out;
}

}  // namespace quillcast
