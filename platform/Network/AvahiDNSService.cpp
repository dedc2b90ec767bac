/*
 * Resolves service instances and looks up host addresses through Avahi, behind the DNSService
 * interface. resolve() and getAddrInfo() only build an operation holding a start function and a
 * reply; the Avahi work begins when setDispatchQueue() runs that function under the poll lock.
 * Avahi then calls serviceResolved or hostResolved on the poll thread, which turn the answer into
 * reply data and post it to the operation's queue. deallocate() stops the replies and frees the
 * resolvers.
 */
#include "platform/Network/AvahiDNSService.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/Network/NetworkStack.hpp"

namespace quillcast::platform {

// Three things must hold: the build has Avahi, the current network stack is the live one, compared
// by address, and the environment variable is exactly "avahi". An unset variable or "Avahi" gives
// false.
bool AvahiDNSService::selected() {
    if (!available() || &NetworkStack::current() != &NetworkStack::live()) return false;
    const char* backend = std::getenv("QUILLCAST_BONJOUR");
    return backend && std::string_view(backend) == "avahi";
}

}  // namespace quillcast::platform

#ifdef QUILLCAST_HAVE_AVAHI

#include <arpa/inet.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/domain.h>
#include <avahi-common/strlst.h>

#include <functional>
#include <mutex>
#include <vector>

#include "platform/Network/AvahiRecords.hpp"
#include "platform/Network/AvahiSession.hpp"

namespace quillcast::platform {

namespace {

// One resolution or lookup: its Avahi resolvers are made when it is attached to a queue and freed at
// `deallocate` (or when it goes). Avahi's callbacks hold a plain pointer to it, valid because the
// resolvers are freed, under the poll lock, before it is.
class AvahiOperation final : public DNSService::Operation,
                             public std::enable_shared_from_this<AvahiOperation> {
  public:
    using Start = std::function<bool(AvahiOperation&, AvahiClient*)>;

    explicit AvahiOperation(Start start) : start_(std::move(start)) {}
    // The last reference can go while a callback is running on the poll thread. freeResolvers()
    // waits for the poll lock before the members are destroyed, so that callback still finds them
    // intact.
    ~AvahiOperation() override { freeResolvers(); }

    DNSServiceErrorType setDispatchQueue(std::shared_ptr<DispatchQueue> queue) override {
        if (!queue) return DNSService::badParam;
        Start start;
        {
            std::lock_guard lock(mutex_);
            // Works once: a second queue, or one set after deallocate(), is refused. The start
            // function is taken out before it runs, so a failed start cannot be repeated either.
            if (done_ || !start_) return DNSService::badParam;
            start = std::move(start_);
            start_ = nullptr;
            // Set before the resolvers exist, as postOnQueue() drops an answer when there is no
            // queue.
            queue_ = std::move(queue);
        }
        AvahiSession* session = AvahiSession::shared();
        if (!session) return DNSService::serviceNotRunning;
        // mutex_ is released by now. Callbacks take mutex_ while the poll lock is held, so waiting
        // for the poll lock with mutex_ held could deadlock.
        AvahiSession::Lock lock(*session);
        AvahiClient* client = session->client();
        if (!client) return DNSService::serviceNotRunning;
        return start(*this, client) ? DNSService::noError : DNSService::unknownError;
    }

    void deallocate() override {
        {
            std::lock_guard lock(mutex_);
            // Set before the resolvers are freed, so that answers already waiting on the queue are
            // dropped when their turn comes.
            done_ = true;
            start_ = nullptr;
            resolveReply_ = nullptr;
            addressReply_ = nullptr;
        }
        freeResolvers();
    }

    // Takes no lock, so it must be called before the operation is handed out.
    void setReplies(DNSService::ResolveReply resolve, DNSService::AddressReply address) {
        resolveReply_ = std::move(resolve);
        addressReply_ = std::move(address);
    }
    // Under the poll lock (from `Start`).
    void keep(AvahiServiceResolver* resolver) { serviceResolvers_.push_back(resolver); }
    void keep(AvahiHostNameResolver* resolver) { hostResolvers_.push_back(resolver); }

    // On the poll thread: the reply runs on the queue unless the operation is gone or deallocated.
    void post(DNSService::ResolveReplyData data) {
        postOnQueue([data = std::move(data)](AvahiOperation& self) {
            DNSService::ResolveReply reply;
            {
                std::lock_guard lock(self.mutex_);
                if (self.done_) return;
                // Copied so that it runs without the lock: a reply may call deallocate(), which
                // locks mutex_ itself.
                reply = self.resolveReply_;
            }
            if (reply) reply(data);
        });
    }
    void post(DNSService::AddressReplyData data, sockaddr_storage address) {
        postOnQueue([data, address](AvahiOperation& self) mutable {
            DNSService::AddressReply reply;
            {
                std::lock_guard lock(self.mutex_);
                if (self.done_) return;
                reply = self.addressReply_;
            }
            // The pointer is set on delivery, because it must point at the copy this closure
            // holds. It is valid only during the reply, so a reply that keeps the address must
            // copy it. After a failure it points at zeroed storage, so the error has to be looked
            // at first.
            data.address = reinterpret_cast<const sockaddr*>(&address);
            if (reply) reply(data);
        });
    }

  private:
    void postOnQueue(std::function<void(AvahiOperation&)> deliver) {
        std::shared_ptr<DispatchQueue> queue;
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            queue = queue_;
        }
        // Once destruction has begun, shared_from_this() would throw, while a weak reference just
        // turns out expired. It also keeps the poll thread from holding the last reference, whose
        // release would free a resolver inside its own callback.
        std::weak_ptr<AvahiOperation> weak = weak_from_this();
        if (!queue || weak.expired()) return;
        queue->async([weak, deliver = std::move(deliver)] {
            if (auto self = weak.lock()) deliver(*self);
        });
    }
    // Takes the lists under mutex_ and frees their contents under the poll lock alone. The swap
    // leaves the lists empty, so the destructor does not free again what deallocate() has freed.
    void freeResolvers() {
        std::vector<AvahiServiceResolver*> services;
        std::vector<AvahiHostNameResolver*> hosts;
        {
            std::lock_guard lock(mutex_);
            services.swap(serviceResolvers_);
            hosts.swap(hostResolvers_);
        }
        if (services.empty() && hosts.empty()) return;
        AvahiSession* session = AvahiSession::shared();
        if (!session) return;
        AvahiSession::Lock lock(*session);
        for (AvahiServiceResolver* r : services) avahi_service_resolver_free(r);
        for (AvahiHostNameResolver* r : hosts) avahi_host_name_resolver_free(r);
    }

