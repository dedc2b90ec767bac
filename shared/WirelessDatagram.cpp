// Datagram, 29 to 1200 bytes, little-endian:
//   offset 0    8  packet number, never 0
//          8    1  kind, 1 to 7
//          9    4  id (sender's lastEdge for fast; reliable id; acknowledged id; 0 for ping and pong)
//         13    n  ChaCha20-Poly1305 ciphertext of the payload, 0 <= n <= 1171
//       13+n   16  tag
// The 13-byte header is the associated data; the nonce is "QCW1" followed by the packet number (8
// bytes LE). Each direction has its own key, so a datagram reflected back at its sender fails to open.
#include "shared/WirelessDatagram.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "platform/Crypto/ChaChaPoly.hpp"
#include "platform/Precondition.hpp"
#include "shared/ByteCoding.hpp"
#include "shared/WirelessError.hpp"

namespace quillcast {

using platform::ChaChaPoly;
using platform::SymmetricKey;

namespace {

constexpr std::array<std::uint8_t, 4> nonceMagic{'Q', 'C', 'W', '1'};

ChaChaPoly::Nonce nonceFor(std::uint64_t packet) {
    std::array<std::uint8_t, ChaChaPoly::nonceByteCount> bytes{};
    ByteWriter w(bytes);
    w.writeBytes(nonceMagic);
    w.writeU64(packet);
    return ChaChaPoly::Nonce(bytes);
}

[[noreturn]] void fail(WirelessError::Kind kind) {
    throw WirelessError(kind);
}

// Due times are sums of decimal delays in binary floating point, so one can land a hair past the time
// it stands for (0.335 + 0.09 comes out just above 0.425), and a timer firing at that time would skip
// the resend by a whole tick. Times within a nanosecond of each other count as the same time.
constexpr double timeTolerance = 1e-9;

bool reached(double now, double at) {
    return now >= at - timeTolerance;
}

}  // namespace

WirelessDatagram::WirelessDatagram(SymmetricKey outgoing, SymmetricKey incoming)
    : outgoing_(std::move(outgoing)), incoming_(std::move(incoming)) {
    QC_PRECONDITION(outgoing_.byteCount() == ChaChaPoly::keyByteCount &&
                        incoming_.byteCount() == ChaChaPoly::keyByteCount,
                    "WirelessDatagram: traffic keys must be 32 bytes");
}

Bytes WirelessDatagram::seal(Kind kind, ByteView payload, std::uint32_t id) {
    if (packet_ == lastPacket) fail(WirelessError::Kind::exhausted);
    if (payload.size() > maximumPayloadSize) fail(WirelessError::Kind::exhausted);
    ++packet_;

    Bytes out(overhead + payload.size());
    auto header = std::span(out).first(headerSize);
    ByteWriter w(header);
    w.writeU64(packet_);
    w.writeU8(rawValue(kind));
    w.writeU32(id);
    auto body = std::span(out).subspan(headerSize, payload.size());
    std::copy(payload.begin(), payload.end(), body.begin());
    auto tag = ChaChaPoly::sealInto(body, body, outgoing_, nonceFor(packet_), header);
    std::copy(tag.begin(), tag.end(), out.end() - tagSize);
    return out;
}

Bytes WirelessDatagram::send(Kind kind, ByteView payload, double now) {
    switch (kind) {
        case Kind::control:
        case Kind::edge:
        case Kind::close: {
            if (sent_ == lastReliableID || pending_.size() >= maximumPending)
                fail(WirelessError::Kind::exhausted);
            const std::uint32_t id = sent_ + 1;
            const std::uint32_t previousEdge = lastEdge_;
            auto [entry, inserted] =
                pending_.try_emplace(id, Pending{Message{kind, Bytes(payload.begin(), payload.end())}, now,
                                                 now + firstResendDelay, 0});
            QC_PRECONDITION(inserted, "WirelessDatagram: a reliable id was pending twice");
            sent_ = id;
            if (kind == Kind::edge) lastEdge_ = id;
            try {
                return seal(kind, payload, id);
            } catch (...) {
                // Nothing went out: forget the message so the record stays as it was.
                pending_.erase(entry);
                sent_ = id - 1;
                lastEdge_ = previousEdge;
                throw;
            }
        }
        case Kind::fast:
            return seal(kind, payload, lastEdge_);
        case Kind::ack:
        case Kind::ping:
        case Kind::pong:
            return seal(kind, payload, 0);
    }
    QC_PRECONDITION(false, "WirelessDatagram: unknown kind");
    return {};
}

std::vector<Bytes> WirelessDatagram::retransmit(double now) {
    std::vector<Bytes> out;
    for (auto& [id, entry] : pending_) {
        if (!reached(now, entry.next)) continue;
        if (reached(now - entry.started, stallAge)) fail(WirelessError::Kind::stalled);
        out.push_back(seal(entry.message.kind, entry.message.payload, id));
        entry.attempt += 1;
        entry.next = now + (entry.attempt == 1 ? secondResendDelay : resendInterval);
    }
    return out;
}

std::optional<double> WirelessDatagram::nextResendDue() const {
    std::optional<double> due;
    for (const auto& [id, entry] : pending_)
        if (!due || entry.next < *due) due = entry.next;
    return due;
}

WirelessDatagram::Received WirelessDatagram::receive(ByteView datagram) {
    if (datagram.size() < minimumSize || datagram.size() > maximumSize)
        fail(WirelessError::Kind::invalidPacket);
    ByteReader r(datagram);
    const std::uint64_t number = *r.readU64();
    const auto kind = kindFromRaw(*r.readU8());
    const std::uint32_t id = *r.readU32();
    if (!kind || number == 0) fail(WirelessError::Kind::invalidPacket);

    WirelessReplayWindow window = window_;
    if (!window.accept(number)) fail(WirelessError::Kind::invalidPacket);

    const ByteView header = datagram.first(headerSize);
    const ByteView ciphertext = datagram.subspan(headerSize, datagram.size() - overhead);
    const ByteView tag = datagram.last(tagSize);
    Bytes plaintext(ciphertext.size());
    ChaChaPoly::openInto(ciphertext, tag, plaintext, incoming_, nonceFor(number), header);
    window_ = window;

    Received result;
    switch (*kind) {
        case Kind::fast:
            if (lastFast_ < number && id == receivedEdge_) {
                lastFast_ = number;
                result.messages.push_back({Kind::fast, std::move(plaintext)});
            }
            break;
        case Kind::control:
        case Kind::edge:
        case Kind::close: {
            if (id == 0 || std::uint64_t{id} > std::uint64_t{delivered_} + reliableWindow)
                fail(WirelessError::Kind::invalidPacket);
            result.reply = seal(Kind::ack, {}, id);
            if (id <= delivered_) break;  // a resend of something delivered: acknowledge again only
            buffered_.try_emplace(id, Message{*kind, std::move(plaintext)});
            while (delivered_ != lastReliableID) {
                auto next = buffered_.find(delivered_ + 1);
                if (next == buffered_.end()) break;
                delivered_ = next->first;
                if (next->second.kind == Kind::edge) receivedEdge_ = delivered_;
                result.messages.push_back(std::move(next->second));
                buffered_.erase(next);
            }
            break;
        }
        case Kind::ack:
            if (auto entry = pending_.find(id); entry != pending_.end()) {
                result.closeAcknowledged = entry->second.message.kind == Kind::close;
                pending_.erase(entry);
            }
            break;
        case Kind::ping:
            result.reply = seal(Kind::pong, plaintext, 0);
            break;
        case Kind::pong:
            result.messages.push_back({Kind::pong, std::move(plaintext)});
            break;
    }
    return result;
}

}  // namespace quillcast
