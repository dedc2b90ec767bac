/*
 * Builds an HTTP response only from parts that pass its checks, and looks up header values by
 * name.
 */
#include "platform/Foundation/URLResponse.hpp"

#include <algorithm>
#include <string_view>

#include "platform/Foundation/ASCII.hpp"

namespace quillcast::platform {

namespace {

bool isTokenCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isHeaderName(std::string_view name) {
    // all_of is true for an empty range, so the empty name needs its own test.
    return !name.empty() && std::all_of(name.begin(), name.end(), isTokenCharacter);
}

bool isHeaderValue(std::string_view value) {
    // The explicit length 3 keeps the NUL in the set; without it the view would end before the NUL
    // and match only CR and LF.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

std::optional<HTTPURLResponse> HTTPURLResponse::make(URL url, int statusCode, std::string httpVersion,
                                                     HeaderFields headerFields) {
    if (statusCode < 100 || statusCode > 599 || httpVersion.empty()) return std::nullopt;
    for (const auto& [name, value] : headerFields) {
        if (!isHeaderName(name) || !isHeaderValue(value)) return std::nullopt;
    }
    return HTTPURLResponse{std::move(url), statusCode, std::move(httpVersion), std::move(headerFields)};
}

std::optional<std::string> HTTPURLResponse::value(std::string_view headerName) const {
    // Fields are searched in the order given, so with "A: 1" before "a: 2" a lookup of "a" gives
    // "1".
    for (const auto& [name, value] : headerFields) {
        if (equalsIgnoringASCIICase(name, headerName)) return value;
    }
    return std::nullopt;
}

}  // namespace quillcast::platform