    std::mutex mutex_;
    bool done_ = false;
    Start start_;
    std::shared_ptr<DispatchQueue> queue_;
    DNSService::ResolveReply resolveReply_;
    DNSService::AddressReply addressReply_;
    std::vector<AvahiServiceResolver*> serviceResolvers_;
    std::vector<AvahiHostNameResolver*> hostResolvers_;
};

// Zero stands for any interface in the DNSService calls, while Avahi has a negative constant for
// that; the callbacks below map negative values back to zero.
AvahiIfIndex avahiInterface(std::uint32_t interfaceIndex) {
    return interfaceIndex == 0 ? AVAHI_IF_UNSPEC : static_cast<AvahiIfIndex>(interfaceIndex);
}

void serviceResolved(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                     const char* name, const char* type, const char* domain, const char* hostName,
                     const AvahiAddress*, std::uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                     void* userdata) {
    auto* operation = static_cast<AvahiOperation*>(userdata);
    DNSService::ResolveReplyData data;
    data.interfaceIndex = interface < 0 ? 0 : static_cast<std::uint32_t>(interface);
    if (event != AVAHI_RESOLVER_FOUND || !hostName) {
        data.error = DNSService::noSuchRecord;
        operation->post(std::move(data));
        return;
    }
    char fullName[AVAHI_DOMAIN_NAME_MAX];
    // Avahi's helper escapes dots in the instance name. If the join fails, the reply still goes
    // out, with fullName left at its default.
    if (name && type && avahi_service_name_join(fullName, sizeof fullName, name, type, domain) == 0)
        data.fullName = AvahiRecords::hostTarget(fullName);
    data.hostTarget = AvahiRecords::hostTarget(hostName);
    // Avahi gives the port in host order. Port 7000 is 0x1B58, which becomes 0x581B on a
    // little-endian machine.
    data.portNetworkOrder = htons(port);
    data.txtRecord = AvahiSession::txtRecord(txt);
    operation->post(std::move(data));
}

void hostResolved(AvahiHostNameResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                  const char* name, const AvahiAddress* address, AvahiLookupResultFlags, void* userdata) {
    auto* operation = static_cast<AvahiOperation*>(userdata);
    DNSService::AddressReplyData data;
    data.interfaceIndex = interface < 0 ? 0 : static_cast<std::uint32_t>(interface);
    if (event != AVAHI_RESOLVER_FOUND || !address) {
        data.error = DNSService::noSuchRecord;
        operation->post(data, sockaddr_storage{});
        return;
    }
    sockaddr_storage storage{};
    if (address->proto == AVAHI_PROTO_INET)
        storage = AvahiRecords::ipv4(address->data.ipv4.address);
    else if (address->proto == AVAHI_PROTO_INET6)
        storage = AvahiRecords::ipv6(address->data.ipv6.address, data.interfaceIndex);
    else
        return;
    data.flags = DNSService::flagsAdd;
    if (name) data.hostname = AvahiRecords::hostTarget(name);
    data.ttl = 120;  // Avahi does not report it; mDNS host records live 120 s
    operation->post(data, storage);
}

class LiveAvahiDNSService final : public DNSService {
  public:
    Started resolve(DNSServiceFlags, std::uint32_t interfaceIndex, const std::string& name,
                    const std::string& type, const std::string& domain, ResolveReply reply) override {
        if (!reply || name.empty() || type.empty()) return {badParam, nullptr};
        const std::string avahiDomain = AvahiRecords::withoutFinalDot(domain);
        // The start function copies the strings, since it runs later, when the arguments may be
        // gone. It receives the operation as a parameter, because capturing the shared pointer
        // would make the operation own itself.
        auto operation = std::make_shared<AvahiOperation>(
            [interfaceIndex, name, type = AvahiRecords::withoutFinalDot(type), avahiDomain](
                AvahiOperation& self, AvahiClient* client) {
                AvahiServiceResolver* resolver = avahi_service_resolver_new(
                    client, avahiInterface(interfaceIndex), AVAHI_PROTO_UNSPEC, name.c_str(), type.c_str(),
                    avahiDomain.empty() ? nullptr : avahiDomain.c_str(), AVAHI_PROTO_UNSPEC,
                    static_cast<AvahiLookupFlags>(0), &serviceResolved, &self);
                if (!resolver) return false;
                self.keep(resolver);
                return true;
            });
        operation->setReplies(std::move(reply), nullptr);
        return {noError, operation};
    }

