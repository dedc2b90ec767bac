// A UDP listener: bound to a port (any free one when asked for 0), it hands each new peer a connection
// of its own (unstarted; the handler starts it on a queue of its choice) and may advertise a Bonjour
// service in the registry of its network stack while it runs. Two implementations: the live one (a real
// socket on loopback) and the fake network's. All members are thread-safe; handlers run on the
// listener's queue. After `cancel` the service is withdrawn and only the cancelled state follows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Network/NWConnection.hpp"
#include "platform/Network/NWParameters.hpp"
#include "platform/Network/NWServiceState.hpp"
#include "platform/Network/NWTXTRecord.hpp"

namespace quillcast::platform {

class NWListener {
  public:
    using State = NWServiceState;
    using StateHandler = std::function<void(const State&)>;
    using NewConnectionHandler = std::function<void(std::shared_ptr<NWConnection>)>;

    struct Service {
        std::string name;                   // "QC-W1a2b3c4d-50123"
        std::string type;                   // "_quillcast._udp"
        std::optional<std::string> domain;  // none: the default domain
        NWTXTRecord txtRecord;
        friend bool operator==(const Service&, const Service&) = default;
    };

    virtual ~NWListener() = default;

    // A new listener on the current thread's network stack, bound to `port` (0: any free port).
    // Throws NWError when the port cannot be bound (POSIX EADDRINUSE, EACCES, ...).
    static std::shared_ptr<NWListener> make(NWParameters parameters, std::uint16_t port = 0);

    virtual const NWParameters& parameters() const = 0;
    // The bound port; known from creation on.
    virtual std::optional<std::uint16_t> port() const = 0;
    virtual State state() const = 0;

    // The advertised service; setting one while running republishes it (a TXT change reaches browsers),
    // none withdraws it.
    virtual void setService(std::optional<Service> service) = 0;
    virtual std::optional<Service> service() const = 0;

    virtual void setStateUpdateHandler(StateHandler handler) = 0;
    // Set before `start`; without one, new peers' datagrams are dropped.
    virtual void setNewConnectionHandler(NewConnectionHandler handler) = 0;
    // Starts once: ready, and the service (if any) appears in the registry.
    virtual void start(std::shared_ptr<DispatchQueue> queue) = 0;
    // Final: withdraws the service, stops accepting peers (connections already handed out live on) and
    // reports cancelled.
    virtual void cancel() = 0;
};

}  // namespace quillcast::platform
