/*
 * Drives two linked records, one per end of an encrypted datagram connection, by passing what one
 * seals straight into the other's receive. Helpers build and open datagrams with the AEAD
 * directly, so the wire format is checked against bytes that WirelessDatagram did not produce. The
 * tests cover the header, replay and reordering, ordered delivery with acknowledgements, fast
 * messages tied to edges, exhaustion of counters, and the resend schedule. Time is passed in as
 * plain seconds, so nothing waits on a clock. A snapshot taken before a refused call is compared
 * with one taken after it, because a refusal has to leave the record as it was.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/Crypto/ChaChaPoly.hpp"
#include "platform/Crypto/CryptoError.hpp"
#include "shared/WirelessDatagram.hpp"
#include "shared/WirelessError.hpp"
#include "tests/support/Hex.hpp"

namespace quillcast {

// Writes the private counters directly, so the exhaustion tests can begin one step before the end
// instead of sending 2^32 messages or 2^64 datagrams.
struct WirelessDatagramTesting {
    static void setPacket(WirelessDatagram& d, std::uint64_t packet) { d.packet_ = packet; }
    static void setSent(WirelessDatagram& d, std::uint32_t sent) { d.sent_ = sent; }
};

}  // namespace quillcast

using namespace quillcast;
using platform::ChaChaPoly;
using platform::CryptoError;
using platform::SymmetricKey;
using Kind = WirelessDatagram::Kind;

namespace {

const Bytes clientKey(32, 0x11);  // initiator to responder
const Bytes serverKey(32, 0x22);  // responder to initiator

// The first key seals and the second opens. The responder below takes the same two keys in the
// opposite order; with the same order on both ends neither could open the other's datagrams.
WirelessDatagram initiator() {
    return WirelessDatagram(SymmetricKey(clientKey), SymmetricKey(serverKey));
}
WirelessDatagram responder() {
    return WirelessDatagram(SymmetricKey(serverKey), SymmetricKey(clientKey));
}

Bytes bytes(std::string_view text) {
    return bytesOf(text);
}

using quillcast::testing::hex;

// A datagram built without WirelessDatagram: a header written by hand, sealed with the AEAD directly.
Bytes handSealed(std::uint64_t packet, std::uint8_t kind, std::uint32_t id, ByteView payload,
                 const Bytes& key) {
    // The header is 13 bytes: packet number in 8, kind in 1, id in 4, with both numbers
    // little-endian. Id 0x01020304 is thus written 04 03 02 01.
    Bytes header;
    for (int i = 0; i < 8; ++i) header.push_back(static_cast<std::uint8_t>(packet >> (8 * i)));
    header.push_back(kind);
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    // The four fixed bytes and the 8 packet bytes make the 12-byte nonce ChaCha20-Poly1305 takes.
    // The packet number is the part that varies, so under one key it must not repeat.
    Bytes nonce = bytes("QCW1");
    nonce.insert(nonce.end(), header.begin(), header.begin() + 8);
    // The header goes in as associated data: it travels readable, but changing a byte of it makes
    // the tag fail.
    auto box = ChaChaPoly::seal(payload, SymmetricKey(key), ChaChaPoly::Nonce(nonce), header);
    Bytes out = header;
    out.insert(out.end(), box.ciphertext.begin(), box.ciphertext.end());
    out.insert(out.end(), box.tag.begin(), box.tag.end());
    return out;
}

// The payload of a datagram, opened without WirelessDatagram.
Bytes handOpened(ByteView datagram, const Bytes& key) {
    // Rebuilds the nonce from the first 8 header bytes, then splits the rest into ciphertext and a
    // 16-byte tag. The 29 taken off is 13 + 16, so the datagram must have at least 29 bytes or the
    // unsigned subtraction wraps.
    Bytes nonce = bytes("QCW1");
    nonce.insert(nonce.end(), datagram.begin(), datagram.begin() + 8);
    ChaChaPoly::SealedBox box(ChaChaPoly::Nonce(nonce), datagram.subspan(13, datagram.size() - 29),
                              datagram.last(16));
    return ChaChaPoly::open(box, SymmetricKey(key), datagram.first(13));
}

std::string headerHex(ByteView datagram) {
    return hexString(datagram.first(13));
}

// The kind byte and the little-endian id of a datagram's header, read by hand.
using KindAndID = std::pair<int, std::uint32_t>;
KindAndID kindAndID(ByteView datagram) {
    // Each byte is widened to 32 bits before its shift. Otherwise it would be promoted to a signed
    // int, and a high byte of 0x80 or more shifted by 24 would not fit there.
    return {datagram[8], std::uint32_t{datagram[9]} | std::uint32_t{datagram[10]} << 8 |
                             std::uint32_t{datagram[11]} << 16 | std::uint32_t{datagram[12]} << 24};
}

// Catches WirelessError alone. A CryptoError passes through and fails the test, so the helper also
// tells a datagram refused by the record's own rules from one whose tag did not verify.
template <class F>
void expectWirelessError(WirelessError::Kind kind, F&& f) {
    try {
        f();
        // A non-fatal failure, so the caller still goes on to compare snapshots.
        ADD_FAILURE() << "no error thrown";
    } catch (const WirelessError& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
    }
}

// Everything observable about a record, to show that a refused call changed nothing.
struct Snapshot {
    std::uint64_t packet, lastFast;
    std::uint32_t sent, delivered, lastEdge, receivedEdge;
    WirelessReplayWindow window;
    size_t pending, buffered;
    std::optional<double> due;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The values are matched to the members by position, and neighbours share a type, so a changed
// order here or in the struct would compile without complaint.
Snapshot snapshot(const WirelessDatagram& d) {
    return {d.packet(),       d.lastFast(), d.sent(),         d.delivered(),     d.lastEdge(),
            d.receivedEdge(), d.window(),   d.pendingCount(), d.bufferedCount(), d.nextResendDue()};
}

// For tests that care about which messages came out and in what order, but not about payloads.
std::vector<Kind> kinds(const WirelessDatagram::Received& r) {
    std::vector<Kind> out;
    for (const auto& m : r.messages()) out.push_back(m.kind);
    return out;
}

TEST(WirelessDatagram, KindFromRaw) {
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int raw = 0; raw <= 255; ++raw) {
        auto kind = WirelessDatagram::kindFromRaw(static_cast<std::uint8_t>(raw));
        if (raw >= 1 && raw <= 7) {
            ASSERT_TRUE(kind) << raw;
            EXPECT_EQ(static_cast<int>(*kind), raw);
        } else {
            EXPECT_FALSE(kind) << raw;
        }
    }
    EXPECT_EQ(WirelessDatagram::kindFromRaw(1), Kind::fast);
    EXPECT_EQ(WirelessDatagram::kindFromRaw(7), Kind::close);
}

TEST(WirelessDatagram, SealsByteForByte) {
    auto mac = initiator();
    // seal puts the given id into the header as it is, whereas send chooses the id itself. Both
    // use up the next packet number.
    auto first = mac.seal(Kind::control, bytes("hi"), 0x01020304);
    ASSERT_EQ(first.size(), 13u + 2 + 16);
    EXPECT_EQ(headerHex(first),
              "0100000000000000"
              "02"
              "04030201");
    EXPECT_EQ(handOpened(first, clientKey), bytes("hi"));
    // For a given key, nonce, header and payload the AEAD has one result, so the whole datagram
    // can be compared, tag included.
    EXPECT_EQ(first, handSealed(1, 2, 0x01020304, bytes("hi"), clientKey));

    // An empty payload gives the smallest datagram: 13 bytes of header and 16 of tag.
    auto second = mac.seal(Kind::ping, {}, 0);
    EXPECT_EQ(second.size(), 29u);
    EXPECT_EQ(headerHex(second),
              "0200000000000000"
              "05"
              "00000000");
    EXPECT_EQ(handOpened(second, clientKey), Bytes{});
    EXPECT_EQ(mac.packet(), 2u);
}

TEST(WirelessDatagram, HeaderIDsPerKind) {
    // Sent in this order by one record: packet number, kind byte, id (fast: the last edge sent).
    const struct {
        // Control, edge and close share one id counter and get 1, 2 and 3. The first fast message
        // carries 0 because no edge has gone out, the second carries 2 from the edge just before
        // it, and ping, pong and ack carry 0.
        Kind kind;
        std::string header;
    } cases[] = {
        // clang-format off
        {Kind::fast, "0100000000000000" "01" "00000000"},
        {Kind::control, "0200000000000000" "02" "01000000"},
        {Kind::edge, "0300000000000000" "03" "02000000"},
        {Kind::fast, "0400000000000000" "01" "02000000"},
        {Kind::close, "0500000000000000" "07" "03000000"},
        {Kind::ping, "0600000000000000" "05" "00000000"},
        {Kind::pong, "0700000000000000" "06" "00000000"},
        {Kind::ack, "0800000000000000" "04" "00000000"},
        // clang-format on
    };
    auto mac = initiator();
    // The rows share one record, so both the packet numbers and the ids depend on the order of the
    // table.
    for (const auto& c : cases) EXPECT_EQ(headerHex(mac.send(c.kind, bytes("x"), 0)), c.header);
    EXPECT_EQ(mac.sent(), 3u);
    EXPECT_EQ(mac.lastEdge(), 2u);
    // The three reliable messages await an ack; the five others are not kept for resending.
    EXPECT_EQ(mac.pendingCount(), 3u);
}

TEST(WirelessDatagram, ReceiveRefusesMalformedDatagrams) {
    auto ipad = responder();
    const Bytes valid = handSealed(1, 2, 1, bytes("x"), clientKey);
    Bytes kind0 = valid, kind8 = valid;
    // The kind byte is changed after sealing, so the tag no longer fits either. Getting
    // invalidPacket and not an authentication failure shows that the kind is refused before the
    // datagram is opened.
    kind0[8] = 0;
    kind8[8] = 8;
    const struct {
        const char* name;
        Bytes datagram;
    } cases[] = {
        {"empty", {}},
        {"28 bytes", Bytes(28, 0)},
        {"1201 bytes", handSealed(1, 2, 1, Bytes(1172, 0), clientKey)},
        {"kind 0", kind0},
        {"kind 8", kind8},
        {"packet 0", handSealed(0, 2, 1, bytes("x"), clientKey)},
    };
    // One snapshot serves all rows, because none of the refusals may change anything.
    const Snapshot before = snapshot(ipad);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectWirelessError(WirelessError::Kind::invalidPacket, [&] { ipad.receive(c.datagram); });
        EXPECT_EQ(snapshot(ipad), before);
    }
    // This datagram has packet number 1, as did several refused ones, and it is still accepted: a
    // refused datagram does not use up its number.
    EXPECT_EQ(kinds(ipad.receive(valid)), std::vector{Kind::control});
}

TEST(WirelessDatagram, LargestPayloadMakesA1200ByteDatagram) {
    auto mac = initiator();
    auto ipad = responder();
    // With 29 bytes of header and tag, a 1200-byte datagram leaves 1171 for the payload. The
    // 1201-byte row of the previous test is one byte more.
    const Bytes payload(WirelessDatagram::maximumPayloadSize, 0x5a);
    auto datagram = mac.send(Kind::control, payload, 0);
    EXPECT_EQ(datagram.size(), 1200u);
    auto got = ipad.receive(datagram);
    ASSERT_EQ(got.messages().size(), 1u);
    EXPECT_EQ(Bytes(got.messages()[0].payload.begin(), got.messages()[0].payload.end()), payload);
}

TEST(WirelessDatagram, SameDatagramTwiceIsARefusedReplay) {
    auto mac = initiator();
    auto ipad = responder();
    auto datagram = mac.send(Kind::control, bytes("once"), 0);
    ASSERT_EQ(ipad.receive(datagram).messages().size(), 1u);
    const Snapshot before = snapshot(ipad);
    // The replay is refused by its packet number, so it throws and draws no ack. A resent message
    // is different: it is sealed under a new number and is answered.
    expectWirelessError(WirelessError::Kind::invalidPacket, [&] { ipad.receive(datagram); });
    EXPECT_EQ(snapshot(ipad), before);
}

TEST(WirelessDatagram, ReorderWithinTheWindowIsAcceptedAndBeyondItRefused) {
    auto mac = initiator();
    auto ipad = responder();
    std::vector<Bytes> datagrams;
    // Entry i holds packet i + 1, so the newest, datagrams[64], is packet 65. Packet numbers may
    // lag the latest by up to 63.
    for (int i = 0; i < 65; ++i) datagrams.push_back(mac.send(Kind::fast, bytes("f"), 0));
    EXPECT_EQ(ipad.receive(datagrams[64]).messages().size(), 1u);  // packet 65
    // Packet 2 is 63 behind: new, so it opens (and, being an older fast message, is not delivered).
    EXPECT_TRUE(ipad.receive(datagrams[1]).messages().empty());
    // Packet 1 is 64 behind: too old.
    expectWirelessError(WirelessError::Kind::invalidPacket, [&] { ipad.receive(datagrams[0]); });
}

TEST(WirelessDatagram, CorruptedTagLeavesTheWindowAndTheGenuineDatagramStillOpens) {
    auto mac = initiator();
    auto ipad = responder();
    auto datagram = mac.send(Kind::control, bytes("payload"), 0);
    const Snapshot before = snapshot(ipad);
    // The four places lie in the packet number, the id, the first ciphertext byte and the tag, so
    // header, payload and tag are each shown to be protected.
    for (size_t at : {size_t{0}, size_t{9}, size_t{13}, datagram.size() - 1}) {
        SCOPED_TRACE(at);
        Bytes corrupted = datagram;
        corrupted[at] ^= 0x01;
        try {
            ipad.receive(corrupted);
            ADD_FAILURE() << "accepted a corrupted datagram";
        } catch (const CryptoError& e) {
            EXPECT_EQ(e.kind(), CryptoError::Kind::authenticationFailure);
        } catch (const WirelessError& e) {
            // Flipping the low packet bit gives packet 0, refused before opening.
            EXPECT_EQ(at, 0u);
            EXPECT_EQ(e.kind(), WirelessError::Kind::invalidPacket);
        }
        EXPECT_EQ(snapshot(ipad), before);
    }
    // Opens because the failed attempts did not mark packet 1 as seen. Marking it before the tag
    // is verified would let a damaged copy shut out the genuine datagram.
    auto got = ipad.receive(datagram);
    ASSERT_EQ(got.messages().size(), 1u);
    EXPECT_EQ(got.ownedMessages()[0].payload, bytes("payload"));
}

TEST(WirelessDatagram, DatagramUnderTheOtherDirectionsKeyIsRefused) {
    auto mac = initiator();
    auto datagram = mac.send(Kind::control, bytes("to the iPad"), 0);
    const Snapshot before = snapshot(mac);
    // Reflected back at its sender, it does not open under the receiving key.
    try {
        // The header is well formed and packet 1 is new to this receiver, so nothing but the key
        // can stop it.
        mac.receive(datagram);
        ADD_FAILURE() << "accepted a reflected datagram";
    } catch (const CryptoError& e) {
        EXPECT_EQ(e.kind(), CryptoError::Kind::authenticationFailure);
    }
    EXPECT_EQ(snapshot(mac), before);
}

TEST(WirelessDatagram, ReliableMessagesAreDeliveredInOrderAndAcknowledgedEach) {
    auto mac = initiator();
    auto ipad = responder();
    auto one = mac.send(Kind::control, bytes("1"), 0);
    auto two = mac.send(Kind::edge, bytes("2"), 0);

    // Message 2 arrives before 1. It is acknowledged at once, so the sender can stop resending it,
    // but it is held back because messages are delivered in id order.
    auto first = ipad.receive(two);
    EXPECT_TRUE(first.messages().empty());
    ASSERT_TRUE(first.reply());
    EXPECT_EQ(kindAndID(*first.reply()), (KindAndID{4, 2}));
    EXPECT_EQ(handOpened(*first.reply(), serverKey), Bytes{});
    EXPECT_EQ(ipad.bufferedCount(), 1u);
    // The edge mark moves on delivery and not on arrival, so it stays 0 while the edge waits in
    // the buffer.
    EXPECT_EQ(ipad.receivedEdge(), 0u);

    auto second = ipad.receive(one);
    // The missing message releases the held one, and both come out of a single call. The reply
    // acknowledges just id 1, since 2 was answered when it arrived.
    EXPECT_EQ(second.ownedMessages(), (std::vector<WirelessDatagram::Message>{{Kind::control, bytes("1")},
                                                                              {Kind::edge, bytes("2")}}));
    ASSERT_TRUE(second.reply());
    EXPECT_EQ(kindAndID(*second.reply()), (KindAndID{4, 1}));
    EXPECT_EQ(ipad.delivered(), 2u);
    EXPECT_EQ(ipad.receivedEdge(), 2u);
    EXPECT_EQ(ipad.bufferedCount(), 0u);

    // The acks clear the sender's pending messages.
    EXPECT_FALSE(mac.receive(*first.reply()).closeAcknowledged());
    // An ack covers the one id it names and no earlier ones: the ack for 2 leaves 1 pending.
    EXPECT_FALSE(mac.isPending(2));
    EXPECT_TRUE(mac.isPending(1));
    mac.receive(*second.reply());
    EXPECT_EQ(mac.pendingCount(), 0u);
    EXPECT_EQ(mac.nextResendDue(), std::nullopt);
}

TEST(WirelessDatagram, DuplicateReliableMessageIsAcknowledgedAgainAndNotDelivered) {
    auto mac = initiator();
    auto ipad = responder();
    auto original = mac.send(Kind::control, bytes("c"), 0);
    // A resend is sealed anew with the next packet number but keeps its id. It therefore passes
    // the replay check and is recognised as a duplicate by the id.
    auto resent = mac.retransmit(WirelessDatagram::firstResendDelay);
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(ipad.receive(original).messages().size(), 1u);
    auto again = ipad.receive(resent[0]);
    EXPECT_TRUE(again.messages().empty());
    ASSERT_TRUE(again.reply());
    // The duplicate has to be answered, because the earlier ack may have been lost and the sender
    // goes on resending until one arrives.
    EXPECT_EQ(kindAndID(*again.reply()), (KindAndID{4, 1}));
    EXPECT_EQ(ipad.delivered(), 1u);
}

TEST(WirelessDatagram, ReliableIDsBeyondTheWindowAreRefusedButKeepThePacketNumber) {
    auto mac = initiator();
    auto ipad = responder();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(ipad.receive(mac.send(Kind::control, {}, 0)).messages().size(), 1u);
    ASSERT_EQ(ipad.delivered(), 5u);

    // With 5 delivered, ids up to 5 + 64 = 69 are taken. seal is used because send would give out
    // id 6 next.
    auto at69 = ipad.receive(mac.seal(Kind::control, bytes("69"), 69));
    EXPECT_TRUE(at69.messages().empty());
    ASSERT_TRUE(at69.reply());
    EXPECT_EQ(kindAndID(*at69.reply()), (KindAndID{4, 69}));
    EXPECT_EQ(ipad.bufferedCount(), 1u);

    // 70 is one past the window, and 0 is an id no reliable message has, since they start at 1.
    for (std::uint32_t id : {70u, 0u}) {
        SCOPED_TRACE(id);
        auto datagram = mac.seal(Kind::edge, {}, id);
        expectWirelessError(WirelessError::Kind::invalidPacket, [&] { ipad.receive(datagram); });
        // Unlike malformed datagrams, these open correctly and are refused for their id, so their
        // packet number counts as seen.
        EXPECT_EQ(ipad.window().latest, mac.packet());
        expectWirelessError(WirelessError::Kind::invalidPacket,
                            [&] { ipad.receive(datagram); });  // now a replay
    }
    EXPECT_EQ(ipad.delivered(), 5u);
    EXPECT_EQ(ipad.receivedEdge(), 0u);
}

TEST(WirelessDatagram, FastMessagesRideOnTheLatestEdge) {
    auto mac = initiator();
    auto ipad = responder();
    // Before any edge both marks are 0, so fast messages pass.
    auto f1 = mac.send(Kind::fast, bytes("f1"), 0);
    auto f2 = mac.send(Kind::fast, bytes("f2"), 0);
    EXPECT_EQ(ipad.receive(f2).ownedMessages(),
              (std::vector<WirelessDatagram::Message>{{Kind::fast, bytes("f2")}}));
    EXPECT_TRUE(ipad.receive(f1).messages().empty());  // older than the last fast one: dropped
    // The mark is the packet number of the newest delivered fast message, here 2. f1 has packet 1
    // and falls below it.
    EXPECT_EQ(ipad.lastFast(), 2u);

    auto edge = mac.send(Kind::edge, bytes("e"), 0);
    auto afterEdge = mac.send(Kind::fast, bytes("f3"), 0);
    // f3 names edge 1 while the receiver is still at 0. It is dropped, not kept: the edge arrives
    // next and comes out alone.
    EXPECT_TRUE(ipad.receive(afterEdge).messages().empty());  // its edge has not arrived yet
    EXPECT_EQ(kinds(ipad.receive(edge)), std::vector{Kind::edge});
    EXPECT_EQ(ipad.receivedEdge(), 1u);
    EXPECT_EQ(kinds(ipad.receive(mac.send(Kind::fast, bytes("f4"), 0))), std::vector{Kind::fast});
    // A fast message sent before the edge that has been delivered is stale.
    auto staleEdge = mac.seal(Kind::fast, bytes("f5"), 0);
    EXPECT_TRUE(ipad.receive(staleEdge).messages().empty());
    // The stale message had packet 6, yet the mark stays at 5 from f4, because a dropped fast
    // message does not move it.
    EXPECT_EQ(ipad.lastFast(), 5u);
}

TEST(WirelessDatagram, PingIsAnsweredWithAPongEchoingThePayload) {
    auto mac = initiator();
    auto ipad = responder();
    const Bytes stamp = hex("0102030405060708");
    auto got = ipad.receive(mac.send(Kind::ping, stamp, 0));
    // The ping is answered by the record itself and not handed to the caller.
    EXPECT_TRUE(got.messages().empty());
    ASSERT_TRUE(got.reply());
    EXPECT_EQ(got.reply()->size(), 29u + 8);
    EXPECT_EQ(kindAndID(*got.reply()), (KindAndID{6, 0}));
    EXPECT_EQ(handOpened(*got.reply(), serverKey), stamp);

    auto pong = mac.receive(*got.reply());
    // The pong does reach the caller, with its payload, and draws no reply, so the exchange ends
    // here.
    EXPECT_EQ(pong.ownedMessages(), (std::vector<WirelessDatagram::Message>{{Kind::pong, stamp}}));
    EXPECT_FALSE(pong.reply());
}

TEST(WirelessDatagram, AckOfAPendingCloseIsReportedOnce) {
    auto mac = initiator();
    auto ipad = responder();
    auto control = ipad.receive(mac.send(Kind::control, {}, 0));
    auto close = ipad.receive(mac.send(Kind::close, {}, 0));
    EXPECT_EQ(kinds(close), std::vector{Kind::close});
    ASSERT_TRUE(control.reply() && close.reply());
    // Ids 1 and 2 belong to the control and the close. Both acks clear a pending message, but only
    // the one for the close is reported.
    EXPECT_FALSE(mac.receive(*control.reply()).closeAcknowledged());
    EXPECT_TRUE(mac.receive(*close.reply()).closeAcknowledged());
    EXPECT_EQ(mac.pendingCount(), 0u);
    // A second ack for the same id (a fresh datagram, as a resent message would draw).
    auto again = mac.receive(ipad.seal(Kind::ack, {}, 2));
    // The close is no longer pending, so a repeated ack has nothing to match and the report is not
    // given twice.
    EXPECT_FALSE(again.closeAcknowledged());
    EXPECT_TRUE(again.messages().empty());
    EXPECT_FALSE(again.reply());
}

TEST(WirelessDatagram, SixtyFifthUnacknowledgedSendIsExhausted) {
    auto mac = initiator();
    // Control and edge alternate to show that the limit of 64 is shared between the reliable
    // kinds. No ack is ever received here, so all of them stay pending.
    for (int i = 0; i < 64; ++i) mac.send(i % 2 ? Kind::edge : Kind::control, {}, 0);
    const Snapshot before = snapshot(mac);
    for (Kind kind : {Kind::control, Kind::edge, Kind::close}) {
        expectWirelessError(WirelessError::Kind::exhausted, [&] { mac.send(kind, {}, 0); });
        // The refused send uses up neither a packet number nor an id; a lost id would leave a gap
        // the receiver could never close.
        EXPECT_EQ(snapshot(mac), before);
    }
    // Unreliable kinds still go out.
    EXPECT_EQ(mac.send(Kind::fast, {}, 0).size(), 29u);
}

TEST(WirelessDatagram, LastReliableIDIsExhausted) {
    auto mac = initiator();
    // The next id is then 2^32 - 1, the last one. A single message is pending, so the refusal that
    // follows comes from the ids and not from the limit of 64.
    WirelessDatagramTesting::setSent(mac, UINT32_MAX - 1);
    auto last = mac.send(Kind::edge, {}, 0);
    EXPECT_EQ(hexString(ByteView(last).subspan(9, 4)), "ffffffff");
    const Snapshot before = snapshot(mac);
    expectWirelessError(WirelessError::Kind::exhausted, [&] { mac.send(Kind::control, {}, 0); });
    EXPECT_EQ(snapshot(mac), before);
}

TEST(WirelessDatagram, LastPacketNumberIsExhausted) {
    auto mac = initiator();
    auto ipad = responder();
    // The next packet number is then 2^64 - 1. Going on from there would wrap to numbers already
    // used and repeat a nonce under the same key, so sending has to stop for reliable and
    // unreliable kinds alike.
    WirelessDatagramTesting::setPacket(mac, UINT64_MAX - 1);
    auto last = mac.send(Kind::fast, {}, 0);
    EXPECT_EQ(headerHex(last),
              "ffffffffffffffff"
              "01"
              "00000000");
    // The receiver accepts a jump from 0 straight to the highest number: there is a limit on how
    // old a packet may be, none on how far ahead.
    EXPECT_EQ(ipad.receive(last).messages().size(), 1u);

    const Snapshot before = snapshot(mac);
    for (Kind kind : {Kind::fast, Kind::control, Kind::ack}) {
        SCOPED_TRACE(static_cast<int>(kind));
        expectWirelessError(WirelessError::Kind::exhausted, [&] { mac.send(kind, {}, 0); });
        expectWirelessError(WirelessError::Kind::exhausted, [&] { mac.seal(kind, {}, 1); });
        EXPECT_EQ(snapshot(mac), before);
    }
}

TEST(WirelessDatagram, OversizedPayloadIsExhausted) {
    auto mac = initiator();
    // One byte over the limit, 1172. The length has to be checked before the packet number or the
    // id is taken, or the snapshots would differ.
    const Bytes tooLong(WirelessDatagram::maximumPayloadSize + 1, 0);
    const Snapshot before = snapshot(mac);
    for (Kind kind : {Kind::fast, Kind::control, Kind::edge, Kind::close, Kind::ping}) {
        SCOPED_TRACE(static_cast<int>(kind));
        expectWirelessError(WirelessError::Kind::exhausted, [&] { mac.send(kind, tooLong, 0); });
        EXPECT_EQ(snapshot(mac), before);
    }
    expectWirelessError(WirelessError::Kind::exhausted, [&] { mac.seal(Kind::control, tooLong, 1); });
    EXPECT_EQ(snapshot(mac), before);
}

// A message first sent at t0 is resent at the first call at or after each due time; the due times are
// read back from the record, and each gap checked against the schedule.
TEST(WirelessDatagram, ResendScheduleUntilStalled) {
    // The second start time shows that the schedule counts from the first send and not from zero.
    for (double t0 : {0.0, 1000.25}) {
        SCOPED_TRACE(t0);
        auto mac = initiator();
        auto ipad = responder();
        mac.send(Kind::control, bytes("c"), t0);
        std::vector<double> gaps = {WirelessDatagram::firstResendDelay, WirelessDatagram::secondResendDelay};
        double previous = t0;
        int resends = 0;
        std::uint64_t lastPacket = mac.packet();
        for (;;) {
            auto due = mac.nextResendDue();
            ASSERT_TRUE(due);
            // The first two gaps are 0.02 and 0.045 s, and later ones are 0.09 s.
            double gap = resends < 2 ? gaps[resends] : WirelessDatagram::resendInterval;
            EXPECT_NEAR(*due - previous, gap, 1e-9) << "resend " << resends;
            // Not yet due a microsecond before.
            EXPECT_TRUE(mac.retransmit(*due - 1e-6).empty());
            // Age is judged when a resend falls due: at 1.5 s or more after the first send,
            // retransmit throws instead of sending.
            if (*due - t0 >= WirelessDatagram::stallAge) {
                expectWirelessError(WirelessError::Kind::stalled, [&] { mac.retransmit(*due); });
                break;
            }
            auto out = mac.retransmit(*due);
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(kindAndID(out[0]), (KindAndID{2, 1}));
            EXPECT_GT(mac.packet(), lastPacket);
            lastPacket = mac.packet();
            // The ack in the result is discarded on purpose, so the sender keeps resending while
            // the receiver delivers the message once.
            ipad.receive(out[0]);
            previous = *due;
            ++resends;
        }
        // 0.02, 0.065, then 0.155 + 0.09 k up to 1.415; the one due at 1.505 stalls.
        EXPECT_EQ(resends, 17);
        EXPECT_EQ(ipad.delivered(), 1u);
    }
}

// Called exactly at the due times written as decimals: 0.02, 0.065, then 0.155 + 0.09 k. In binary
// floating point some of these sums land a hair off the decimal (0.335 + 0.09 is just above 0.425),
// and a call at the written time must still resend.
TEST(WirelessDatagram, ResendsAtTheWrittenDueTimes) {
    const double times[] = {0.02,  0.065, 0.155, 0.245, 0.335, 0.425, 0.515, 0.605, 0.695,
                            0.785, 0.875, 0.965, 1.055, 1.145, 1.235, 1.325, 1.415};
    auto mac = initiator();
    mac.send(Kind::control, bytes("c"), 0);
    for (double t : times) {
        SCOPED_TRACE(t);
        // A call 1 ms early must do nothing. The previous test asks the same a microsecond early,
        // so any allowance for rounding has to be smaller than that.
        EXPECT_TRUE(mac.retransmit(t - 0.001).empty());
        EXPECT_EQ(mac.retransmit(t).size(), 1u);
    }
    // The message is already older than 1.5 s here, but nothing is due until 1.415 + 0.09 = 1.505,
    // and a stall is raised only then.
    EXPECT_TRUE(mac.retransmit(1.504).empty());
    expectWirelessError(WirelessError::Kind::stalled, [&] { mac.retransmit(1.505); });
}

TEST(WirelessDatagram, LateCallsScheduleFromTheCallTime) {
    auto mac = initiator();
    mac.send(Kind::control, {}, 0);
    // A late call sends one datagram, not one for each due time it missed.
    ASSERT_EQ(mac.retransmit(0.5).size(), 1u);  // due since 0.02
    // The next gap starts at the call, giving 0.545 and not 0.065. The resend at 1.49 likewise
    // sets the next due time to 1.58, which is when the stall is raised.
    EXPECT_NEAR(*mac.nextResendDue(), 0.5 + WirelessDatagram::secondResendDelay, 1e-12);
    ASSERT_EQ(mac.retransmit(1.49).size(), 1u);
    // Older than 1.5 s but not yet due: nothing happens.
    EXPECT_TRUE(mac.retransmit(1.52).empty());
    expectWirelessError(WirelessError::Kind::stalled, [&] { mac.retransmit(*mac.nextResendDue()); });
}

TEST(WirelessDatagram, ResendsComeInAscendingIDOrderAndStopWhenAcknowledged) {
    auto mac = initiator();
    auto ipad = responder();
    mac.send(Kind::control, bytes("a"), 0);
    mac.send(Kind::edge, bytes("b"), 0.001);
    mac.send(Kind::close, bytes("c"), 0.002);
    // The messages fell due at 0.02, 0.021 and 0.022, so one call returns all three.
    auto out = mac.retransmit(0.1);
    ASSERT_EQ(out.size(), 3u);
    // Byte 9 is the lowest byte of the id, enough for ids this small.
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ByteView(out[i])[9], i + 1);
    // Only the middle message reaches the receiver. It is held back there for want of id 1, but
    // its ack still ends its resends.
    auto got = ipad.receive(out[1]);
    ASSERT_TRUE(got.reply());
    mac.receive(*got.reply());
    out = mac.retransmit(1.0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(ByteView(out[0])[9], 1);
    EXPECT_EQ(ByteView(out[1])[9], 3);
}

// The link keeps one result and receives every datagram into it; each receive reports only its own
// datagram, an error leaves it reporting nothing, and reliable messages released from the reorder
// buffer arrive in order alongside the one that closed the gap.
TEST(WirelessDatagram, AReusedResultReportsOnlyTheLatestDatagram) {
    auto mac = initiator();
    auto ipad = responder();
    WirelessDatagram::Received got;
    std::array<std::uint8_t, WirelessDatagram::maximumSize> buffer{};

    size_t size = mac.sealInto(Kind::fast, bytes("f1"), 0, buffer);
    ASSERT_EQ(size, WirelessDatagram::overhead + 2);
    // Just the written part of the buffer is passed on. The unused bytes after it would be read as
    // ciphertext and tag, and the datagram would not open.
    ipad.receive(ByteView(buffer).first(size), got);
    EXPECT_EQ(got.ownedMessages(), (std::vector<WirelessDatagram::Message>{{Kind::fast, bytes("f1")}}));
    EXPECT_FALSE(got.reply());

    const auto one = mac.send(Kind::control, bytes("one"), 0);  // reliable id 1
    const auto two = mac.send(Kind::control, bytes("two"), 0);
    const auto three = mac.send(Kind::control, bytes("three"), 0);
    ipad.receive(three, got);  // held back until 1 and 2 arrive
    EXPECT_TRUE(got.messages().empty());
    ASSERT_TRUE(got.reply());
    EXPECT_EQ(kindAndID(*got.reply()), (KindAndID{4, 3}));

    Bytes tampered = one;
    // The last byte belongs to the tag, so the failure comes from opening. The result still held
    // the ack for 3 from the call before, and it must not survive the error.
    tampered.back() ^= 0x01;
    EXPECT_THROW(ipad.receive(tampered, got), CryptoError);
    EXPECT_TRUE(got.messages().empty());
    EXPECT_FALSE(got.reply());

    ipad.receive(one, got);  // the next in order: delivered at once
    // Message 3 stays in the buffer, since 2 is still missing.
    EXPECT_EQ(got.ownedMessages(), (std::vector<WirelessDatagram::Message>{{Kind::control, bytes("one")}}));
    ipad.receive(two, got);  // closes the gap and releases 3
    EXPECT_EQ(got.ownedMessages(), (std::vector<WirelessDatagram::Message>{{Kind::control, bytes("two")},
                                                                           {Kind::control, bytes("three")}}));
    // The reply names 2 alone, although 3 is delivered in the same call, because 3 was
    // acknowledged on arrival.
    EXPECT_EQ(kindAndID(*got.reply()), (KindAndID{4, 2}));
    EXPECT_EQ(ipad.bufferedCount(), 0u);

    // A result moved elsewhere keeps its views.
    WirelessDatagram::Received kept = std::move(got);
    // Reads the message that came out of the reorder buffer, after the result it was received into
    // has been moved from.
    EXPECT_EQ(stringOf(kept.messages()[1].payload), "three");
}

// A copy of a record would seal a second datagram under the same key and packet number.
TEST(WirelessDatagram, IsMoveOnly) {
    EXPECT_FALSE(std::is_copy_constructible_v<WirelessDatagram>);
    EXPECT_FALSE(std::is_copy_assignable_v<WirelessDatagram>);
    // Moving hands over the keys and counters, so a link can still return or store its record.
    EXPECT_TRUE(std::is_nothrow_move_constructible_v<WirelessDatagram>);
    EXPECT_FALSE(std::is_copy_constructible_v<WirelessDatagram::Received>);
}

}  // namespace
