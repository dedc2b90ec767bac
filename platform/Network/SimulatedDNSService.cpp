#include "platform/Network/SimulatedDNSService.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <mutex>

#include "platform/Network/AvahiDNSService.hpp"
#include "platform/Network/InterfaceAddresses.hpp"
#include "platform/Network/NetworkStack.hpp"

namespace quillcast::platform {

namespace {

// One operation: its answer is computed when it is attached and delivered on that queue unless it was
// deallocated first.
class SimulatedOperation final : public DNSService::Operation,
                                 public std::enable_shared_from_this<SimulatedOperation> {
  public:
    using Answer = std::function<void()>;
    explicit SimulatedOperation(std::function<Answer()> prepare) : prepare_(std::move(prepare)) {}

    DNSServiceErrorType setDispatchQueue(std::shared_ptr<DispatchQueue> queue) override {
        if (!queue) return DNSService::badParam;
        std::function<Answer()> prepare;
        {
            std::lock_guard lock(mutex_);
            if (done_ || !prepare_) return DNSService::badParam;
            prepare = std::move(prepare_);
            prepare_ = nullptr;
        }
        Answer answer = prepare();
        if (!answer) return DNSService::noError;
        std::weak_ptr<SimulatedOperation> weak = shared_from_this();
        queue->async([weak, answer = std::move(answer)] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->mutex_);
                if (self->done_) return;
            }
            answer();
        });
        return DNSService::noError;
    }
    void deallocate() override {
        std::function<Answer()> dropped;
        std::lock_guard lock(mutex_);
        done_ = true;
        dropped.swap(prepare_);
    }
    ~SimulatedOperation() override = default;

  private:
    std::mutex mutex_;
    bool done_ = false;
    std::function<Answer()> prepare_;
};

std::uint32_t loopbackIndex() {
    const std::uint32_t index = if_nametoindex("lo");
    return index == 0 ? 1 : index;
}

}  // namespace

std::shared_ptr<DNSService> DNSService::current() {
    if (AvahiDNSService::selected()) return AvahiDNSService::make();
    return std::make_shared<SimulatedDNSService>(NetworkStack::current().registry());
}

DNSService::Started SimulatedDNSService::resolve(DNSServiceFlags, std::uint32_t interfaceIndex,
                                                 const std::string& name, const std::string& type,
                                                 const std::string& domain, ResolveReply reply) {
    if (!reply || name.empty() || type.empty()) return {badParam, nullptr};
    auto registry = registry_;
    NWEndpoint::Service service{name, type, domain.empty() ? std::nullopt : std::optional(domain)};
    auto operation = std::make_shared<SimulatedOperation>(
        [registry, service, interfaceIndex, reply = std::move(reply)]() -> SimulatedOperation::Answer {
            const auto entry = registry->resolve(service);
            const std::uint32_t loopback = loopbackIndex();
            if (!entry || !entry->port || (interfaceIndex != 0 && interfaceIndex != loopback)) return nullptr;
            ResolveReplyData data;
            data.interfaceIndex = loopback;
            data.fullName = entry->endpoint.description();
            data.hostTarget = std::string(hostTarget);
            data.portNetworkOrder = htons(*entry->port);
            data.txtRecord = entry->txtRecord;
            return [reply, data] { reply(data); };
        });
    return {noError, operation};
}

DNSService::Started SimulatedDNSService::getAddrInfo(DNSServiceFlags, std::uint32_t interfaceIndex,
                                                     DNSServiceProtocol protocols,
                                                     const std::string& hostname, AddressReply reply) {
    if (!reply || hostname.empty()) return {badParam, nullptr};
    auto operation = std::make_shared<SimulatedOperation>(
        [hostname, interfaceIndex, protocols, reply = std::move(reply)]() -> SimulatedOperation::Answer {
            if (hostname != hostTarget && hostname != "localhost") return nullptr;
            return [reply, interfaceIndex, protocols] {
                const std::uint32_t index = interfaceIndex == 0 ? loopbackIndex() : interfaceIndex;
                if (protocols & protocolIPv4) {
                    const sockaddr_storage address = InterfaceAddresses::ipv4("127.0.0.1");
                    reply(AddressReplyData{flagsAdd, index, noError, std::string(hostTarget),
                                           reinterpret_cast<const sockaddr*>(&address), 120});
                }
                if (protocols & protocolIPv6) {
                    const sockaddr_storage address = InterfaceAddresses::ipv6("::1");
                    reply(AddressReplyData{flagsAdd, index, noError, std::string(hostTarget),
                                           reinterpret_cast<const sockaddr*>(&address), 120});
                }
            };
        });
    return {noError, operation};
}

}  // namespace quillcast::platform
