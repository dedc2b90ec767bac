// Browse results from the LAN through the Avahi daemon: every instance of the type on every interface
// (one result per name and interface, IPv4 and IPv6 answers folded), each with its TXT record once
// Avahi's resolver has read it when the descriptor asks for TXT records. A service whose TXT record
// cannot be read yet is left out until it can. Observing needs a running daemon; when the daemon goes
// away the source reports that it failed.
#pragma once

#include <memory>

#include "platform/Network/NWBrowser.hpp"

namespace quillcast::platform {

// None when the build has no Avahi.
std::shared_ptr<NWBrowser::Source> makeAvahiBrowseSource(const NWBrowser::Descriptor& descriptor);

}  // namespace quillcast::platform
