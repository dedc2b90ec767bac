/*
 * Seals frames with DirectSecureSender and opens them again by hand with ChaChaPoly, so layout,
 * nonce and associated data are confirmed without going through the matching receiver. The fixture
 * supplies one seeded key; a test builds its sender from it and opens the frame with the role's
 * tag and the sequence number it expects. Refusals are judged by the error kind and by the
 * counter, which must not move. Setting the counter close to its maximum reaches exhaustion
 * without sealing 2^64 frames first.
 */
#include <gtest/gtest.h>

#include <limits>
#include <type_traits>

#include "DirectFrameSupport.hpp"
#include "Thrown.hpp"
#include "platform/Security/SecRandom.hpp"
#include "shared/DirectSecureError.hpp"
#include "shared/DirectSecureSender.hpp"
#include "tests/platform/Crypto/CryptoTestSupport.hpp"

using namespace quillcast;
using namespace quillcast::platform;
using namespace quillcast::testing;

namespace {

// The counter stops here: lastSequence - 1 is the highest number that still goes into a frame.
constexpr std::uint64_t lastSequence = std::numeric_limits<std::uint64_t>::max();

// Gives nullopt when sealing succeeds, so a comparison with a Kind fails for a missing error as
// well as for a different one. A call that succeeds uses up a sequence number of the sender.
std::optional<DirectSecureError::Kind> errorOf(DirectSecureSender& sender, FrameType type, ByteView payload) {
    auto error = thrown<DirectSecureError>([&] { sender.seal(type, payload); });
    if (!error) return std::nullopt;
    return error->kind();
}

// Opens a sealed frame by hand: checks its number, then decrypts with the hand-built nonce and
// associated data. The inner type byte and payload, or a test failure.
Bytes openByHand(ByteView frame, const SymmetricKey& key, std::string_view tag, std::uint64_t sequence) {
    // 25 bytes is a frame with an empty payload: 8 of sequence number, 1 of encrypted type, 16 of
    // authentication tag. EXPECT_GE does not stop the function, so the return below keeps the
    // slicing from running past a short frame.
    EXPECT_GE(frame.size(), 25u);
    if (frame.size() < 25) return {};
    EXPECT_EQ(hexString(frame.first(8)), hexString(littleEndian64(sequence)));
    // With a 3-byte payload the frame has 28 bytes: subspan(8, 4) is the encrypted type and
    // payload, and the last 16 are the tag.
    ChaChaPoly::SealedBox box(handNonce(tag, sequence), frame.subspan(8, frame.size() - 24), frame.last(16));
    return ChaChaPoly::open(box, key, handAssociatedData(sequence));
}

class DirectSecureSenderTest : public ::testing::Test {
  protected:
    // Declared before the key, since members are initialised in declaration order and the key is
    // drawn from it.
    SeededSecRandom random{2108};
    SymmetricKey key = SymmetricKey::generate(32, random);
};

TEST_F(DirectSecureSenderTest, SealsInOrderInTheLayoutOfEachRole) {
    struct Role {
        const char* name;
        DirectSecureSender sender;
        std::string_view tag;
    };
    // Both senders use the same key and both start at number 0; the tag in the nonce is what keeps
    // their frames apart.
    Role roles[] = {
        {"host", DirectSecureSender(key), hostToIPadTag},
        {"iPad", DirectSecureSender::initForIPad(key), iPadToHostTag},
    };
    for (auto& role : roles) {
        SCOPED_TRACE(role.name);
        EXPECT_EQ(stringOf(role.sender.noncePrefix()), role.tag);
        EXPECT_EQ(role.sender.nextSequence(), 0u);
        const Bytes payload = hex("a1a2a3");
        const auto first = role.sender.seal(FrameType::events, payload);
        // An empty payload still encrypts the type byte, which is why the opened text below is the
        // single byte 04.
        const auto second = role.sender.seal(FrameType::ping, {});
        EXPECT_EQ(role.sender.nextSequence(), 2u);
        EXPECT_EQ(first.size(), 25u + payload.size());
        EXPECT_EQ(second.size(), 25u);
        EXPECT_EQ(hexString(openByHand(first, key, role.tag, 0)), "02a1a2a3");
        EXPECT_EQ(hexString(openByHand(second, key, role.tag, 1)), "04");
    }
}

TEST_F(DirectSecureSenderTest, RefusesToSealASecureFrameWithoutConsumingANumber) {
    DirectSecureSender sender(key);
    // Uses up number 0 first, so the refusal happens at 1 and a number consumed by it would show
    // as 2.
    sender.seal(FrameType::hello, hex("00"));
    EXPECT_EQ(errorOf(sender, FrameType::secure, hex("0011")), DirectSecureError::Kind::nestedSecureFrame);
    EXPECT_EQ(sender.nextSequence(), 1u);
    const auto next = sender.seal(FrameType::pong, {});
    EXPECT_EQ(hexString(openByHand(next, key, hostToIPadTag, 1)), "05");
}

TEST_F(DirectSecureSenderTest, TheLastSequenceNumberIsNeverSent) {
    DirectSecureSender sender(key);
    DirectSecureTesting::setNextSequence(sender, lastSequence - 1);
    const auto frame = sender.seal(FrameType::close, hex("ff"));
    EXPECT_EQ(hexString(openByHand(frame, key, hostToIPadTag, lastSequence - 1)), "0eff");
    EXPECT_EQ(sender.nextSequence(), lastSequence);
    // Repeated because a refusal that advanced the counter would wrap it from the maximum to 0,
    // and old nonces would come round again under the same key.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(errorOf(sender, FrameType::events, {}), DirectSecureError::Kind::sequenceExhausted);
        EXPECT_EQ(sender.nextSequence(), lastSequence);
    }
    // The nested check still comes first.
    EXPECT_EQ(errorOf(sender, FrameType::secure, {}), DirectSecureError::Kind::nestedSecureFrame);
}

