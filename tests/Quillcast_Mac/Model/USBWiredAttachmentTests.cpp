/*
 * Pins the attachment states to their one-byte values and raw names, and checks that a raw name
 * converts back to its state only on an exact match. Equality of an attachment covers both its
 * number and its state.
 */
#include <gtest/gtest.h>

#include <string>

#include "Quillcast_Mac/Model/USBWiredAttachment.hpp"

namespace quillcast {
namespace {

using State = USBWiredAttachment::State;

TEST(USBWiredAttachment, StatesByStoredAndRawValue) {
    struct Case {
        State state;
        std::uint8_t stored;
        std::string_view raw;
    };
    const Case cases[] = {
        {State::enumerating, 0, "enumerating"},
        {State::unattached, 1, "unattached"},
        {State::attached, 2, "attached"},
    };
    static_assert(sizeof(State) == 1);
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<std::uint8_t>(c.state), c.stored);
        EXPECT_EQ(USBWiredAttachment::rawValue(c.state), c.raw);
        // The way back: each name must give the state it came from.
        EXPECT_EQ(USBWiredAttachment::stateFromRaw(c.raw), c.state);
    }
}

TEST(USBWiredAttachment, OnlyExactRawValuesGiveAState) {
    // No trimming, case folding or prefix matching, and the stored numbers are not names. The
    // entry of length 9 includes the NUL, so a comparison that stopped there would wrongly accept
    // it.
    const std::string_view refused[] = {
        "Attached",  "ATTACHED",   "attached ",
        " attached", "attache",    "attachedd",
        "",          "Unattached", std::string_view("attached\0", 9),
        "0",         "2",
    };
    for (std::string_view raw : refused)
        EXPECT_EQ(USBWiredAttachment::stateFromRaw(raw), std::nullopt)
            << testing::PrintToString(std::string(raw));
}

TEST(USBWiredAttachment, EqualityOverBothFields) {
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((USBWiredAttachment{4, State::attached}), (USBWiredAttachment{4, State::attached}));
    EXPECT_NE((USBWiredAttachment{4, State::attached}), (USBWiredAttachment{5, State::attached}));
    EXPECT_NE((USBWiredAttachment{4, State::attached}), (USBWiredAttachment{4, State::enumerating}));
}

}  // namespace
}  // namespace quillcast
