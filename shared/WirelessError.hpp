// The error of the Wi-Fi link's security core: the handshake failed, a counter or limit ran out, a
// received datagram was refused, or the peer stopped acknowledging. It carries no detail beyond its
// case, so it never holds key or packet bytes and may be shown or logged as it is.
#pragma once

#include <cstdint>
#include <exception>

namespace quillcast {

class WirelessError : public std::exception {
  public:
    // Cases in this order; never renumber.
    enum class Kind : std::uint8_t {
        invalidHandshake,  // a hello, token, commitment or shared secret that does not check out
        exhausted,         // packet numbers, reliable ids, pending slots or payload room ran out
        invalidPacket,     // a datagram of the wrong size or kind, a replay, a reliable id out of range
        stalled,           // a reliable message stayed unacknowledged for too long
    };

    explicit WirelessError(Kind kind) : kind_(kind) {}

    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return description(kind_); }
    // The user-facing text of a case.
    static const char* description(Kind kind) noexcept;

    friend bool operator==(const WirelessError& a, const WirelessError& b) { return a.kind_ == b.kind_; }

  private:
    Kind kind_;
};

}  // namespace quillcast
