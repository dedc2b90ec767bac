// A listener's service published on the LAN through the Avahi daemon while this object lives: the
// name (renamed as Avahi suggests when another host holds it), type, domain, port and TXT record, on
// every interface. Released: withdrawn.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Network/NWListener.hpp"

namespace quillcast::platform {

class AvahiPublication {
  public:
    virtual ~AvahiPublication() = default;
    // None when the build has no Avahi, the daemon is not running, or the TXT record does not encode.
    static std::unique_ptr<AvahiPublication> make(const NWListener::Service& service, std::uint16_t port);
};

}  // namespace quillcast::platform
