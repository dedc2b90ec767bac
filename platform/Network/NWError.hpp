// The error of a network connection, browser or listener: the domain it comes from and that domain's
// code. Shared by every connection kind (UDP, Unix stream) and by discovery. A plain value, safe to
// copy between queues; it is also thrown where creating a listener or socket fails.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace quillcast::platform {

class NWError : public std::exception {
  public:
    enum class Domain {
        posix,  // an errno value of the socket layer (EPERM 1 and EACCES 13 mean the same on every platform)
        dns,    // a DNS service discovery error, negative (kDNSServiceErr_* values)
        tls,    // a TLS status; no connection here uses TLS, the case exists so callers handle it
    };

    // DNS service discovery: the system's policy refused the operation (local-network permission).
    static constexpr std::int32_t dnsPolicyDenied = -65570;
    // DNS service discovery: the name or service does not exist.
    static constexpr std::int32_t dnsNoSuchRecord = -65554;
    // DNS service discovery: the service could not be reached or was not running.
    static constexpr std::int32_t dnsServiceNotRunning = -65563;

    NWError(Domain domain, std::int32_t code);

    static NWError posix(std::int32_t errnoValue) { return NWError(Domain::posix, errnoValue); }
    static NWError dns(std::int32_t code) { return NWError(Domain::dns, code); }
    static NWError tls(std::int32_t code) { return NWError(Domain::tls, code); }

    Domain domain() const { return domain_; }
    std::int32_t code() const { return code_; }

    bool isPosix(std::int32_t errnoValue) const { return domain_ == Domain::posix && code_ == errnoValue; }
    bool isDNS(std::int32_t dnsCode) const { return domain_ == Domain::dns && code_ == dnsCode; }

    // "POSIX error 13: Permission denied", "DNS error -65570", "TLS error -9806". Carries no payload.
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const NWError& a, const NWError& b) {
        return a.domain_ == b.domain_ && a.code_ == b.code_;
    }

  private:
    Domain domain_;
    std::int32_t code_;
    std::string description_;
};

}  // namespace quillcast::platform
