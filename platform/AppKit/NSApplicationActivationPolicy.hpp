// How an application takes part in the desktop: a regular one (a Dock icon and a menu bar), an
// accessory (windows but no Dock icon; this application's menu-bar form) or none at all. The
// application object sets its own; the workspace reports other applications'. The numbers are the
// platform's.
#pragma once

#include <cstdint>

namespace quillcast::platform {

enum class NSApplicationActivationPolicy : std::int32_t { regular = 0, accessory = 1, prohibited = 2 };

}  // namespace quillcast::platform
