#include "platform/SoftwareUpdate/URLComponents.hpp"

#include "platform/Foundation/ASCII.hpp"
#include "platform/Foundation/URL.hpp"

namespace quillcast::platform {

std::optional<URLComponents> URLComponents::parse(std::string_view text) {
    if (!URL::parse(text)) return std::nullopt;
    const std::size_t colon = text.find(':');
    URLComponents out;
    out.scheme = asciiLowercased(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);

    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        out.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        out.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    out.percentEncodedPath = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));

    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        const std::size_t split = userInfo.find(':');
        out.user = std::string(userInfo.substr(0, split));
        if (split != std::string_view::npos) out.password = std::string(userInfo.substr(split + 1));
        authority.remove_prefix(at + 1);
    }
    const std::size_t bracket = authority.rfind(']');
    const std::size_t portColon = authority.rfind(':');
    if (portColon != std::string_view::npos && (bracket == std::string_view::npos || portColon > bracket)) {
        out.port = std::string(authority.substr(portColon + 1));
        authority = authority.substr(0, portColon);
    }
    out.host = asciiLowercased(authority);
    return out;
}

bool URLComponents::isSecureOn(std::string_view expectedHost) const {
    return scheme == "https" && !host.empty() && host == asciiLowercased(expectedHost) && !port && !user &&
           !password && !fragment;
}

}  // namespace quillcast::platform
