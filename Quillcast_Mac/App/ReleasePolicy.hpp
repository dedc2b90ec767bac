// The application's update policy: where updates come from, what a secure update configuration in the
// information property list looks like, and which found releases may be installed. Pure functions;
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/PropertyList.hpp"
#include "platform/SoftwareUpdate/AppcastItem.hpp"

namespace quillcast::platform {
class BundleInfo;
}

namespace quillcast::ReleasePolicy {

inline constexpr std::string_view bundleIdentifier = "com.quillcast.mac";
inline constexpr std::string_view feedPath = "/quillcast/macos/appcast.xml";
inline constexpr std::uint64_t maxContentLength = 536'870'912;  // 512 MiB

// The download host, a build setting (a reserved placeholder by default).
std::string_view downloadHost();
// "https://" + host + feedPath, built once per process.
const std::string& feedURL();
// "/quillcast/macos/Quillcast-" + displayVersion + ".dmg".
std::string installerPath(std::string_view displayVersion);

// The bundle's information dictionary with the update settings of the build filled in where the
// property list has none: the feed URL, the public key (when the build has one) and the secure
// framework switches. Entries the property list holds are kept as they are.
platform::PropertyList::Dictionary informationDictionary(const platform::PropertyList::Dictionary& bundle);

// Throws UpdatePolicyError notInThisBuild when `info` has no public key entry at all (a build made
// without one), else invalidConfiguration unless it names this application, this feed, a usable
// public key and every secure framework switch (see the .cpp for the checks, in order).
void validateUpdateConfiguration(const platform::PropertyList::Dictionary& info);

// Throws UpdatePolicyError untrustedRelease unless `item` is a verified, full, newer macOS application
// release of a plain x.y.z version, of a sane size, signed, and downloaded from its installer path on
// the download host. `installed` is the running bundle's information dictionary.
void checkTrustedRelease(const platform::AppcastItem& item,
                         const platform::PropertyList::Dictionary& installed);

// An optional "+" or "-", then one or more ASCII digits, in the signed 64-bit range.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

}  // namespace quillcast::ReleasePolicy
