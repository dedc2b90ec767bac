/*
 * Streams the secret through its own printer, and the signing key as hex or "none" when absent.
 */
#include "shared/WirelessTrust.hpp"

#include <ostream>

namespace quillcast {

std::ostream& operator<<(std::ostream& out, const WirelessTrust& trust) {
    out << "WirelessTrust{secret: " << trust.secret << ", signingKey: ";
    if (trust.signingKey)
        out << hexString(*trust.signingKey);
    else
        out << "none";
    return out << "}";
}

}  // namespace quillcast
