/*
 * Feeds sealed frames to the receiving end of the secure channel and checks what it opens, what it
 * refuses and with which error. The fixture holds a host sender and an iPad receiver under one
 * key, with two frames sealed in advance; frames the sender would not produce are sealed by hand.
 * The receiver's count of the next expected number runs through all the tests: it moves on by one
 * for an opened frame and stays put on a refusal.
 */
#include <gtest/gtest.h>

#include <limits>

#include "DirectFrameSupport.hpp"
#include "Thrown.hpp"
#include "platform/Security/SecRandom.hpp"
#include "shared/DirectSecureError.hpp"
#include "shared/DirectSecureReceiver.hpp"
#include "shared/DirectSecureSender.hpp"
#include "tests/platform/Crypto/CryptoTestSupport.hpp"

using namespace quillcast;
using namespace quillcast::platform;
using namespace quillcast::testing;

namespace {

using Kind = DirectSecureError::Kind;
using Frame = DirectSecureReceiver::InnerFrame;
// The highest 64-bit number. The receiver never accepts it, as the last test shows.
constexpr std::uint64_t lastSequence = std::numeric_limits<std::uint64_t>::max();

// Drops the opened frame and keeps only the error. A frame that is accepted still moves the
// receiver on, so a call is not free of effects.
std::optional<DirectSecureError> errorOf(DirectSecureReceiver& receiver, ByteView frame) {
    return thrown<DirectSecureError>([&] { receiver.open(frame); });
}

// The host's sender and the iPad's receiver of one direction, with frames 0 and 1 sealed ahead.
class DirectSecureReceiverTest : public ::testing::Test {
  protected:
    // The order of these members matters, because each initialiser uses earlier ones: the key
    // needs the generator, and the frames need the sender. frame0 must stay ahead of frame1 to be
    // given number 0.
    SeededSecRandom random{3108};
    SymmetricKey key = SymmetricKey::generate(32, random);
    DirectSecureSender sender{key};
    DirectSecureReceiver receiver = DirectSecureReceiver::initForIPad(key);
    const Bytes payload0 = hex("10203040");
    Bytes frame0 = sender.seal(FrameType::events, payload0);
    Bytes frame1 = sender.seal(FrameType::ping, {});

