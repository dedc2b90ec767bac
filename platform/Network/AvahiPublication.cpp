/*
 * Publishes one listener's service through an Avahi entry group and keeps it published when its
 * name collides. make encodes the TXT record first, then creates the group and adds the service
 * under the session's poll lock. After that the poll thread reports collisions to groupChanged,
 * which takes another name and adds the service again from the stored type, domain, port and TXT
 * bytes; only name_ ever changes. In a build without Avahi, make just returns null.
 */
#include "platform/Network/AvahiPublication.hpp"

#ifdef QUILLCAST_HAVE_AVAHI

#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <string>

#include "platform/Log/Logger.hpp"
#include "platform/Network/AvahiRecords.hpp"
#include "platform/Network/AvahiSession.hpp"

namespace quillcast::platform {

namespace {

const Logger& log() {
    static const Logger logger("com.quillcast.mac", "dnssd");
    return logger;
}

// The entry group's callbacks hold a plain pointer to it, valid because the group is freed, under the
// poll lock, before it goes.
class LiveAvahiPublication final : public AvahiPublication {
  public:
    // A missing domain becomes an empty string here, which add passes on as null so that the
    // daemon uses its default domain.
    LiveAvahiPublication(const NWListener::Service& service, std::uint16_t port, Bytes txtWire)
        : name_(service.name),
          type_(AvahiRecords::withoutFinalDot(service.type)),
          domain_(AvahiRecords::withoutFinalDot(service.domain.value_or(""))),
          port_(port),
          txtWire_(std::move(txtWire)) {}
    // Holding the lock keeps the poll thread out of groupChanged while the group goes away. A null
    // group_ means that begin never got one, so there is nothing to withdraw.
    ~LiveAvahiPublication() override {
        AvahiSession* session = AvahiSession::shared();
        if (!session || !group_) return;
        AvahiSession::Lock lock(*session);
        avahi_entry_group_free(group_);
    }

    // Under the poll lock.
    bool begin(AvahiClient* client) {
        group_ = avahi_entry_group_new(client, &LiveAvahiPublication::groupChanged, this);
        return group_ && add();
    }

  private:
    bool add() {
        AvahiStringList* strings = nullptr;
        // Each string is a length byte followed by that many bytes: 03 "a=b" adds "a=b" and moves
        // `at` from 0 to 4, the end. Empty strings are skipped, and a length running past the end
        // adds nothing and ends the loop.
        for (std::size_t at = 0; at < txtWire_.size();) {
            const std::size_t length = txtWire_[at];
            if (length > 0 && at + 1 + length <= txtWire_.size())
                strings = avahi_string_list_add_arbitrary(strings, txtWire_.data() + at + 1, length);
            at += 1 + length;
        }
        strings = avahi_string_list_reverse(strings);  // added in front: back to the record's order
        const int added = avahi_entry_group_add_service_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0), name_.c_str(),
            type_.c_str(), domain_.empty() ? nullptr : domain_.c_str(), nullptr, port_, strings);
        avahi_string_list_free(strings);
        // Adding only fills the group; the commit is what makes the daemon announce it.
        if (added < 0 || avahi_entry_group_commit(group_) < 0) {
            log().error("avahi_publish_failed name=%s error=%s", name_.c_str(), avahi_strerror(added));
            return false;
        }
        return true;
    }

    // On the poll thread, which holds the lock.
    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<LiveAvahiPublication*>(userdata);
        // Avahi can call back from inside avahi_entry_group_new, before group_ is assigned; such a
        // call is dropped here, and begin goes on to add the service itself.
        if (state != AVAHI_ENTRY_GROUP_COLLISION || !self->group_ || group != self->group_) return;
        char* alternative = avahi_alternative_service_name(self->name_.c_str());
        if (!alternative) return;
        log().notice("avahi_rename old=%s new=%s", self->name_.c_str(), alternative);
        self->name_ = alternative;
        avahi_free(alternative);
        // The reset empties the group, so the service is added under its new name alone and not
        // beside the old one.
        avahi_entry_group_reset(group);
        self->add();
    }

    std::string name_;
    const std::string type_;
    const std::string domain_;
    const std::uint16_t port_;
    const Bytes txtWire_;
    AvahiEntryGroup* group_ = nullptr;
};

}  // namespace

std::unique_ptr<AvahiPublication> AvahiPublication::make(const NWListener::Service& service,
                                                         std::uint16_t port) {
    auto wire = service.txtRecord.encode();
    if (!wire || service.name.empty() || service.type.empty()) return nullptr;
    AvahiSession* session = AvahiSession::shared();
    if (!session) return nullptr;
    auto publication = std::make_unique<LiveAvahiPublication>(service, port, std::move(*wire));
    // Declared after `publication`, so a failed return releases the lock before the publication's
    // destructor takes it again.
    AvahiSession::Lock lock(*session);
    AvahiClient* client = session->client();
    if (!client || !publication->begin(client)) return nullptr;
    return publication;
}

}  // namespace quillcast::platform

#else

namespace quillcast::platform {

std::unique_ptr<AvahiPublication> AvahiPublication::make(const NWListener::Service&, std::uint16_t) {
    return nullptr;
}

}  // namespace quillcast::platform

#endif
