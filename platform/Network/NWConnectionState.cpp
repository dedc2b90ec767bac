/*
 * Renders a connection state as text for its kind.
 */
#include "platform/Network/NWConnectionState.hpp"

namespace quillcast::platform {

std::string NWConnectionState::description() const {
    switch (kind_) {
        case Kind::setup:
            return "setup";
        case Kind::preparing:
            return "preparing";
        case Kind::waiting:
            // error_ is always set here and for failed: the constructor is private, and both
            // factories require an error.
            return "waiting(" + error_->description() + ")";
        case Kind::ready:
            return "ready";
        case Kind::failed:
            return "failed(" + error_->description() + ")";
        case Kind::cancelled:
            return "cancelled";
    }
    return "unknown";
}

}  // namespace quillcast::platform
