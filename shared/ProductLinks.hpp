// The product's web and support links shown by the settings page and the menus. The web site and the
// support address are settings of the build (QUILLCAST_WEBSITE_URL, QUILLCAST_SUPPORT_EMAIL); the rest
// derive from them, once, on first use. Safe from any thread.
#pragma once

#include <string>

namespace quillcast::ProductLinks {

// The web site without its scheme (host and path), for display: "quillcast.example".
const std::string& websiteLabel();
// The web site, an https URL.
const std::string& website();
// The web site with the path component "privacy" appended.
const std::string& privacyPolicy();
const std::string& supportEmail();
// "mailto:" followed by the support address.
const std::string& supportMailURL();

}  // namespace quillcast::ProductLinks
