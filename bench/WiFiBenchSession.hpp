// The Wi-Fi transport's input session on a link that needs no peer (its connection to a discard port
// is never started), told the iPad's Hello and confirmed: the benchmarks hand samples to the link's
// input receiver as its receive path would.
#pragma once

#include <memory>

#include "Quillcast_Mac/Input/InputSession.hpp"
#include "Quillcast_Mac/Transports/WiFi/WiFiTransport.hpp"
#include "platform/Network/NWConnection.hpp"
#include "shared/WirelessDiscovery.hpp"
#include "shared/WirelessLink.hpp"
#include "tests/peer/WiFiFixtures.hpp"

namespace quillcast::bench {

struct WiFiBenchSession {
    std::shared_ptr<WirelessLink> link;
    std::shared_ptr<InputSession> session;

    static WiFiBenchSession open(WiFiTransport& transport) {
        auto connection = platform::NWConnection::make(platform::NWEndpoint::hostPort("127.0.0.1", 9),
                                                       WirelessDiscovery::parameters(false));
        WiFiBenchSession opened;
        opened.link = WirelessLink::make(connection, WiFiFixtures::identity(0x10), "_quillcast._udp",
                                         WiFiFixtures::identity(0x20).id(), false, WiFiFixtures::seededStore(1));
        opened.session = transport.makeInputSession(opened.link);
        opened.link->inputReceiver->hello();
        opened.session->confirm();
        return opened;
    }
};

}  // namespace quillcast::bench
