/*
 * Maps each error kind to a string literal, so the returned pointer outlives the exception and
 * nothing here allocates or throws.
 */
#include "shared/WirelessError.hpp"

namespace quillcast {

const char* WirelessError::description(Kind kind) noexcept {
    switch (kind) {
        case Kind::invalidHandshake:
            return "The Wi-Fi handshake with the iPad failed.";
        case Kind::exhausted:
            return "The Wi-Fi link ran out of room for more messages.";
        case Kind::invalidPacket:
            return "A Wi-Fi packet was malformed or replayed.";
        case Kind::stalled:
            return "The iPad stopped acknowledging Wi-Fi messages.";
    }
    // Reached only by a value outside the enumerators.
    return "Unknown Wi-Fi link error.";
}

}  // namespace quillcast
