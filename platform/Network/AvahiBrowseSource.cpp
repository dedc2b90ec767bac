/*
 * Browses for services through an Avahi client and keeps the answers as a list that an observer
 * can read from another thread. Each successful observe() returns its AvahiBrowse as the token
 * that keeps it running; the source holds a weak reference, so dropping the token ends the browse
 * and empties the results. Avahi's callbacks change the item list on the poll thread, then post
 * the observer's callback to its queue, where it can read results().
 */
#include "platform/Network/AvahiBrowseSource.hpp"

#ifdef QUILLCAST_HAVE_AVAHI

#include <avahi-client/lookup.h>
#include <avahi-common/strlst.h>
#include <net/if.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/Network/AvahiRecords.hpp"
#include "platform/Network/AvahiSession.hpp"

namespace quillcast::platform {

namespace {

// One browse while observed. Avahi's callbacks hold a plain pointer to it, valid because its browser
// and resolvers are freed, under the poll lock, before it goes; it never goes on the poll thread, as
// that thread only posts to the observer's queue.
class AvahiBrowse {
  public:
    AvahiBrowse(NWBrowser::Descriptor descriptor, std::shared_ptr<DispatchQueue> queue,
                std::function<void()> changed)
        : descriptor_(std::move(descriptor)), queue_(std::move(queue)), changed_(std::move(changed)) {}
    AvahiBrowse(const AvahiBrowse&) = delete;
    AvahiBrowse& operator=(const AvahiBrowse&) = delete;

    // The poll lock keeps callbacks out while the browser and resolvers are freed, and afterwards
    // none can arrive. mutex_ is not needed, because no reader can remain once the last reference
    // is gone.
    ~AvahiBrowse() {
        AvahiSession* session = AvahiSession::shared();
        if (!session) return;
        AvahiSession::Lock lock(*session);
        if (browser_) avahi_service_browser_free(browser_);
        for (Item& item : items_)
            if (item.resolver) avahi_service_resolver_free(item.resolver);
    }

    // Under the poll lock.
    bool begin(AvahiClient* client) {
        const std::string type = AvahiRecords::withoutFinalDot(descriptor_.type);
        // An empty domain is passed to Avahi as null, which selects its default domain.
        const std::string domain = AvahiRecords::withoutFinalDot(descriptor_.domain.value_or(""));
        // Set before the browser exists, because browsed() needs the client to make resolvers.
        client_ = client;
        browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                             domain.empty() ? nullptr : domain.c_str(),
                                             static_cast<AvahiLookupFlags>(0), &AvahiBrowse::browsed, this);
        return browser_ != nullptr;
    }

    bool failed() const {
        std::lock_guard lock(mutex_);
        return failed_;
    }

    // Items are kept per interface and protocol, but the endpoint holds no protocol, so a name
    // found over IPv4 and IPv6 on eth0 is two items and one result, taken from the first. When one
    // of the two is removed, the other still lists the service.
    std::vector<NWBrowser::Result> results() const {
        std::lock_guard lock(mutex_);
        std::vector<NWBrowser::Result> results;
        for (const Item& item : items_) {
            if (!item.result) continue;
            const bool folded = std::any_of(results.begin(), results.end(), [&](const NWBrowser::Result& r) {
                return r.endpoint == item.result->endpoint;
            });
            if (!folded) results.push_back(*item.result);
        }
        return results;
    }

  private:
    struct Item {
        AvahiIfIndex interface;
        AvahiProtocol protocol;
        std::string name, type, domain;
        AvahiServiceResolver* resolver = nullptr;  // while reading its TXT record
        std::optional<NWBrowser::Result> result;
    };

    // Gives nothing for an unspecified index, or for one whose interface has gone since Avahi
    // reported it, as the endpoint needs an interface name.
    static std::optional<NWEndpoint> endpointOf(AvahiIfIndex interface, const char* name, const char* type,
                                                const char* domain) {
        char interfaceName[IF_NAMESIZE] = {};
        if (interface <= 0 || !if_indextoname(static_cast<unsigned>(interface), interfaceName))
            return std::nullopt;
        return NWEndpoint::service(name, type, AvahiRecords::hostTarget(domain), std::string(interfaceName));
    }

