// The process's one connection to the Avahi daemon (D-Bus), with the poll thread every Avahi callback
// runs on. It starts on first use and lives as long as the process, so no destructor waits for its
// thread. The client waits for a daemon that is not running (and reconnects after it restarts); one
// that could not be made at all (no system bus yet) or that failed is made again on the next use. Avahi
// objects are made and freed only while holding `Lock`, and never from a callback (the poll thread holds the
// lock while it runs them). Built only with libavahi-client.
#pragma once

#ifdef QUILLCAST_HAVE_AVAHI

#include <avahi-client/client.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <vector>

#include "platform/Network/NWTXTRecord.hpp"

namespace quillcast::platform {

class AvahiSession {
  public:
    // The process-wide session; none when the poll thread cannot start.
    static AvahiSession* shared();

    class Lock {
      public:
        explicit Lock(AvahiSession& session) : poll_(session.poll_) { avahi_threaded_poll_lock(poll_); }
        ~Lock() { avahi_threaded_poll_unlock(poll_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        AvahiThreadedPoll* poll_;
    };

    // The client while the daemon is running and reachable, else none. Under `Lock` only, never from
    // an Avahi callback.
    AvahiClient* client();
    // Whether the daemon answers now (for the choice at start-up, which asks again until it does). Not
    // under `Lock`.
    bool isRunning();

    // A resolver's TXT strings (from the network) as one record.
    static NWTXTRecord txtRecord(AvahiStringList* strings);

  private:
    AvahiSession() = default;
    static void clientChanged(AvahiClient* client, AvahiClientState state, void* userdata);
    static void logClientFailure(int error);

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    // Failed clients are kept, never freed: freeing one would free the browsers and entry groups
    // that other objects still hold. The daemon failing for good is rare; each costs one client.
    std::vector<AvahiClient*> retired_;
    bool loggedNoBus_ = false;
};

}  // namespace quillcast::platform

#endif
