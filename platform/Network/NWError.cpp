/*
 * Builds an error's text once, at construction, so what() can return a pointer into the stored
 * string, valid while the error lives.
 */
#include "platform/Network/NWError.hpp"

#include <system_error>

namespace quillcast::platform {

namespace {

std::string describe(NWError::Domain domain, std::int32_t code) {
    switch (domain) {
        case NWError::Domain::posix:
            return "POSIX error " + std::to_string(code) + ": " + std::generic_category().message(code);
        case NWError::Domain::dns:
            return "DNS error " + std::to_string(code);
        case NWError::Domain::tls:
            return "TLS error " + std::to_string(code);
    }
    // Reached only by a domain value outside the enum, since every named case returns.
    return "network error " + std::to_string(code);
}

}  // namespace

NWError::NWError(Domain domain, std::int32_t code)
    : domain_(domain), code_(code), description_(describe(domain, code)) {}

}  // namespace quillcast::platform
