/*
 * Reads the one stored text according to the kind, so a device name is never returned as an error
 * message or the reverse.
 */
#include "Quillcast_Mac/Model/ConnectionState.hpp"

namespace quillcast {

std::optional<std::string> ConnectionState::deviceName() const {
    if (kind_ != Kind::connected) return std::nullopt;
    // An empty name is still a present value; only another kind gives nothing.
    return text_;
}

std::optional<std::string> ConnectionState::errorMessage() const {
    if (kind_ != Kind::error) return std::nullopt;
    return text_;
}

std::string ConnectionState::diagnosticDescription() const {
    switch (kind_) {
        case Kind::connected:
            return std::string("connected (").append(text_).append(")");
        case Kind::error:
            return std::string("error (").append(text_).append(")");
        case Kind::disconnected:
            return "disconnected";
        case Kind::discovering:
            return "discovering";
        case Kind::handshaking:
            return "handshaking";
    }
    // Reached only if kind_ holds a value outside the enumeration.
    return "disconnected";
}

}  // namespace quillcast
