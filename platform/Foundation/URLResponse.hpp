// URL requests and the responses a URL loader hands back: a plain response (MIME type, expected
// length, text encoding) and an HTTP response (status, version, header fields in the order given).
// Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Foundation/URL.hpp"

namespace quillcast::platform {

struct URLRequest {
    // Absent when the request carries no URL the platform could parse.
    std::optional<URL> url;

    friend bool operator==(const URLRequest&, const URLRequest&) = default;
};

struct URLResponse {
    URL url;
    std::optional<std::string> mimeType;
    // -1 when unknown.
    std::int64_t expectedContentLength = -1;
    std::optional<std::string> textEncodingName;

    friend bool operator==(const URLResponse&, const URLResponse&) = default;
};

struct HTTPURLResponse {
    using HeaderFields = std::vector<std::pair<std::string, std::string>>;

    URL url;
    int statusCode = 200;
    std::string httpVersion;
    HeaderFields headerFields;

    // The platform's constructor, which can refuse: nothing for a status outside 100 to 599, an
    // empty version, a header name that is not an HTTP token or a header value holding CR, LF or NUL.
    static std::optional<HTTPURLResponse> make(URL url, int statusCode, std::string httpVersion,
                                               HeaderFields headerFields);

    // The value of the first field with this name, compared without regard to ASCII case.
    std::optional<std::string> value(std::string_view headerName) const;

    friend bool operator==(const HTTPURLResponse&, const HTTPURLResponse&) = default;
};

// What a loader receives: an HTTP response, or a plain one.
using AnyURLResponse = std::variant<HTTPURLResponse, URLResponse>;

}  // namespace quillcast::platform
