/*
 * Drives a USBMuxChannel through in-memory stream pairs and checks what its delegate sees. Bytes
 * sent from the iPad's end are read as a 16-byte header, then a question to the delegate, then the
 * payload or a skip over it, and finally a single end report. A recording delegate keeps every
 * call, and its hooks let a test act on the channel from inside one. Work waits in a manual
 * executor, so a result can be checked after the executor has been run, which most helpers do
 * themselves. The dial tests put a hub and a hand-driven daemon in front of the same channel.
 */
#include <errno.h>
#include <gtest/gtest.h>

#include "Quillcast_Mac/Transports/USB/USBMuxChannel.hpp"
#include "Quillcast_Mac/Transports/USB/USBMuxHub.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Network/MemoryStreamConnection.hpp"
#include "shared/FrameType.hpp"
#include "tests/Quillcast_Mac/Transports/USB/USBMuxTestSupport.hpp"
#include "tests/support/Hex.hpp"

namespace quillcast {
namespace {

using platform::NWError;
using testing::hex;

// A delivered frame with its payload copied; an empty optional stands for a frame that carried
// none.
struct Delivered {
    std::uint32_t type;
    std::uint32_t tag;
    std::optional<Bytes> payload;
};

// Each call is recorded before its hook runs, so the record stays complete even when the hook
// closes or releases the channel.
class RecordingDelegate : public USBChannelDelegate {
  public:
    bool channelShouldAcceptFrame(USBChannel& channel, std::uint32_t type, std::uint32_t tag,
                                  std::uint32_t size) override {
        questions.push_back(USBChannelFrameHeader{type, tag, size});
        // The hook runs before the answer is returned. A test can therefore close the channel in
        // the question and still have the frame accepted afterwards, which must not lead to a
        // delivery.
        if (onQuestion) onQuestion(channel);
        return type == 1 || type == 2 || type == 3;  // hello, events, deviceInfo
    }
    void channelDidReceiveFrame(USBChannel& channel, std::uint32_t type, std::uint32_t tag,
                                std::optional<ByteView> payload) override {
        // The view is lent for the length of this call, so the bytes have to be copied to be
        // compared later.
        frames.push_back(Delivered{type, tag, copyPayload(payload)});
        if (onFrame) onFrame(channel);
    }
    void channelDidEnd(USBChannel& channel, const std::optional<USBMuxError>& error) override {
        ends.push_back(error);
        if (onEnd) onEnd(channel);
    }

