#include "Quillcast_Mac/App/ReleasePolicy.hpp"

#include <algorithm>

#include "Quillcast_Mac/App/UpdatePolicyError.hpp"
#include "platform/Foundation/Base64.hpp"
#include "platform/Foundation/IntegerParsing.hpp"
#include "platform/Foundation/Regex.hpp"
#include "platform/SoftwareUpdate/URLComponents.hpp"
#include "platform/SoftwareUpdate/UpdaterInfoKeys.hpp"
#include "shared/NumericVersion.hpp"

#ifndef QUILLCAST_UPDATE_HOST
#define QUILLCAST_UPDATE_HOST "updates.quillcast.example"
#endif
#ifndef QUILLCAST_UPDATE_PUBLIC_KEY
#define QUILLCAST_UPDATE_PUBLIC_KEY ""
#endif

namespace quillcast::ReleasePolicy {
namespace {

using platform::AppcastItem;
using platform::PropertyList;
namespace Keys = platform::UpdaterInfoKeys;

const PropertyList* entry(const PropertyList::Dictionary& info, std::string_view key) {
    const auto found = info.find(key);
    return found == info.end() ? nullptr : &found->second;
}

bool stringEquals(const PropertyList::Dictionary& info, std::string_view key, std::string_view expected) {
    const PropertyList* value = entry(info, key);
    return value && value->string() && *value->string() == expected;
}

bool booleanEquals(const PropertyList::Dictionary& info, std::string_view key, bool expected) {
    const PropertyList* value = entry(info, key);
    return value && value->boolean() == expected;
}

bool isUsablePublicKey(const PropertyList::Dictionary& info) {
    const PropertyList* value = entry(info, Keys::publicEDKey);
    if (!value || !value->string()) return false;
    const auto key = platform::Base64::decode(*value->string());
    return key && key->size() == 32 &&
           std::any_of(key->begin(), key->end(), [](std::uint8_t b) { return b != 0; });
}

std::string_view trimmedV(std::string_view text) {
    while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == 'v' || text.back() == 'V')) text.remove_suffix(1);
    return text;
}

std::string infoString(const PropertyList::Dictionary& info, std::string_view key) {
    const PropertyList* value = entry(info, key);
    return value && value->string() ? *value->string() : "?";
}

bool isVersionTriple(std::string_view text) {
    static const platform::Regex triple("[0-9]+\\.[0-9]+\\.[0-9]+");
    return triple.matchesWhole(text);
}

bool isNewerVersion(const AppcastItem& item, const PropertyList::Dictionary& installed) {
    const auto candidate = NumericVersion::parse(trimmedV(item.displayVersionString));
    const auto current = NumericVersion::parse(trimmedV(infoString(installed, "CFBundleShortVersionString")));
    return candidate && current && !(*candidate < *current);
}

// Builds compare as unsigned 64-bit values, so an installed build written with a minus sign reads as a
// huge number and nothing is ever newer: such a bundle fails closed.
bool isNewerBuild(const AppcastItem& item, const PropertyList::Dictionary& installed) {
    const std::string_view build = item.versionString;
    if (build.empty() || build.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const auto candidate = platform::parseInteger<std::int64_t>(build);
    const auto current = parseDecimalInteger(infoString(installed, "CFBundleVersion"));
    return candidate && current &&
           static_cast<std::uint64_t>(*current) < static_cast<std::uint64_t>(*candidate);
}

bool hasArchiveSignature(const AppcastItem& item) {
    const auto signature = item.edSignature ? platform::Base64::decode(*item.edSignature) : std::nullopt;
    return signature && signature->size() == 64;
}

bool isInstallerURL(const AppcastItem& item) {
    if (!item.fileURL) return false;
    const auto url = platform::URLComponents::parse(*item.fileURL);
    return url && url->isSecureOn(downloadHost()) && !url->query &&
           url->percentEncodedPath == installerPath(item.displayVersionString);
}

}  // namespace

std::string_view downloadHost() {
    return QUILLCAST_UPDATE_HOST;
}

const std::string& feedURL() {
    static const std::string url = "https://" + std::string(downloadHost()) + std::string(feedPath);
    return url;
}

std::string installerPath(std::string_view displayVersion) {
    return "/quillcast/macos/Quillcast-" + std::string(displayVersion) + ".dmg";
}

PropertyList::Dictionary informationDictionary(const PropertyList::Dictionary& bundle) {
    PropertyList::Dictionary info = bundle;
    const auto fill = [&info](std::string_view key, PropertyList value) {
        info.try_emplace(std::string(key), std::move(value));
    };
    fill(Keys::feedURL, feedURL());
    if (!std::string_view(QUILLCAST_UPDATE_PUBLIC_KEY).empty())
        fill(Keys::publicEDKey, QUILLCAST_UPDATE_PUBLIC_KEY);
    fill(Keys::requireSignedFeed, true);
    fill(Keys::verifyBeforeExtraction, true);
    fill(Keys::signedFeedFailureExpirationInterval, 0);
    fill(Keys::allowsAutomaticUpdates, false);
    fill(Keys::automaticallyUpdate, false);
    fill(Keys::enableSystemProfiling, false);
    return info;
}

void validateUpdateConfiguration(const PropertyList::Dictionary& info) {
    // No key at all is a build made without one, not a broken configuration.
    if (!entry(info, Keys::publicEDKey)) throw UpdatePolicyError(UpdatePolicyError::Kind::notInThisBuild);
    const PropertyList* interval = entry(info, Keys::signedFeedFailureExpirationInterval);
    const bool secure = stringEquals(info, "CFBundleIdentifier", bundleIdentifier) &&
                        stringEquals(info, Keys::feedURL, feedURL()) && isUsablePublicKey(info) &&
                        booleanEquals(info, Keys::requireSignedFeed, true) &&
                        booleanEquals(info, Keys::verifyBeforeExtraction, true) && interval &&
                        interval->integer() == 0 &&
                        booleanEquals(info, Keys::allowsAutomaticUpdates, false) &&
                        booleanEquals(info, Keys::automaticallyUpdate, false) &&
                        booleanEquals(info, Keys::enableSystemProfiling, false);
    if (!secure) throw UpdatePolicyError(UpdatePolicyError::Kind::invalidConfiguration);
}

void checkTrustedRelease(const AppcastItem& item, const PropertyList::Dictionary& installed) {
    const bool trusted = item.signingValidationStatus == AppcastItem::SigningValidationStatus::validated &&
                         item.isMacOsUpdate() && !item.isDeltaUpdate &&
                         isVersionTriple(item.displayVersionString) && isNewerVersion(item, installed) &&
                         isNewerBuild(item, installed) && item.contentLength >= 1 &&
                         item.contentLength <= maxContentLength && item.installationType == "application" &&
                         hasArchiveSignature(item) && isInstallerURL(item);
    if (!trusted) throw UpdatePolicyError(UpdatePolicyError::Kind::untrustedRelease);
}

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
    return platform::parseInteger<std::int64_t>(text, 10);
}

}  // namespace quillcast::ReleasePolicy
