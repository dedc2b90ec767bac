#ifdef QUILLCAST_HAVE_AVAHI

#include "platform/Network/AvahiSession.hpp"

#include <avahi-common/error.h>

#include <vector>

#include "platform/Log/Logger.hpp"
#include "platform/Network/AvahiRecords.hpp"

namespace quillcast::platform {

namespace {

const Logger& log() {
    static const Logger logger("com.quillcast.mac", "dnssd");
    return logger;
}

}  // namespace

AvahiSession* AvahiSession::shared() {
    static AvahiSession* session = [] {
        auto* made = new AvahiSession();  // lives as long as the process, with its poll thread
        made->poll_ = avahi_threaded_poll_new();
        if (!made->poll_) {
            delete made;
            return static_cast<AvahiSession*>(nullptr);
        }
        if (avahi_threaded_poll_start(made->poll_) < 0) {
            log().error("avahi_poll_failed");
            avahi_threaded_poll_free(made->poll_);
            delete made;
            return static_cast<AvahiSession*>(nullptr);
        }
        return made;
    }();
    return session;
}

AvahiClient* AvahiSession::client() {
    if (client_ && avahi_client_get_state(client_) == AVAHI_CLIENT_FAILURE) {
        retired_.push_back(client_);
        client_ = nullptr;
    }
    if (!client_) {
        int error = 0;
        // Without the daemon the client waits for it (and reconnects after it restarts); without a
        // system bus it cannot be made, and the next use tries again.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                                   &AvahiSession::clientChanged, this, &error);
        if (!client_) {
            if (!loggedNoBus_) logClientFailure(error);
            loggedNoBus_ = true;
            return nullptr;
        }
        loggedNoBus_ = false;
    }
    if (avahi_client_get_state(client_) != AVAHI_CLIENT_S_RUNNING) return nullptr;
    return client_;
}

bool AvahiSession::isRunning() {
    Lock lock(*this);
    return client() != nullptr;
}

NWTXTRecord AvahiSession::txtRecord(AvahiStringList* strings) {
    std::vector<ByteView> views;
    for (AvahiStringList* s = strings; s; s = avahi_string_list_get_next(s))
        views.emplace_back(avahi_string_list_get_text(s), avahi_string_list_get_size(s));
    return AvahiRecords::txtRecord(views);
}

void AvahiSession::clientChanged(AvahiClient* client, AvahiClientState state, void*) {
    if (state == AVAHI_CLIENT_FAILURE) logClientFailure(avahi_client_errno(client));
}

// No daemon (or no system bus to reach one) is how a machine without Avahi looks: the backend line
// says what was chosen, so this is only detail. Anything else is a fault.
void AvahiSession::logClientFailure(int error) {
    if (error == AVAHI_ERR_NO_DAEMON)
        log().debug("avahi_client_failed error=%s", avahi_strerror(error));
    else
        log().error("avahi_client_failed error=%s", avahi_strerror(error));
}

}  // namespace quillcast::platform

#endif
