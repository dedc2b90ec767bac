/*
 * Turns the two build settings into the strings the accessors return, with the settings checked at
 * compile time. Each accessor builds its string in a function-local static on the first call,
 * which the language makes thread-safe, and returns a reference to that one object.
 */
#include "shared/ProductLinks.hpp"

#include <string_view>

namespace quillcast::ProductLinks {

namespace {

constexpr std::string_view websiteSetting = QUILLCAST_WEBSITE_URL;
constexpr std::string_view supportEmailSetting = QUILLCAST_SUPPORT_EMAIL;
constexpr std::string_view secureScheme = "https://";

static_assert(websiteSetting.starts_with(secureScheme), "QUILLCAST_WEBSITE_URL must be an https URL");
static_assert(websiteSetting.size() > secureScheme.size(), "QUILLCAST_WEBSITE_URL needs a host");
static_assert(!supportEmailSetting.empty(), "QUILLCAST_SUPPORT_EMAIL must be set");

// Adds a slash only when the URL lacks one, so "host" and "host/" both give "host/privacy".
std::string appendingPathComponent(std::string_view url, std::string_view component) {
    std::string out(url);
    if (!out.ends_with('/')) out += '/';
    out += component;
    return out;
}

}  // namespace

const std::string& websiteLabel() {
    static const std::string label = [] {
        // The assertion on the scheme makes this fixed-length cut correct; one trailing slash is
        // then dropped for display.
        std::string_view rest = websiteSetting.substr(secureScheme.size());
        if (rest.ends_with('/')) rest.remove_suffix(1);
        return std::string(rest);
    }();
    return label;
}

const std::string& website() {
    static const std::string url(websiteSetting);
    return url;
}

const std::string& privacyPolicy() {
    static const std::string url = appendingPathComponent(websiteSetting, "privacy");
    return url;
}

const std::string& supportEmail() {
    static const std::string address(supportEmailSetting);
    return address;
}

const std::string& supportMailURL() {
    static const std::string url = "mailto:" + std::string(supportEmailSetting);
    return url;
}

}  // namespace quillcast::ProductLinks
