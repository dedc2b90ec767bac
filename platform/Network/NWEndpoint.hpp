// Where a connection goes: a Bonjour service (name, type, domain, optional interface; resolved when the
// connection starts) or a host and UDP/TCP port. Browse results carry service endpoints. A plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace quillcast::platform {

class NWEndpoint {
  public:
    struct Service {
        std::string name;
        std::string type;                   // "_quillcast._udp"
        std::optional<std::string> domain;  // none: the default domain ("local.")
        // The interface it was found on ("eth0"); none: any interface. Part of the endpoint's identity.
        std::optional<std::string> interface = std::nullopt;
        friend bool operator==(const Service&, const Service&) = default;
    };
    struct HostPort {
        std::string host;  // a numeric IPv4 or IPv6 address, or "localhost"
        std::uint16_t port = 0;
        friend bool operator==(const HostPort&, const HostPort&) = default;
    };

    static NWEndpoint service(std::string name, std::string type,
                              std::optional<std::string> domain = std::nullopt,
                              std::optional<std::string> interface = std::nullopt) {
        return NWEndpoint(Service{std::move(name), std::move(type), std::move(domain), std::move(interface)});
    }
    static NWEndpoint hostPort(std::string host, std::uint16_t port) {
        return NWEndpoint(HostPort{std::move(host), port});
    }

    const Service* asService() const { return std::get_if<Service>(&value_); }
    const HostPort* asHostPort() const { return std::get_if<HostPort>(&value_); }

    // "QC-W1a2b3c4d._quillcast._udp.local." or "127.0.0.1:5353" ("[::1]:5353" for IPv6).
    std::string description() const;

    friend bool operator==(const NWEndpoint&, const NWEndpoint&) = default;

  private:
    explicit NWEndpoint(std::variant<Service, HostPort> value) : value_(std::move(value)) {}
    std::variant<Service, HostPort> value_;
};

}  // namespace quillcast::platform
