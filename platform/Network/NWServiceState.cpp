#include "platform/Network/NWServiceState.hpp"

namespace quillcast::platform {

std::string NWServiceState::description() const {
    switch (kind_) {
        case Kind::setup:
            return "setup";
        case Kind::waiting:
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
