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

// Checked before the keys are bound, so a wrong length is a precondition failure, not a CryptoError.
const SymmetricKey& trafficKey(const SymmetricKey& key) {
    QC_PRECONDITION(key.byteCount() == ChaChaPoly::keyByteCount,
                    "WirelessDatagram: traffic keys must be 32 bytes");
    return key;
}

}  // namespace

WirelessDatagram::Received::Received() : plaintext_(maximumPayloadSize), reply_(maximumSize) {
    queued_.reserve(reliableWindow);
    views_.reserve(reliableWindow + 1);
}

WirelessDatagram::Received::~Received() = default;

void WirelessDatagram::Received::reset() {
    views_.clear();
    queued_.clear();
    replySize_ = 0;
    closeAcknowledged_ = false;
    // Only a moved-from result lacks its buffers.
    if (plaintext_.size() != maximumPayloadSize) plaintext_.resize(maximumPayloadSize);
    if (reply_.size() != maximumSize) reply_.resize(maximumSize);
}

std::vector<WirelessDatagram::Message> WirelessDatagram::Received::ownedMessages() const {
    std::vector<Message> out;
    out.reserve(views_.size());
    for (const auto& view : views_)
        out.push_back({view.kind, Bytes(view.payload.begin(), view.payload.end())});
    return out;
}

WirelessDatagram::WirelessDatagram(const SymmetricKey& outgoing, const SymmetricKey& incoming)
    : outgoing_(trafficKey(outgoing)), incoming_(trafficKey(incoming)) {}

size_t WirelessDatagram::sealInto(Kind kind, ByteView payload, std::uint32_t id,
                                  std::span<std::uint8_t> datagram) {
    if (packet_ == lastPacket) fail(WirelessError::Kind::exhausted);
    if (payload.size() > maximumPayloadSize) fail(WirelessError::Kind::exhausted);
    const size_t size = overhead + payload.size();
    QC_PRECONDITION(datagram.size() >= size, "WirelessDatagram: the datagram buffer is too small");
    QC_PRECONDITION(payload.empty() || payload.data() + payload.size() <= datagram.data() ||
                        datagram.data() + size <= payload.data(),
                    "WirelessDatagram: the payload overlaps the datagram buffer");
    ++packet_;

    auto header = datagram.first(headerSize);
    ByteWriter w(header);
    w.writeU64(packet_);
    w.writeU8(rawValue(kind));
    w.writeU32(id);
    auto body = datagram.subspan(headerSize, payload.size());
    std::copy(payload.begin(), payload.end(), body.begin());
    auto tag = outgoing_.seal(body, body, nonceFor(packet_), header);
    std::copy(tag.begin(), tag.end(),
              datagram.begin() + static_cast<std::ptrdiff_t>(headerSize + payload.size()));
    return size;
}

Bytes WirelessDatagram::seal(Kind kind, ByteView payload, std::uint32_t id) {
    if (payload.size() > maximumPayloadSize) fail(WirelessError::Kind::exhausted);
    Bytes out(overhead + payload.size());
    sealInto(kind, payload, id, out);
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
    Received result;
    receive(datagram, result);
    return result;
}

void WirelessDatagram::receive(ByteView datagram, Received& into) {
    into.reset();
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
    const auto plaintext = std::span(into.plaintext_).first(ciphertext.size());
    incoming_.open(ciphertext, tag, plaintext, nonceFor(number), header);
    window_ = window;

    switch (*kind) {
        case Kind::fast:
            if (lastFast_ < number && id == receivedEdge_) {
                lastFast_ = number;
                into.views_.push_back({Kind::fast, plaintext});
            }
            break;
        case Kind::control:
        case Kind::edge:
        case Kind::close: {
            if (id == 0 || std::uint64_t{id} > std::uint64_t{delivered_} + reliableWindow)
                fail(WirelessError::Kind::invalidPacket);
            into.replySize_ = sealInto(Kind::ack, {}, id, into.reply_);
            if (id <= delivered_) break;  // a resend of something delivered: acknowledge again only
            if (id == delivered_ + 1) {
                // The next in order: delivered from the datagram itself, with no copy.
                delivered_ = id;
                if (*kind == Kind::edge) receivedEdge_ = id;
                into.views_.push_back({*kind, plaintext});
            } else {
                buffered_.try_emplace(id, Message{*kind, Bytes(plaintext.begin(), plaintext.end())});
            }
            while (delivered_ != lastReliableID) {
                auto next = buffered_.find(delivered_ + 1);
                if (next == buffered_.end()) break;
                delivered_ = next->first;
                if (next->second.kind == Kind::edge) receivedEdge_ = delivered_;
                // Moving a payload keeps its heap buffer, so earlier views stay valid.
                into.queued_.push_back(std::move(next->second));
                into.views_.push_back({into.queued_.back().kind, into.queued_.back().payload});
                buffered_.erase(next);
            }
            break;
        }
        case Kind::ack:
            if (auto entry = pending_.find(id); entry != pending_.end()) {
                into.closeAcknowledged_ = entry->second.message.kind == Kind::close;
                pending_.erase(entry);
            }
            break;
        case Kind::ping:
            into.replySize_ = sealInto(Kind::pong, plaintext, 0, into.reply_);
            break;
        case Kind::pong:
            into.views_.push_back({Kind::pong, plaintext});
            break;
    }
}

}  // namespace quillcast
