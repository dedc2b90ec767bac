/*
 * Renders an event as its kind's name, followed in parentheses by the one payload that kind uses,
 * its text or its flag.
 */
#include "Quillcast_Mac/App/UpdateServiceEvent.hpp"

namespace quillcast {

std::string UpdateServiceEvent::description() const {
    // Used only for the kinds that carry a value, so finished prints without a misleading (false).
    const auto flag = [this](const char* name) { return std::string(name) + (value ? "(true)" : "(false)"); };
    switch (kind) {
        case Kind::available:
            return "available(" + text + ")";
        case Kind::failed:
            return "failed(" + text + ")";
        case Kind::canCheck:
            return flag("canCheck");
        case Kind::automaticChecks:
            return flag("automaticChecks");
        case Kind::userInterface:
            return flag("userInterface");
        case Kind::checking:
            return "checking";
        case Kind::finished:
            return "finished";
        case Kind::current:
            return "current";
        case Kind::downloading:
            return "downloading";
        case Kind::readyToInstall:
            return "readyToInstall";
        case Kind::cancelled:
            return "cancelled";
    }
    // Reached only by a kind outside the enumeration, since the cases above return for the named
    // ones.
    return "?";
}

}  // namespace quillcast
