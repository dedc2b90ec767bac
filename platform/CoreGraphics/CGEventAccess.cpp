#include "platform/CoreGraphics/CGEventAccess.hpp"

#include "platform/CoreGraphics/SimulatedWindowServer.hpp"

namespace quillcast::platform {

bool CGPreflightPostEventAccess() {
    return SimulatedWindowServer::system()->preflightPostEventAccess();
}

bool CGPreflightListenEventAccess() {
    return SimulatedWindowServer::system()->preflightListenEventAccess();
}

bool CGRequestPostEventAccess() {
    return CGPreflightPostEventAccess();
}

bool CGRequestListenEventAccess() {
    return CGPreflightListenEventAccess();
}

}  // namespace quillcast::platform
