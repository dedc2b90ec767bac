// The links the settings page's link actions open and the app's version texts, which the snapshot,
// the diagnostics text and the update policy show or compare. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "Quillcast_Mac/App/LocalizedStrings.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/Foundation/URL.hpp"

namespace quillcast {

// A mail message to the support address with the subject "Quillcast Support" (translated when the table
// has it), percent-encoded; the plain support mail link should that not make a URL.
platform::URL supportMailURL(const LocalizedStrings& strings = LocalizedStrings::main());

// The release notes page: the build setting QUILLCAST_RELEASES_URL, a valid absolute https URL (checked
// when the app is compiled), made once.
const platform::URL& releasesPageURL();

// "CFBundleShortVersionString" and "CFBundleVersion" of the information property list; "?" when missing
// or not a string.
std::string appVersionString(const platform::BundleInfo& info = platform::BundleInfo::main());
std::string appBuildString(const platform::BundleInfo& info = platform::BundleInfo::main());

// The localized "Version %@ (%@)" line with the version and the build.
std::string appVersionDisplayText(const platform::BundleInfo& info = platform::BundleInfo::main(),
                                  const LocalizedStrings& strings = LocalizedStrings::main());

// `format` with each "%@" replaced by the next argument in turn, "%1$@" and "%2$@" by the first and the
// second, and "%%" by "%". The arguments are inserted as they are and never read as a format; any other
// "%" sequence, and a placeholder without an argument, stays as written.
std::string substituteArguments(std::string_view format, std::string_view first, std::string_view second);

}  // namespace quillcast