    // Takes the frame by value, so the fixture's own copy stays intact for later checks.
    static Bytes flipped(Bytes frame, size_t index, std::uint8_t mask = 0x01) {
        frame.at(index) ^= mask;
        return frame;
    }
};

TEST_F(DirectSecureReceiverTest, OpensFramesInOrderFromTheSenderAndFromTheCipher) {
    EXPECT_EQ(stringOf(receiver.noncePrefix()), hostToIPadTag);
    EXPECT_EQ(receiver.open(frame0), (Frame{FrameType::events, payload0}));
    EXPECT_EQ(receiver.nextSequence(), 1u);
    EXPECT_EQ(receiver.open(frame1), (Frame{FrameType::ping, {}}));
    EXPECT_EQ(receiver.nextSequence(), 2u);
    // A frame built straight from the cipher with the hand-written inputs opens as well.
    EXPECT_EQ(receiver.open(handSealed(key, hostToIPadTag, 2, hex("0eabcd"))),
              (Frame{FrameType::close, hex("abcd")}));
    // The hand-sealed 0eabcd came out as type byte 0e, which is close, and payload abcd, and it
    // was counted like a frame from the sender.
    EXPECT_EQ(receiver.nextSequence(), 3u);
}

TEST_F(DirectSecureReceiverTest, OpenIntoReusesTheCallersBufferAndEmptiesItOnARefusal) {
    Bytes payload;
    // Room for every payload below, so the vector has no need to reallocate and the pointer taken
    // next can be compared at the end.
    payload.reserve(64);
    const std::uint8_t* storage = payload.data();
    EXPECT_EQ(receiver.openInto(frame0, payload), FrameType::events);
    EXPECT_EQ(payload, payload0);
    EXPECT_EQ(receiver.openInto(frame1, payload), FrameType::ping);
    // The four bytes of the previous payload must be gone, not left in front of an empty one.
    EXPECT_TRUE(payload.empty());
    EXPECT_EQ(receiver.openInto(handSealed(key, hostToIPadTag, 2, hex("0eabcd")), payload), FrameType::close);
    EXPECT_EQ(payload, hex("abcd"));
    EXPECT_EQ(payload.data(), storage) << "the frames fit the buffer the caller keeps";

    // A refused frame leaves neither plaintext nor an old payload behind, nor a consumed number.
    for (const Bytes& bad : {flipped(handSealed(key, hostToIPadTag, 3, hex("04aabbcc")), 10),
                             handSealed(key, hostToIPadTag, 3, hex("00aa"))}) {
        // Filled beforehand so that an empty buffer afterwards proves it was cleared. The first
        // bad frame fails its tag, while the second is authentic but has an unknown type.
        payload = hex("5555");
        EXPECT_TRUE(thrown<DirectSecureError>([&] { receiver.openInto(bad, payload); }));
        EXPECT_TRUE(payload.empty());
        EXPECT_EQ(receiver.nextSequence(), 3u);
    }
}

TEST_F(DirectSecureReceiverTest, RefusalsLeaveTheNextNumberUnchanged) {
    struct Case {
        const char* name;
        Bytes frame;
        DirectSecureError expected;
    };
    // A frame is an 8-byte number, the encrypted type and payload, and a 16-byte tag, so the
    // shortest has 25 bytes. The expected errors show the order of checks: length, number, tag,
    // inner type. Changing frame 1's number to 0 passes the number check but fails the tag, which
    // covers the number too.
    const Case cases[] = {
        {"empty", {}, DirectSecureError(Kind::truncatedSecureFrame)},
        {"24 bytes", Bytes(frame1.begin(), frame1.end() - 1), DirectSecureError(Kind::truncatedSecureFrame)},
        {"frame 1 first", frame1, DirectSecureError::unexpectedSequence(0, 1)},
        {"number 0 changed to 1", flipped(frame0, 0), DirectSecureError::unexpectedSequence(0, 1)},
        {"number 1 changed to 0", flipped(frame1, 0), DirectSecureError(Kind::authentication)},
        {"high byte of number", flipped(frame0, 7, 0x80),
         DirectSecureError::unexpectedSequence(0, 1ull << 63)},
        {"ciphertext type bit", flipped(frame0, 8), DirectSecureError(Kind::authentication)},
        {"ciphertext payload bit", flipped(frame0, 12, 0x40), DirectSecureError(Kind::authentication)},
        {"first tag bit", flipped(frame0, frame0.size() - 16), DirectSecureError(Kind::authentication)},
        {"last tag bit", flipped(frame0, frame0.size() - 1, 0x80), DirectSecureError(Kind::authentication)},
        {"byte appended",
         [&] {
             // The extra byte shifts where the last 16 bytes begin, so the receiver takes the
             // wrong bytes as the tag.
             Bytes f = frame0;
             f.push_back(0);
             return f;
         }(),
         DirectSecureError(Kind::authentication)},
        {"iPad-to-host tag", handSealed(key, iPadToHostTag, 0, hex("02")),
         DirectSecureError(Kind::authentication)},
        {"inner type 0", handSealed(key, hostToIPadTag, 0, hex("00")),
         DirectSecureError(Kind::unknownInnerFrame)},
        {"inner type 16", handSealed(key, hostToIPadTag, 0, hex("10aa")),
         DirectSecureError(Kind::unknownInnerFrame)},
        {"inner type 255", handSealed(key, hostToIPadTag, 0, hex("ff")),
         DirectSecureError(Kind::unknownInnerFrame)},
        {"inner type secure", handSealed(key, hostToIPadTag, 0, hex("0c")),
         DirectSecureError(Kind::unknownInnerFrame)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One receiver serves all the cases. That works only because a refusal leaves its count at
        // 0, which the end of the loop checks each time.
        auto error = errorOf(receiver, c.frame);
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.expected);
        EXPECT_EQ(receiver.nextSequence(), 0u);
    }
    // The untouched frames still open, in order.
    EXPECT_EQ(receiver.open(frame0), (Frame{FrameType::events, payload0}));
    EXPECT_EQ(receiver.open(frame1), (Frame{FrameType::ping, {}}));
}

TEST_F(DirectSecureReceiverTest, ReplayedReorderedAndSkippedFramesAreRefused) {
    // Reordered: 1 before 0 is refused; 0 then 1 still open.
    EXPECT_EQ(errorOf(receiver, frame1), DirectSecureError::unexpectedSequence(0, 1));
    // The refusal above did not use up number 0, so this frame is still the expected one.
    receiver.open(frame0);
    // Replayed: the same frame again.
    EXPECT_EQ(errorOf(receiver, frame0), DirectSecureError::unexpectedSequence(1, 0));
    receiver.open(frame1);
    EXPECT_EQ(errorOf(receiver, frame1), DirectSecureError::unexpectedSequence(2, 1));
    // Skipped: once frame 2 is lost, every later frame is refused; this layer never resynchronises.
    sender.seal(FrameType::events, payload0);
    // Number 2 was sealed just above and thrown away, so these frames carry 3, 4 and 5 while the
    // receiver goes on waiting for 2.
    for (std::uint64_t n = 3; n < 6; ++n)
        EXPECT_EQ(errorOf(receiver, sender.seal(FrameType::events, payload0)),
                  DirectSecureError::unexpectedSequence(2, n));
    EXPECT_EQ(receiver.nextSequence(), 2u);
}

TEST_F(DirectSecureReceiverTest, AFrameOpensOnlyInTheOtherRolesReceiver) {
    // Even under one key the direction tag keeps the two directions apart.
    DirectSecureReceiver hostOwn(key);
    // Both the key and number 0 are what this receiver expects, which leaves the direction tag as
    // the only cause of the failure.
    EXPECT_EQ(errorOf(hostOwn, frame0), DirectSecureError(Kind::authentication));
    auto upstream = DirectSecureSender::initForIPad(key).seal(FrameType::deviceInfo, hex("7b7d"));
    EXPECT_EQ(errorOf(receiver, upstream), DirectSecureError(Kind::authentication));
    // The same bytes that the iPad's receiver refused open here, so the frame itself was well
    // formed.
    EXPECT_EQ(hostOwn.open(upstream), (Frame{FrameType::deviceInfo, hex("7b7d")}));
    EXPECT_EQ(receiver.open(frame0), (Frame{FrameType::events, payload0}));

    // Under another key nothing opens.
    DirectSecureReceiver stranger = DirectSecureReceiver::initForIPad(SymmetricKey::generate(32, random));
    // Direction and number match this time, and only the key differs.
    EXPECT_EQ(errorOf(stranger, frame0), DirectSecureError(Kind::authentication));
}

TEST_F(DirectSecureReceiverTest, AnAuthenticFrameWithTheLastNumberIsRefused) {
    // Sets the count directly, since no test could send enough frames to get there.
    DirectSecureTesting::setNextSequence(receiver, lastSequence - 1);
    EXPECT_EQ(receiver.open(handSealed(key, hostToIPadTag, lastSequence - 1, hex("04"))),
              (Frame{FrameType::ping, {}}));
    // The number before the last is thus the highest that opens. One more step from here would
    // wrap a 64-bit count round to 0 and repeat numbers under the same key.
    EXPECT_EQ(receiver.nextSequence(), lastSequence);
    const auto last = handSealed(key, hostToIPadTag, lastSequence, hex("04"));
    EXPECT_EQ(errorOf(receiver, last), DirectSecureError(Kind::sequenceExhausted));
    // The count stays at the limit, so the receiver accepts nothing more under this key.
    EXPECT_EQ(receiver.nextSequence(), lastSequence);
    // The tag is checked before the number's exhaustion.
    EXPECT_EQ(errorOf(receiver, flipped(last, 8)), DirectSecureError(Kind::authentication));
}

}  // namespace
