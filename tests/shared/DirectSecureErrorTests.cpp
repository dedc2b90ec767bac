/*
 * Checks how the secure channel's error type compares, describes and prints itself. An error is a
 * kind, and the sequence kind also carries the expected and received numbers, which count in
 * comparisons and appear in the printed form.
 */
#include "shared/DirectSecureError.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>


using namespace quillcast;

namespace {

using Kind = DirectSecureError::Kind;

TEST(DirectSecureError, EqualityComparesTheCaseAndTheSequenceNumbers) {
    EXPECT_EQ(DirectSecureError(Kind::authentication), DirectSecureError(Kind::authentication));
    EXPECT_NE(DirectSecureError(Kind::authentication), DirectSecureError(Kind::truncatedSecureFrame));
    EXPECT_EQ(DirectSecureError::unexpectedSequence(3, 7), DirectSecureError::unexpectedSequence(3, 7));
    EXPECT_NE(DirectSecureError::unexpectedSequence(3, 7), DirectSecureError::unexpectedSequence(3, 8));
    EXPECT_NE(DirectSecureError::unexpectedSequence(3, 7), DirectSecureError::unexpectedSequence(4, 7));
    // The largest 64-bit value must come back unchanged, which a narrower or signed field would
    // not allow.
    const auto e = DirectSecureError::unexpectedSequence(~0ull, 0);
    EXPECT_EQ(e.kind(), Kind::unexpectedSequence);
    EXPECT_EQ(e.expected(), ~0ull);
    EXPECT_EQ(e.got(), 0u);
    // Built from the kind alone, this error would have no numbers to report, so the constructor
    // ends the process.
    EXPECT_DEATH(DirectSecureError{Kind::unexpectedSequence}, "needs its numbers");
}

TEST(DirectSecureError, EveryCaseHasItsOwnDescriptionAndName) {
    const Kind kinds[] = {Kind::unexpectedSequence,   Kind::pairingModeMismatch, Kind::authentication,
                          Kind::truncatedSecureFrame, Kind::unknownInnerFrame,   Kind::nestedSecureFrame,
                          Kind::sequenceExhausted};
    std::set<std::string> descriptions;
    for (Kind kind : kinds) descriptions.insert(DirectSecureError::description(kind));
    // A set drops repeats, so the sizes match only if no two kinds share a text. A new kind must
    // be added to the array by hand to be covered.
    EXPECT_EQ(descriptions.size(), std::size(kinds));
    EXPECT_STREQ(DirectSecureError(Kind::nestedSecureFrame).what(),
                 DirectSecureError::description(Kind::nestedSecureFrame));

    std::ostringstream out;
    // Only the sequence error prints numbers; the other prints its bare name.
    out << DirectSecureError::unexpectedSequence(1, 5) << " " << DirectSecureError(Kind::sequenceExhausted);
    EXPECT_EQ(out.str(), "unexpectedSequence(expected 1, got 5) sequenceExhausted");
}

}  // namespace
