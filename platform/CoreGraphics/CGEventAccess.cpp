#include "platform/CoreGraphics/CGEventAccess.hpp"

#include <cstdlib>
#include <string>

namespace quillcast::platform {

namespace {

bool granted() {
    const char* value = std::getenv(std::string(eventAccessEnvironmentKey).c_str());
    return value == nullptr || std::string_view(value) != "denied";
}

}  // namespace

bool CGPreflightPostEventAccess() {
    return granted();
}
bool CGPreflightListenEventAccess() {
    return granted();
}

}  // namespace quillcast::platform