    static void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<AvahiBrowse*>(userdata);
        if (event == AVAHI_BROWSER_FAILURE) {
            {
                std::lock_guard lock(self->mutex_);
                self->failed_ = true;
            }
            return self->notify();
        }
        if ((event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) || !name || !type || !domain)
            return;
        // It takes all five values to identify an item, so a remove event for IPv4 leaves the IPv6
        // item of the same service in place.
        const auto same = [&](const Item& item) {
            return item.interface == interface && item.protocol == protocol && item.name == name &&
                   item.type == type && item.domain == domain;
        };
        {
            std::lock_guard lock(self->mutex_);
            auto found = std::find_if(self->items_.begin(), self->items_.end(), same);
            if (event == AVAHI_BROWSER_REMOVE) {
                if (found == self->items_.end()) return;
                // This runs on the poll thread, so the poll lock is not taken here. The resolver
                // is freed before the item is erased, because the item holds the pointer to it.
                if (found->resolver) avahi_service_resolver_free(found->resolver);
                self->items_.erase(found);
            } else {
                if (found != self->items_.end()) return;
                auto endpoint = endpointOf(interface, name, type, domain);
                if (!endpoint) return;
                Item item{interface, protocol, name, type, domain, nullptr, std::nullopt};
                if (self->descriptor_.includeTXTRecord) {
                    item.resolver = avahi_service_resolver_new(
                        self->client_, interface, protocol, name, type, domain, protocol,
                        static_cast<AvahiLookupFlags>(0), &AvahiBrowse::resolved, self);
                    if (!item.resolver) return;
                } else {
                    item.result = NWBrowser::Result{*endpoint, std::nullopt};
                }
                const bool listed = item.result.has_value();
                self->items_.push_back(std::move(item));
                // When TXT records are wanted, the observer first hears of the service from
                // resolved(), once there is something to list.
                if (!listed) return;
            }
        }
        self->notify();
    }

    // Finds the item by its resolver pointer, as several items can share a name. An answer without
    // usable data leaves the item as it was, with the result of an earlier answer if there is one.
    // An answer equal to the stored one is dropped, so the observer is not called for nothing.
    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                         AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                         const char*, const AvahiAddress*, std::uint16_t, AvahiStringList* txt,
                         AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<AvahiBrowse*>(userdata);
        {
            std::lock_guard lock(self->mutex_);
            auto item = std::find_if(self->items_.begin(), self->items_.end(),
                                     [&](const Item& i) { return i.resolver == resolver; });
            if (item == self->items_.end()) return;
            // A failure leaves it unlisted; the browser reports it again if it comes back.
            if (event != AVAHI_RESOLVER_FOUND || !name || !type || !domain) return;
            auto endpoint = endpointOf(interface, name, type, domain);
            if (!endpoint) return;
            NWBrowser::Result result{*endpoint, AvahiSession::txtRecord(txt)};
            if (item->result == result) return;
            item->result = std::move(result);  // the resolver stays: a TXT change reaches it
        }
        self->notify();
    }

    // Called after mutex_ is released. Removing an item that was not listed yet also posts the
    // callback, so a call does not prove that results() has changed.
    void notify() { queue_->async(changed_); }

    const NWBrowser::Descriptor descriptor_;
    const std::shared_ptr<DispatchQueue> queue_;
    const std::function<void()> changed_;
    AvahiClient* client_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
    // Guards items_ and failed_, which the poll thread writes while other threads read them. The
    // members above do not change once begin() has returned.
    mutable std::mutex mutex_;
    std::vector<Item> items_;
    bool failed_ = false;
};

class AvahiBrowseSource final : public NWBrowser::Source {
  public:
    explicit AvahiBrowseSource(NWBrowser::Descriptor descriptor) : descriptor_(std::move(descriptor)) {}

    std::shared_ptr<void> observe(std::shared_ptr<DispatchQueue> queue,
                                  std::function<void()> changed) override {
        AvahiSession* session = AvahiSession::shared();
        if (!session || !queue) return nullptr;
        // Declared outside the block below: if begin() fails, the poll lock is released first and
        // the browse destroyed after it, because its destructor takes that lock itself.
        auto browse = std::make_shared<AvahiBrowse>(descriptor_, std::move(queue), std::move(changed));
        {
            AvahiSession::Lock lock(*session);
            AvahiClient* client = session->client();
            if (!client || !browse->begin(client)) return nullptr;
        }
        std::lock_guard lock(mutex_);
        current_ = browse;
        return browse;
    }

    std::vector<NWBrowser::Result> results() const override {
        std::shared_ptr<AvahiBrowse> browse;
        {
            std::lock_guard lock(mutex_);
            // The strong reference keeps the browse alive while it is read, even if the observer
            // drops its token meanwhile.
            browse = current_.lock();
        }
        return browse ? browse->results() : std::vector<NWBrowser::Result>{};
    }
    bool failed() const override {
        std::lock_guard lock(mutex_);
        auto browse = current_.lock();
        return browse && browse->failed();
    }

  private:
    const NWBrowser::Descriptor descriptor_;
    mutable std::mutex mutex_;
    // Refers to the latest browse. One started earlier runs on while its token lives, but
    // results() and failed() no longer look at it.
    std::weak_ptr<AvahiBrowse> current_;
};

}  // namespace

std::shared_ptr<NWBrowser::Source> makeAvahiBrowseSource(const NWBrowser::Descriptor& descriptor) {
    return std::make_shared<AvahiBrowseSource>(descriptor);
}

}  // namespace quillcast::platform

#else

namespace quillcast::platform {

std::shared_ptr<NWBrowser::Source> makeAvahiBrowseSource(const NWBrowser::Descriptor&) {
    return nullptr;
}

}  // namespace quillcast::platform

#endif
