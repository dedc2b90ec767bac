// The error of a usbmux request or connection: a failure Result from the daemon (its number, with the
// daemon's meaning as description), a socket error (the system error number), or a malformed or ended
// conversation. Passed to completions on the connection's queue; a plain value. Never shown to the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Network/NWError.hpp"

namespace quillcast {

class USBMuxError {
  public:
    enum class Kind {
        result,       // the daemon answered with a failure Result; code is its "Number"
        system,       // opening, reading or writing the socket failed; code is the errno
        protocol,     // the daemon sent a packet outside the protocol (length, version, type, payload)
        endOfStream,  // the daemon closed the connection
        unencodable,  // the request could not be written as a property list packet
    };

    // The Result's "Number": 1 "illegal command", 2 "unknown device", 3 "connection refused",
    // 6 "invalid version", any other failure "Unspecified error"; none (no "Number") is code 0 with no
    // description. REQUIRES: not 0 (success).
    static USBMuxError result(std::optional<std::int64_t> number);
    static USBMuxError system(const platform::NWError& error);
    static USBMuxError protocol(std::string reason);
    static USBMuxError endOfStream();
    static USBMuxError unencodable(std::string reason);

    Kind kind() const { return kind_; }
    std::int64_t code() const { return code_; }
    const std::optional<std::string>& description() const { return description_; }

    friend bool operator==(const USBMuxError&, const USBMuxError&) = default;

  private:
    USBMuxError(Kind kind, std::int64_t code, std::optional<std::string> description)
        : kind_(kind), code_(code), description_(std::move(description)) {}

    Kind kind_;
    std::int64_t code_;
    std::optional<std::string> description_;
};

}  // namespace quillcast
