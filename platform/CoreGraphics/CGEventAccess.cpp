#include "platform/CoreGraphics/CGEventAccess.hpp"

#include "platform/CoreGraphics/SimulatedWindowServer.hpp"

namespace quillcast::platform {

bool CGPreflightPostEventAccess() {
    return SimulatedWindowServer::system()->preflightPostEventAccess();
}

bool CGPreflightListenEventAccess() {
    return SimulatedWindowServer::system()->preflightListenEventAccess();
}

}  // namespace quillcast::platform
