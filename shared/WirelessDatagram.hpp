// One established Wi-Fi link's encrypted datagrams: ChaCha20-Poly1305 under a per-direction key, a
// 64-packet replay window, and three delivery classes over plain UDP: fast (unreliable, newest wins,
// valid only on top of the latest edge), reliable (control, edge and close: numbered, acknowledged,
// resent, delivered in one gapless order) and housekeeping (ack, ping, pong).
// Does no I/O and reads no clock: the link passes `now` (seconds of uptime) in, sends what comes back
// and runs the resend timer. No lock; every call on one record runs on the link's serial I/O queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "platform/Crypto/ChaChaPoly.hpp"
#include "platform/Crypto/SymmetricKey.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "shared/WireEnum.hpp"
#include "shared/WirelessReplayWindow.hpp"

namespace quillcast {

class WirelessDatagram {
  public:
    // The kind byte on the wire. Never renumber.
    enum class Kind : std::uint8_t {
        fast = 1,     // header id: the sender's lastEdge
        control = 2,  // reliable; header id: its own reliable id
        edge = 3,     // reliable, and moves the edge marks
        ack = 4,      // header id: the reliable id acknowledged
        ping = 5,     // header id 0; answered at once with a pong echoing the payload
        pong = 6,     // header id 0
        close = 7,    // reliable
    };
    // Nothing for 0 and for 8 to 255.
    static constexpr std::optional<Kind> kindFromRaw(std::uint8_t raw) {
        return wireEnumFromRaw<Kind, rawValue(Kind::fast), rawValue(Kind::close)>(raw);
    }
    static constexpr bool isReliable(Kind kind) {
        return kind == Kind::control || kind == Kind::edge || kind == Kind::close;
    }

    struct Message {
        Kind kind;
        Bytes payload;
        friend bool operator==(const Message&, const Message&) = default;
    };
    // A delivered message whose payload lives in the `Received` that reports it.
    struct MessageView {
        Kind kind;
        ByteView payload;
    };

    // What one received datagram gives: messages for the application in this order, a datagram to
    // send back at once (the ack of a reliable message, the pong of a ping), and whether it
    // acknowledged a pending close. The caller owns it and may reuse it for every datagram: receiving
    // into a used one keeps its buffers, so the fast path allocates nothing. Views into it (messages,
    // reply) stay valid until the next receive into it or its destruction, and survive a move.
    class Received {
      public:
        Received();
        Received(Received&&) noexcept = default;
        Received& operator=(Received&&) noexcept = default;
        Received(const Received&) = delete;
        Received& operator=(const Received&) = delete;
        ~Received();

        std::span<const MessageView> messages() const { return views_; }
        std::optional<ByteView> reply() const {
            return replySize_ ? std::optional<ByteView>(ByteView(reply_).first(replySize_)) : std::nullopt;
        }
        bool closeAcknowledged() const { return closeAcknowledged_; }
        // Copies of the messages (for callers that keep them past the next receive).
        std::vector<Message> ownedMessages() const;

      private:
        friend class WirelessDatagram;
        void reset();

        Bytes plaintext_;              // maximumPayloadSize bytes: the datagram's own payload
        Bytes reply_;                  // maximumSize bytes
        size_t replySize_ = 0;         // 0: no reply
        std::vector<Message> queued_;  // reliable messages released from the reorder buffer
        std::vector<MessageView> views_;
        bool closeAcknowledged_ = false;
    };

    static constexpr size_t headerSize = 13;  // packet number, kind, id; the associated data
    static constexpr size_t tagSize = 16;
    static constexpr size_t overhead = headerSize + tagSize;
    static constexpr size_t maximumSize = 1200;
    static constexpr size_t minimumSize = overhead;
    static constexpr size_t maximumPayloadSize = maximumSize - overhead;  // 1171
    static constexpr std::uint64_t lastPacket = UINT64_MAX;
    static constexpr std::uint32_t lastReliableID = UINT32_MAX;
    // Unacknowledged reliable messages one side may have, and how far ahead of the last delivered
    // id a received reliable message may be.
    static constexpr size_t maximumPending = 64;
    static constexpr std::uint32_t reliableWindow = 64;