// Sealing after bytes already in a buffer appends exactly what `seal` gives, and a refusal leaves the
// buffer as it was.
TEST_F(DirectSecureSenderTest, SealingAppendedToABufferAddsExactlyTheSealedFrame) {
    // The twin has the same key and counter, so it must produce the very bytes that the sender
    // appends.
    DirectSecureSender sender(key), twin(key);
    const Bytes payload = hex("a1a2a3");
    Bytes out = hex("0c");
    sender.sealAppending(FrameType::events, payload, out);
    EXPECT_EQ(hexString(out), "0c" + hexString(twin.seal(FrameType::events, payload)));
    EXPECT_EQ(sender.nextSequence(), 1u);

    // Taken after one good append, so it holds 1 + 28 bytes; both refusals below must leave
    // exactly these.
    const Bytes before = out;
    EXPECT_EQ(thrown<DirectSecureError>([&] { sender.sealAppending(FrameType::secure, payload, out); })->kind(),
              DirectSecureError::Kind::nestedSecureFrame);
    DirectSecureTesting::setNextSequence(sender, lastSequence);
    EXPECT_EQ(thrown<DirectSecureError>([&] { sender.sealAppending(FrameType::events, payload, out); })->kind(),
              DirectSecureError::Kind::sequenceExhausted);
    EXPECT_EQ(out, before);
}

// A copy of a sender would seal a second frame under the same key and number; a copy of a receiver
// would accept a frame twice.
TEST(DirectSecureRecords, AreMoveOnly) {
    // The traits are compile-time constants, but checking them here reports a change as a failed
    // test instead of a build error.
    EXPECT_FALSE(std::is_copy_constructible_v<DirectSecureSender>);
    EXPECT_FALSE(std::is_copy_assignable_v<DirectSecureSender>);
    EXPECT_FALSE(std::is_copy_constructible_v<DirectSecureReceiver>);
    EXPECT_FALSE(std::is_copy_assignable_v<DirectSecureReceiver>);
    EXPECT_TRUE(std::is_nothrow_move_constructible_v<DirectSecureSender>);
    EXPECT_TRUE(std::is_nothrow_move_constructible_v<DirectSecureReceiver>);
}

}  // namespace
