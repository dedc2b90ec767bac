// Which Bonjour the live network stack uses: the registry inside the process (where only this
// process's listeners are found, at loopback) or the Avahi daemon on the LAN. The application chooses
// once at start-up: Avahi when the system's daemon answers, else the registry, and logs its choice.
// QUILLCAST_BONJOUR=avahi or =registry decides instead of the probe. Until a choice is made (tests),
// the registry serves unless QUILLCAST_BONJOUR=avahi. Thread-safe.
#pragma once

#include <string_view>

namespace quillcast::platform {

class BonjourBackend {
  public:
    enum class Kind { registry, avahi };

    // How long the start-up probe waits for the daemon.
    static constexpr double probeSeconds = 1.0;

    // Makes the process's choice (once; later calls return it) and logs it:
    // "bonjour_backend backend=avahi" or "bonjour_backend backend=registry reason=...".
    static Kind choose();
    // The choice, or what the environment says before one is made.
    static Kind current();
    static std::string_view name(Kind kind);
};

}  // namespace quillcast::platform
