#include "platform/Network/NetworkStack.hpp"

#include "platform/Network/AvahiDNSService.hpp"
#include "platform/Network/LiveUDPConnection.hpp"
#include "platform/Network/LiveUDPListener.hpp"

namespace quillcast::platform {

namespace {

thread_local NetworkStack* installed = nullptr;

class LiveNetworkStack final : public NetworkStack {
  public:
    std::shared_ptr<NWConnection> makeConnection(NWEndpoint endpoint, NWParameters parameters) override {
        return LiveUDPConnection::make(std::move(endpoint), std::move(parameters), BonjourRegistry::shared());
    }
    std::shared_ptr<NWListener> makeListener(NWParameters parameters, std::uint16_t port) override {
        return LiveUDPListener::make(std::move(parameters), port, BonjourRegistry::shared(),
                                     AvahiDNSService::selected());
    }
    std::shared_ptr<BonjourRegistry> registry() override { return BonjourRegistry::shared(); }
};

}  // namespace

NetworkStack& NetworkStack::live() {
    static LiveNetworkStack* stack = new LiveNetworkStack();  // lives as long as the process
    return *stack;
}

NetworkStack& NetworkStack::current() {
    return installed ? *installed : live();
}

NetworkStack* NetworkStack::installOnThisThread(NetworkStack* stack) {
    NetworkStack* previous = installed;
    installed = stack;
    return previous;
}

std::shared_ptr<NWConnection> NWConnection::make(NWEndpoint endpoint, NWParameters parameters) {
    return NetworkStack::current().makeConnection(std::move(endpoint), std::move(parameters));
}

std::shared_ptr<NWListener> NWListener::make(NWParameters parameters, std::uint16_t port) {
    return NetworkStack::current().makeListener(std::move(parameters), port);
}

}  // namespace quillcast::platform