    // Resend schedule of an unacknowledged reliable message first sent at t: the first call at or
    // after t + firstResendDelay resends it, the next 0.045 s after that call, then every 0.09 s,
    // until a due resend finds it stallAge old. Times within a nanosecond of each other count as equal.
    static constexpr double firstResendDelay = 0.02;
    static constexpr double secondResendDelay = 0.045;
    static constexpr double resendInterval = 0.09;
    static constexpr double stallAge = 1.5;

    // REQUIRES: both keys are 32 bytes. The initiator sends under the handshake's client key and
    // receives under its server key; the responder the reverse. The record binds each key to its own
    // cipher context and keeps no other copy of it. Move-only: a copy would seal a second datagram
    // under the same key and packet number.
    WirelessDatagram(const platform::SymmetricKey& outgoing, const platform::SymmetricKey& incoming);
    WirelessDatagram(WirelessDatagram&&) noexcept = default;
    WirelessDatagram& operator=(WirelessDatagram&&) noexcept = default;
    WirelessDatagram(const WirelessDatagram&) = delete;
    WirelessDatagram& operator=(const WirelessDatagram&) = delete;

    // Seals one message of any kind; reliable kinds are registered for resending first. Throws
    // WirelessError exhausted (64 pending, reliable ids used up, or as `seal`), leaving the record as
    // it was, or the AEAD's error.
    Bytes send(Kind kind, ByteView payload, double now);
    // Seals under a fresh packet number with a given header id. Throws WirelessError exhausted for a
    // payload over maximumPayloadSize or when the packet numbers are used up (the record unchanged),
    // or the AEAD's error (the packet number is then spent).
    Bytes seal(Kind kind, ByteView payload, std::uint32_t id);
    // The same into the caller's buffer; returns the datagram's length (overhead + payload size).
    // REQUIRES: `datagram` holds at least that many bytes and does not overlap `payload`.
    size_t sealInto(Kind kind, ByteView payload, std::uint32_t id, std::span<std::uint8_t> datagram);
    // The resends due at `now`, in ascending id order. Throws WirelessError stalled when a due message
    // has been pending stallAge or longer; the entries before it have been updated and their datagrams
    // are lost with the call (the link ends on this error).
    std::vector<Bytes> retransmit(double now);
    // Opens one received datagram. Throws WirelessError invalidPacket (size, kind, packet 0, replay,
    // reliable id 0 or too far ahead), the AEAD's authentication error, or an error sealing the reply.
    // A datagram refused before or by authentication leaves the record unchanged. `into` is reset
    // first, so after any error it reports nothing.
    void receive(ByteView datagram, Received& into);
    // The same into a fresh result.
    Received receive(ByteView datagram);

    // The earliest time a pending message is due for resending; nothing when none is pending.
    std::optional<double> nextResendDue() const;

    std::uint64_t packet() const { return packet_; }
    std::uint32_t sent() const { return sent_; }
    std::uint32_t delivered() const { return delivered_; }
    std::uint32_t lastEdge() const { return lastEdge_; }
    std::uint32_t receivedEdge() const { return receivedEdge_; }
    std::uint64_t lastFast() const { return lastFast_; }
    const WirelessReplayWindow& window() const { return window_; }
    size_t pendingCount() const { return pending_.size(); }
    bool isPending(std::uint32_t id) const { return pending_.contains(id); }
    size_t bufferedCount() const { return buffered_.size(); }

  private:
    // Tests move the counters next to their limits, which no run of the protocol reaches.
    friend struct WirelessDatagramTesting;

    struct Pending {
        Message message;
        double started;  // first send
        double next;     // next resend due
        int attempt;     // resends so far
    };

    platform::ChaChaPoly::SealingKey outgoing_;
    platform::ChaChaPoly::OpeningKey incoming_;
    std::uint64_t packet_ = 0;        // last packet number sealed; the first datagram carries 1
    std::uint32_t sent_ = 0;          // last reliable id sent
    std::uint32_t delivered_ = 0;     // last reliable id delivered in order
    std::uint32_t lastEdge_ = 0;      // last edge id sent
    std::uint32_t receivedEdge_ = 0;  // last edge id delivered
    std::uint64_t lastFast_ = 0;      // packet number of the last fast message delivered
    WirelessReplayWindow window_;
    std::map<std::uint32_t, Pending> pending_;   // ascending ids
    std::map<std::uint32_t, Message> buffered_;  // received ahead of a gap; ids within the window
};

}  // namespace quillcast
