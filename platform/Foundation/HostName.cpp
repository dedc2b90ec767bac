/*
 * Answers the computer's two names, the localized one as a constant nothing and the network one
 * from gethostname, where a failed call or an empty name becomes "localhost".
 */
#include "platform/Foundation/HostName.hpp"

#include <limits.h>
#include <unistd.h>

#include <cstring>

namespace quillcast::platform {

std::optional<std::string> hostLocalizedName() {
    return std::nullopt;
}

std::string processHostName() {
#ifdef HOST_NAME_MAX
    char name[HOST_NAME_MAX + 1];
#else
    char name[256];
#endif
    if (gethostname(name, sizeof name) != 0) return "localhost";
    name[sizeof name - 1] = '\0';  // a truncated name need not be terminated
    std::string result(name, strnlen(name, sizeof name));
    return result.empty() ? "localhost" : result;
}

}  // namespace quillcast::platform
