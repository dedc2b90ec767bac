// The error of the direct pairing handshake and its sealed frames. It carries the failing check and,
// for an out-of-order frame, the two sequence numbers; never key, secret or frame bytes, so it may be
// shown or logged as it is.
#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>

namespace quillcast {

class DirectSecureError : public std::exception {
  public:
    enum class Kind {
        unexpectedSequence,    // a sealed frame out of order; `expected` and `got` hold the numbers
        pairingModeMismatch,   // request, response and trust secret do not agree on the mode
        authentication,        // a sealed frame whose tag does not verify
        truncatedSecureFrame,  // a sealed frame shorter than its fixed part
        unknownInnerFrame,     // a sealed frame whose inner type is missing, unknown or itself sealed
        nestedSecureFrame,     // sealing a frame that is already sealed
        sequenceExhausted,     // the direction's sequence numbers are used up
    };

    // REQUIRES: `kind` is not unexpectedSequence (that case is built with its numbers below).
    explicit DirectSecureError(Kind kind);
    static DirectSecureError unexpectedSequence(std::uint64_t expected, std::uint64_t got);

    Kind kind() const { return kind_; }
    // The numbers of an unexpectedSequence error; 0 for every other case.
    std::uint64_t expected() const { return expected_; }
    std::uint64_t got() const { return got_; }

    const char* what() const noexcept override { return description(kind_); }
    static const char* description(Kind kind) noexcept;

    friend bool operator==(const DirectSecureError& a, const DirectSecureError& b) {
        return a.kind_ == b.kind_ && a.expected_ == b.expected_ && a.got_ == b.got_;
    }

  private:
    DirectSecureError(Kind kind, std::uint64_t expected, std::uint64_t got)
        : kind_(kind), expected_(expected), got_(got) {}

    Kind kind_;
    std::uint64_t expected_ = 0;
    std::uint64_t got_ = 0;
};

// The case name, and the numbers of unexpectedSequence (for test failure messages).
std::ostream& operator<<(std::ostream& out, const DirectSecureError& error);

}  // namespace quillcast
