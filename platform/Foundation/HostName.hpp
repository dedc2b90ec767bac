// The names of this computer: the user-facing localized name (none on Linux, which has no such
// setting) and the network host name from gethostname. Thread-safe.
#pragma once

#include <optional>
#include <string>

namespace quillcast::platform {

// The computer's localized name as the user set it; none when the system has none.
std::optional<std::string> hostLocalizedName();
// The host name (gethostname); "localhost" when it cannot be read.
std::string processHostName();

}  // namespace quillcast::platform