    Started getAddrInfo(DNSServiceFlags, std::uint32_t interfaceIndex, DNSServiceProtocol protocols,
                        const std::string& hostname, AddressReply reply) override {
        if (!reply || hostname.empty()) return {badParam, nullptr};
        // Asking for neither family means both.
        if (!(protocols & (protocolIPv4 | protocolIPv6))) protocols = protocolIPv4 | protocolIPv6;
        // Makes one resolver per family, so the reply can come more than once, and one family may
        // report noSuchRecord while the other yields an address. One resolver is enough for the
        // start to succeed.
        auto operation = std::make_shared<AvahiOperation>([interfaceIndex, protocols,
                                                           host = AvahiRecords::withoutFinalDot(hostname)](
                                                              AvahiOperation& self, AvahiClient* client) {
            bool any = false;
            for (const auto& [bit, family] :
                 {std::pair{protocolIPv4, AVAHI_PROTO_INET}, std::pair{protocolIPv6, AVAHI_PROTO_INET6}}) {
                if (!(protocols & bit)) continue;
                AvahiHostNameResolver* resolver = avahi_host_name_resolver_new(
                    client, avahiInterface(interfaceIndex), AVAHI_PROTO_UNSPEC, host.c_str(), family,
                    static_cast<AvahiLookupFlags>(0), &hostResolved, &self);
                if (!resolver) continue;
                self.keep(resolver);
                any = true;
            }
            return any;
        });
        operation->setReplies(nullptr, std::move(reply));
        return {noError, operation};
    }
};

}  // namespace

bool AvahiDNSService::available() {
    return true;
}

std::shared_ptr<DNSService> AvahiDNSService::make() {
    return std::make_shared<LiveAvahiDNSService>();
}

}  // namespace quillcast::platform

#else

namespace quillcast::platform {

bool AvahiDNSService::available() {
    return false;
}

// Null in this build, so a caller has to look at available() or selected() before using the
// result.
std::shared_ptr<DNSService> AvahiDNSService::make() {
    return nullptr;
}

}  // namespace quillcast::platform

#endif
