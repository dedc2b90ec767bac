/*
 * Keeps the handlers of custom schemes in a map keyed by the lower-cased scheme. Registration and
 * lookup fold case the same way, so "App" and "app" name one entry.
 */
#include "platform/WebKit/WKWebViewConfiguration.hpp"

#include <algorithm>
#include <array>

#include "platform/Foundation/ASCII.hpp"
#include "platform/Precondition.hpp"

namespace quillcast::platform {

bool WKWebViewConfiguration::isBuiltInScheme(std::string_view scheme) {
    static constexpr std::array<std::string_view, 9> builtIn = {"http", "https", "file", "about",     "data",
                                                                "blob", "ws",    "wss",  "javascript"};
    const std::string lower = asciiLowercased(scheme);
    // Compares whole names after folding: "HTTPS" becomes "https" and is found, while "httpsx" is
    // not.
    return std::find(builtIn.begin(), builtIn.end(), lower) != builtIn.end();
}

void WKWebViewConfiguration::setURLSchemeHandler(std::shared_ptr<WKURLSchemeHandler> handler,
                                                 std::string_view scheme) {
    QC_PRECONDITION(handler != nullptr, "setting no URL scheme handler");
    // An empty scheme is refused here too, under the same message as a built-in one.
    QC_PRECONDITION(!scheme.empty() && !isBuiltInScheme(scheme), "the web view handles this scheme itself");
    const std::string key = asciiLowercased(scheme);
    // Tested on the folded key, so once "app" is set, "APP" counts as a duplicate.
    QC_PRECONDITION(!schemeHandlers_.contains(key), "this scheme already has a handler");
    schemeHandlers_.emplace(key, std::move(handler));
}

std::shared_ptr<WKURLSchemeHandler> WKWebViewConfiguration::urlSchemeHandler(std::string_view scheme) const {
    auto found = schemeHandlers_.find(asciiLowercased(scheme));
    // Null when nothing is registered, which includes the built-in schemes, as registration
    // refuses them.
    return found == schemeHandlers_.end() ? nullptr : found->second;
}

std::vector<std::string> WKWebViewConfiguration::urlSchemes() const {
    std::vector<std::string> schemes;
    // The keys were folded when stored, so they come out lower-cased and sorted.
    for (const auto& [scheme, handler] : schemeHandlers_) schemes.push_back(scheme);
    return schemes;
}

}  // namespace quillcast::platform
