// The parts of an absolute hierarchical URL ("scheme://user:password@host:port/path?query#fragment") as
// the update framework checks them: each part as written, the path still percent-encoded. Plain value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillcast::platform {

struct URLComponents {
    std::string scheme;  // lower-cased
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string host;                 // lower-cased; IPv6 literals keep their brackets
    std::optional<std::string> port;  // the digits as written, also ":" alone as ""
    std::string percentEncodedPath;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Nothing unless the text is an absolute URL (see URL::parse) with an authority ("//").
    static std::optional<URLComponents> parse(std::string_view text);

    // True for "https" with a host equal to `host`, and no port, user, password or fragment.
    bool isSecureOn(std::string_view host) const;
};

}  // namespace quillcast::platform
