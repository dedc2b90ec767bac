// Where connections, listeners and browsers come from. Code asks `NetworkStack::current()`, which is
// the live stack (POSIX sockets, the process-wide Bonjour registry) unless the calling thread has
// installed another: a FakeNetwork in a test installs itself on its thread for its lifetime.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Network/BonjourRegistry.hpp"
#include "platform/Network/NWConnection.hpp"
#include "platform/Network/NWListener.hpp"

namespace quillcast::platform {

class NetworkStack {
  public:
    virtual ~NetworkStack() = default;

    virtual std::shared_ptr<NWConnection> makeConnection(NWEndpoint endpoint, NWParameters parameters) = 0;
    // Throws NWError when the port cannot be bound.
    virtual std::shared_ptr<NWListener> makeListener(NWParameters parameters, std::uint16_t port) = 0;
    // Shared so that browsers and listeners made on this stack may outlive it.
    virtual std::shared_ptr<BonjourRegistry> registry() = 0;

    static NetworkStack& current();
    // The live stack of the process.
    static NetworkStack& live();

  protected:
    // Makes `stack` current on this thread; returns the one it replaces, to restore later.
    static NetworkStack* installOnThisThread(NetworkStack* stack);
};

}  // namespace quillcast::platform
