/*
 * Builds the secure channel's error and renders it in two forms: a fixed sentence for `what()` and
 * the case name for streams. The public constructor refuses the one kind that needs sequence
 * numbers, and a factory builds that kind instead. A new kind needs an entry in both switches.
 */
#include "shared/DirectSecureError.hpp"

#include <ostream>

#include "platform/Precondition.hpp"

namespace quillcast {

namespace {

const char* caseName(DirectSecureError::Kind kind) {
    using Kind = DirectSecureError::Kind;
    // There is no default label, so compilers that warn about unhandled enumerators can report a
    // kind added without a name. The return after the switch covers values outside the
    // enumeration.
    switch (kind) {
        case Kind::unexpectedSequence:
            return "unexpectedSequence";
        case Kind::pairingModeMismatch:
            return "pairingModeMismatch";
        case Kind::authentication:
            return "authentication";
        case Kind::truncatedSecureFrame:
            return "truncatedSecureFrame";
        case Kind::unknownInnerFrame:
            return "unknownInnerFrame";
        case Kind::nestedSecureFrame:
            return "nestedSecureFrame";
        case Kind::sequenceExhausted:
            return "sequenceExhausted";
    }
    return "unknown";
}

}  // namespace

DirectSecureError::DirectSecureError(Kind kind) : kind_(kind) {
    // This constructor leaves both numbers at 0, so an out-of-order error built here would claim
    // expected 0, got 0.
    QC_PRECONDITION(kind != Kind::unexpectedSequence,
                    "DirectSecureError: unexpectedSequence needs its numbers");
}

DirectSecureError DirectSecureError::unexpectedSequence(std::uint64_t expected, std::uint64_t got) {
    return DirectSecureError(Kind::unexpectedSequence, expected, got);
}

// Every path returns a string literal, so nothing is allocated and the pointer stays valid after
// the error object is gone.
const char* DirectSecureError::description(Kind kind) noexcept {
    switch (kind) {
        case Kind::unexpectedSequence:
            return "A secure frame arrived out of order.";
        case Kind::pairingModeMismatch:
            return "The pairing messages do not agree on pairing or resuming.";
        case Kind::authentication:
            return "A secure frame failed authentication.";
        case Kind::truncatedSecureFrame:
            return "A secure frame was too short.";
        case Kind::unknownInnerFrame:
            return "A secure frame held an unknown frame type.";
        case Kind::nestedSecureFrame:
            return "A secure frame cannot carry another secure frame.";
        case Kind::sequenceExhausted:
            return "The secure channel ran out of sequence numbers.";
    }
    return "The secure channel failed.";
}

std::ostream& operator<<(std::ostream& out, const DirectSecureError& error) {
    out << caseName(error.kind());
    // Prints, for example, unexpectedSequence(expected 5, got 7). Other kinds print the bare name,
    // as their numbers are just zeros.
    if (error.kind() == DirectSecureError::Kind::unexpectedSequence)
        out << "(expected " << error.expected() << ", got " << error.got() << ")";
    return out;
}

}  // namespace quillcast
