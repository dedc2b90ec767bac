// Whether this process may post input events (the Accessibility permission) and listen to them (Input
// Monitoring). The process's window server answers: on Linux, which posts no real events and asks no
// one, both are granted unless the environment variable QUILLCAST_EVENT_ACCESS is "denied" (see
// SimulatedWindowServer::system). Thread-safe.
#pragma once

#include <string_view>

namespace quillcast::platform {

inline constexpr std::string_view eventAccessEnvironmentKey = "QUILLCAST_EVENT_ACCESS";

// CGPreflightPostEventAccess.
bool CGPreflightPostEventAccess();
// CGPreflightListenEventAccess.
bool CGPreflightListenEventAccess();
// CGRequestPostEventAccess and CGRequestListenEventAccess: the system asks the user once. Linux has no
// one to ask; they answer the preflight.
bool CGRequestPostEventAccess();
bool CGRequestListenEventAccess();

}  // namespace quillcast::platform
