/*
 * Checks the event type that carries a pairing prompt, a trust key or an optional failure text.
 * Equality must look at the case and everything inside it, and as<T>() must give the payload for
 * the event's own case and null for another.
 */
#include <gtest/gtest.h>

#include "Quillcast_Mac/Model/ManualConnectionEvent.hpp"

namespace quillcast {
namespace {

// Two keys from here differ exactly when their fill byte differs, since the endpoint and the
// length are fixed.
BluetoothTrustKey key(std::uint8_t fill) {
    return {BluetoothEndpoint::production, Bytes(16, fill)};
}

TEST(ManualConnectionEvent, EqualityComparesCaseAndPayload) {
    BluetoothPairingPrompt prompt;
    prompt.attemptID = Bytes(16, 0x01);
    prompt.deviceName = "Studio iPad";
    prompt.code = "123456";

    EXPECT_EQ(ManualConnectionEvent::ended(), ManualConnectionEvent::ended(std::nullopt));
    // Ending without a message is not ending with an empty one.
    EXPECT_NE(ManualConnectionEvent::ended(), ManualConnectionEvent::ended(""));
    EXPECT_EQ(ManualConnectionEvent::connected(key(1)), ManualConnectionEvent::connected(key(1)));
    EXPECT_NE(ManualConnectionEvent::connected(key(1)), ManualConnectionEvent::connected(key(2)));
    EXPECT_EQ(ManualConnectionEvent::prompt(prompt), ManualConnectionEvent::prompt(prompt));
    BluetoothPairingPrompt confirmed = prompt;
    // The copy differs in this flag alone, so the inequality below shows that the flag takes part
    // in comparing prompts.
    confirmed.isConfirmedOnMac = true;
    EXPECT_NE(ManualConnectionEvent::prompt(prompt), ManualConnectionEvent::prompt(confirmed));
}

TEST(ManualConnectionEvent, PayloadOfItsCaseOnly) {
    const ManualConnectionEvent ended = ManualConnectionEvent::ended("Pairing data unavailable");
    // A fatal assertion, because the next line reads through the pointer.
    ASSERT_NE(ended.as<ManualConnectionEvent::Ended>(), nullptr);
    EXPECT_EQ(ended.as<ManualConnectionEvent::Ended>()->failure, "Pairing data unavailable");
    EXPECT_EQ(ended.as<ManualConnectionEvent::Connected>(), nullptr);
    EXPECT_EQ(ended.as<ManualConnectionEvent::Prompt>(), nullptr);

    const ManualConnectionEvent connected = ManualConnectionEvent::connected(key(7));
    ASSERT_NE(connected.as<ManualConnectionEvent::Connected>(), nullptr);
    EXPECT_EQ(connected.as<ManualConnectionEvent::Connected>()->trustKey, key(7));
}

}  // namespace
}  // namespace quillcast