    std::vector<USBChannelFrameHeader> questions;
    std::vector<Delivered> frames;
    std::vector<std::optional<USBMuxError>> ends;
    std::function<void(USBChannel&)> onQuestion, onFrame, onEnd;
};

// Builds a frame as it travels: version, type, tag and payload size as four big-endian 32-bit
// words, then the payload. The version word is written by hand and the encoded header joins from
// its fifth byte, so that a test can send a version other than 1.
Bytes frame(std::uint32_t type, std::uint32_t tag, const Bytes& payload, std::uint32_t version = 1) {
    Bytes out = hex("00000000");
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(version >> (24 - 8 * i));
    auto head = USBChannelFrameHeader{type, tag, static_cast<std::uint32_t>(payload.size())}.encode();
    out.insert(out.end(), head.begin() + 4, head.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Opens a channel on one end of a pair and leaves the other to the test as the iPad. Everything
// runs on the executor's main queue, so no locks or waits are needed.
class USBChannelTest : public ::testing::Test {
  protected:
    USBChannelTest() {
        auto [mac, ipad] = platform::MemoryStreamConnection::makePair();
        macEnd = mac;
        iPad = ipad;
        iPad->start(executor.mainQueue());
        channel = USBMuxChannel::make(executor.mainQueue(), delegate);
        channel->open(macEnd);
        executor.runUntilIdle();
    }
    void write(const Bytes& bytes) {
        iPad->send(bytes, platform::NWSendCompletion::idempotent());
        executor.runUntilIdle();
    }
    // Takes exactly what has reached the iPad's end. With nothing pending it returns an empty
    // value instead of posting a receive that would stay open and swallow the bytes of a later
    // send.
    Bytes readAll() {
        executor.runUntilIdle();
        Bytes got;
        std::size_t n = iPad->pendingInbound();
        if (n == 0) return got;
        iPad->receive(n, n, [&](Bytes c, bool, const std::optional<NWError>&) { got = std::move(c); });
        executor.runUntilIdle();
        return got;
    }
    std::optional<NWError> sendAndWait(std::uint32_t type, const Bytes& payload) {
        // Starts from errno 0 so that a completion that never ran differs from success, which is
        // an empty optional.
        std::optional<NWError> result = NWError::posix(0);
        channel->send(type, 0, payload, [&](const std::optional<NWError>& e) { result = e; });
        executor.runUntilIdle();
        return result;
    }

    // Declared first and so destroyed last, after the channel and the streams that queue work on
    // it.
    platform::ManualExecutor executor;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<platform::MemoryStreamConnection> macEnd, iPad;
    std::shared_ptr<USBMuxChannel> channel;
};

TEST_F(USBChannelTest, ReadsAnEventsFrameOfTwoRecordsAskingBeforeThePayloadIsRead) {
    Bytes records(48);
    for (std::size_t i = 0; i < records.size(); ++i) records[i] = static_cast<std::uint8_t>(i);
    std::size_t unreadAtQuestion = 0;
    delegate->onQuestion = [&](USBChannel&) { unreadAtQuestion = macEnd->pendingInbound(); };
    // The size word 0x30 is 48, two records of 24 bytes. Of the 64 bytes written the header's 16
    // are gone when the question comes, which leaves 48 unread.
    Bytes bytes = hex("00000001 00000002 00000000 00000030");
    bytes.insert(bytes.end(), records.begin(), records.end());
    write(bytes);
    EXPECT_EQ(unreadAtQuestion, 48u);  // the payload was still in the stream when the question came
    ASSERT_EQ(delegate->frames.size(), 1u);
    EXPECT_EQ(delegate->frames[0].type, 2u);
    EXPECT_EQ(delegate->frames[0].payload, records);
    EXPECT_EQ(channel->state(), USBChannel::State::connected);
}

// A refused payload must still be consumed to its last byte. If the channel stopped short, the
// next header would be read from the middle of the 0x5A bytes.
TEST_F(USBChannelTest, SkipsARefusedFrameOf70000BytesAndReadsTheNextOne) {
    Bytes big(70'000, 0x5A);
    Bytes stream = frame(7, 3, big);  // activeArea comes only from the Mac: refused
    Bytes next = frame(3, 9, {});
    stream.insert(stream.end(), next.begin(), next.end());
    write(stream);
    ASSERT_EQ(delegate->questions.size(), 2u);
    EXPECT_EQ(delegate->questions[0], (USBChannelFrameHeader{7, 3, 70'000}));
    ASSERT_EQ(delegate->frames.size(), 1u);  // the accepted empty deviceInfo frame, with no payload
    EXPECT_EQ(delegate->frames[0].type, 3u);
    EXPECT_EQ(delegate->frames[0].tag, 9u);
    EXPECT_EQ(delegate->frames[0].payload, std::nullopt);
    EXPECT_TRUE(delegate->ends.empty());
}

// Whether an end is an error depends on where the stream stops. Between frames it is a normal end,
// while 10 of 16 header bytes or 2 of 48 payload bytes leave a frame cut short and give a protocol
// error.
TEST_F(USBChannelTest, EndsOnceWithNoErrorOrAProtocolError) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool protocolError;
    } cases[] = {
        {"closed right after a whole frame", frame(1, 0, Bytes(16, 1)), false},
        {"closed after 10 header bytes", hex("00000001 00000002 0000"), true},
        {"closed inside a payload", hex("00000001 00000002 00000000 00000030 0102"), true},
        {"header version 2", frame(2, 0, Bytes(48, 0), 2), true},
        {"a type-0 header", frame(0, 0, {}), false},
    };
    for (const auto& c : cases) {
        auto [mac, ipad] = platform::MemoryStreamConnection::makePair();
        auto recorder = std::make_shared<RecordingDelegate>();
        auto ch = USBMuxChannel::make(executor.mainQueue(), recorder);
        ipad->start(executor.mainQueue());
        ch->open(mac);
        ipad->send(c.bytes, platform::NWSendCompletion::idempotent());
        // Closing straight after the send puts the bytes and the end of the stream in front of the
        // channel together; the bytes have to be judged first.
        ipad->cancel();
        executor.runUntilIdle();
        ASSERT_EQ(recorder->ends.size(), 1u) << c.name;
        EXPECT_EQ(recorder->ends[0].has_value(), c.protocolError) << c.name;
        if (c.protocolError) {
            EXPECT_EQ(recorder->ends[0]->kind(), USBMuxError::Kind::protocol) << c.name;
        }
        EXPECT_EQ(ch->state(), USBChannel::State::closed) << c.name;
    }
}

// The stream's own error reaches the delegate wrapped as a system error with its errno kept, not
// turned into a protocol error.
TEST_F(USBChannelTest, AStreamErrorEndsTheChannelWithIt) {
    macEnd->fail(NWError::posix(ECONNRESET));
    executor.runUntilIdle();
    ASSERT_EQ(delegate->ends.size(), 1u);
    EXPECT_EQ(delegate->ends[0], USBMuxError::system(NWError::posix(ECONNRESET)));
}

TEST_F(USBChannelTest, TheMacsHelloIsItsHeaderAndSixteenBytes) {
    Bytes hello = hex("000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(sendAndWait(static_cast<std::uint32_t>(FrameType::hello), hello), std::nullopt);
    EXPECT_EQ(readAll(), hex("00000001 00000001 00000000 00000010 000102030405060708090a0b0c0d0e0f"));
    // The same layout with a different type and size: close is type 14, 0x0e on the wire, here
    // with one payload byte.
    EXPECT_EQ(sendAndWait(static_cast<std::uint32_t>(FrameType::close), {0x01}), std::nullopt);
    EXPECT_EQ(readAll(), hex("00000001 0000000e 00000000 00000001 01"));
}

// The second close must be silent, and a frame that arrives afterwards must not be delivered. The
// last check shows that a channel that was never opened also counts as closed.
TEST_F(USBChannelTest, CloseEndsOnceAndLaterSendsFailWithEPERM) {
    channel->close();
    channel->close();
    write(frame(1, 0, Bytes(16, 0)));
    ASSERT_EQ(delegate->ends.size(), 1u);
    EXPECT_EQ(delegate->ends[0], std::nullopt);
    EXPECT_TRUE(delegate->frames.empty());
    EXPECT_EQ(sendAndWait(1, Bytes(16, 0)), NWError::posix(EPERM));
    EXPECT_EQ(USBMuxChannel::make(executor.mainQueue(), delegate)->state(), USBChannel::State::closed);
}

TEST_F(USBChannelTest, ASendToAGonePeerFailsWithEPIPE) {
    // The executor is not run here, so the channel still believes it is connected when the send
    // starts. The failed write and the end of the stream must together give one end report.
    iPad->cancel();  // the channel has not noticed yet
    EXPECT_EQ(sendAndWait(1, Bytes(16, 0)), NWError::posix(EPIPE));
    EXPECT_EQ(delegate->ends.size(), 1u);
}

// The channel has to survive its own callbacks: after each delegate call it may be closed, and its
// last outside owner may be gone.
TEST_F(USBChannelTest, DelegatesMayCloseOrReleaseTheChannelInsideTheirCalls) {
    struct Case {
        const char* name;
        int where;  // 0 question, 1 frame, 2 end
        bool release;
    } cases[] = {
        {"close in the question", 0, false},  {"release in the question", 0, true},
        {"close in a frame", 1, false},       {"release in a frame", 1, true},
        {"release in the end call", 2, true},
    };
    for (const auto& c : cases) {
        auto [mac, ipad] = platform::MemoryStreamConnection::makePair();
        auto recorder = std::make_shared<RecordingDelegate>();
        std::shared_ptr<USBMuxChannel> owner = USBMuxChannel::make(executor.mainQueue(), recorder);
        auto act = [&](USBChannel& ch) {
            // Once a case has released the channel, a further call does nothing.
            if (!owner) return;
            ch.close();
            if (c.release) owner.reset();
        };
        (c.where == 0 ? recorder->onQuestion : c.where == 1 ? recorder->onFrame : recorder->onEnd) = act;
        ipad->start(executor.mainQueue());
        owner->open(mac);
        // Both frames go out in one write, so the second is already waiting when the first is
        // asked about or delivered. That is what shows whether the channel stops at once.
        Bytes stream = frame(2, 0, Bytes(24, 1));
        Bytes second = frame(2, 0, Bytes(24, 2));
        stream.insert(stream.end(), second.begin(), second.end());
        ipad->send(stream, platform::NWSendCompletion::idempotent());
        if (c.where == 2) ipad->cancel();
        executor.runUntilIdle();
        // A close in the question suppresses even the frame being asked about, though the delegate
        // goes on to accept it.
        EXPECT_LE(recorder->frames.size(), c.where == 0 ? 0u : 2u) << c.name;
        EXPECT_LE(recorder->ends.size(), 1u) << c.name;
        if (c.where == 1) {
            EXPECT_EQ(recorder->frames.size(), 1u) << c.name;  // nothing after the close
        }
        if (c.release) {
            EXPECT_EQ(owner, nullptr) << c.name;
        }
    }
}

TEST_F(USBChannelTest, EachFrameLendsItsOwnBytesWhileTheReadBufferIsReused) {
    // Payloads of several sizes back to back, one over the reader's chunk, each a different byte.
    const std::size_t sizes[] = {48, 24, 100'000, 24, 72};
    // Frame i is filled with 0xA0 + i, so a payload that picked up bytes of a neighbour would
    // show. The last one, 72 bytes of 0xA4, also proves that reading stays aligned after the
    // 100,000-byte payload.
    Bytes stream;
    std::vector<Bytes> sent;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        sent.emplace_back(sizes[i], static_cast<std::uint8_t>(0xA0 + i));
        Bytes one = frame(2, 0, sent.back());
        stream.insert(stream.end(), one.begin(), one.end());
    }
    write(stream);
    ASSERT_EQ(delegate->frames.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(delegate->frames[i].payload, sent[i]) << i;
}

// Reads the lent payload only after it released the last owner of the channel that lent it.
class ReleasingDelegate : public USBChannelDelegate {
  public:
    void channelDidReceiveFrame(USBChannel& channel, std::uint32_t, std::uint32_t,
                                std::optional<ByteView> payload) override {
        // The order is the test: the channel is closed, its last owner let go, and only then is
        // the view read. The bytes must stay valid until this call returns.
        channel.close();
        owner.reset();
        got = copyPayload(payload);
    }
    void channelDidEnd(USBChannel&, const std::optional<USBMuxError>&) override {}
    std::shared_ptr<USBMuxChannel> owner;
    std::optional<Bytes> got;
};

TEST_F(USBChannelTest, ALentPayloadOutlivesTheReleaseOfItsChannelForTheCall) {
    auto [mac, ipad] = platform::MemoryStreamConnection::makePair();
    auto releasing = std::make_shared<ReleasingDelegate>();
    releasing->owner = USBMuxChannel::make(executor.mainQueue(), releasing);
    // Watches the channel without owning it, to show that it is really freed once the executor is
    // idle and not kept alive by a pending read.
    std::weak_ptr<USBMuxChannel> watched = releasing->owner;
    ipad->start(executor.mainQueue());
    releasing->owner->open(mac);
    Bytes stream = frame(2, 0, Bytes(24, 0x3C));
    // A second delivery would overwrite the recorded 0x3C bytes with 0x4D, so the final comparison
    // also shows that nothing followed the close.
    Bytes second = frame(2, 0, Bytes(24, 0x4D));
    stream.insert(stream.end(), second.begin(), second.end());
    ipad->send(stream, platform::NWSendCompletion::idempotent());
    executor.runUntilIdle();
    EXPECT_EQ(releasing->got, Bytes(24, 0x3C));
    EXPECT_TRUE(watched.expired());
}

// A channel dialling over a hub whose connections are in-memory pairs driven by the test.
class USBChannelDialTest : public ::testing::Test {
  protected:
    USBChannelDialTest() {
        channel->connect(
            *hub, 3, 2347, [this](const std::optional<USBMuxError>& e) { connected = e; },
            executor.mainQueue());
        // Sent before the dial has an answer. The channel holds it, and its completion shares the
        // fate of the dial.
        channel->send(1, 0, Bytes(16, 7), [this](const std::optional<NWError>& e) { sent = e; });
    }

    platform::ManualExecutor executor;
    testing::ManualDaemonEnd daemon{executor};
    std::shared_ptr<USBMuxHub> hub = USBMuxHub::make(
        USBMuxHub::Environment{[this] { return daemon.open(); }, executor.mainQueue(),
                               std::make_shared<platform::NotificationCenter>(), USBMuxClientIdentity{}});
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<USBMuxChannel> channel = USBMuxChannel::make(executor.mainQueue(), delegate);
    // The outer optional tells whether the completion ran, the inner one carries its error. An
    // empty inner value is a successful connection.
    std::optional<std::optional<USBMuxError>> connected;
    std::optional<NWError> sent = NWError::posix(0);  // the Hello sent while connecting
};

TEST_F(USBChannelDialTest, ConnectsOverTheHubAndReadsBytesThatFollowedTheResult) {
    EXPECT_EQ(channel->state(), USBChannel::State::connecting);
    auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The port travels with its two bytes swapped: 2347 is 0x092B, and 0x2B09 is 11017.
    EXPECT_EQ(requests[0].message.at("PortNumber"), platform::PropertyList(11017));

    // The daemon's result and the iPad's first frame arrive in one write. What follows the result
    // packet already belongs to the tunnel, so the dial must leave it for the channel's reader.
    Bytes stream = peer::FakeUSBMuxDaemon::packet(1, {{"Number", platform::PropertyList(0)}});
    Bytes first = frame(1, 0, Bytes(16, 9));
    stream.insert(stream.end(), first.begin(), first.end());
    daemon.write(stream);
    ASSERT_TRUE(connected.has_value());
    EXPECT_EQ(*connected, std::nullopt);
    EXPECT_EQ(channel->state(), USBChannel::State::connected);
    ASSERT_EQ(delegate->frames.size(), 1u);
    EXPECT_EQ(delegate->frames[0].payload, Bytes(16, 9));
    EXPECT_EQ(sent, std::nullopt);
    // 16 header bytes and 16 payload bytes.
    EXPECT_EQ(daemon.current().pendingInbound(), 32u);  // the Hello reached the iPad's side
}

// A dial that fails is reported through its completion alone. The delegate gets no end call,
// because the channel was never connected.
TEST_F(USBChannelDialTest, AFailedDialCompletesWithTheResult) {
    daemon.requests();
    daemon.reply(1, 3);
    ASSERT_TRUE(connected.has_value() && connected->has_value());
    EXPECT_EQ((*connected)->code(), 3);
    EXPECT_TRUE(sent.has_value());
    EXPECT_EQ(channel->state(), USBChannel::State::closed);
    EXPECT_TRUE(delegate->ends.empty());
}

// Closing gives both waiting completions ECANCELED, the dial's and the held send's, and again no
// end call to the delegate.
TEST_F(USBChannelDialTest, AChannelClosedWhileDiallingCompletesWithECANCELED) {
    daemon.requests();
    channel->close();
    executor.runUntilIdle();
    ASSERT_TRUE(connected.has_value() && connected->has_value());
    EXPECT_EQ((*connected)->code(), ECANCELED);
    EXPECT_EQ(sent, NWError::posix(ECANCELED));
    EXPECT_TRUE(delegate->ends.empty());
}

}  // namespace
}  // namespace quillcast
