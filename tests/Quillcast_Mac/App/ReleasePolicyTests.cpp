/*
 * Runs the update policy through tables that begin with an accepted configuration or release and
 * apply a small change per row. The baselines are built anew for each row, the row's function
 * edits them, and a helper turns the outcome into an optional error kind that can be compared.
 * Because the unchanged baselines pass, a refusal can be put down to the row's own edit. The
 * installed application is 1.4.0 build 119 and the offered one 1.4.0 build 120, so with equal
 * display versions the build number decides.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Quillcast_Mac/App/ReleasePolicy.hpp"
#include "Quillcast_Mac/App/UpdatePolicyError.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/SoftwareUpdate/UpdaterInfoKeys.hpp"
#include "tests/support/UpdateFeedSupport.hpp"

using namespace quillcast;
using platform::AppcastItem;
using platform::PropertyList;
namespace Keys = platform::UpdaterInfoKeys;

namespace {

const std::string zeroKey = platform::Base64::encode(Bytes(32, 0));

// The feed URL and the update flags aren't listed here: informationDictionary merges them in. That
// is why rows can erase or override entries that this list doesn't mention.
PropertyList::Dictionary secureInfo() {
    PropertyList::Dictionary info{
        {"CFBundleIdentifier", "com.quillcast.mac"},
        {"CFBundleShortVersionString", "1.4.0"},
        {"CFBundleVersion", "119"},
    };
    info[std::string(Keys::publicEDKey)] = quillcast::testing::releaseKeyBase64();
    return ReleasePolicy::informationDictionary(info);
}

// An empty result means that f returned normally. Other exception types aren't caught, so they
// fail the test instead of passing for a policy decision.
std::optional<UpdatePolicyError::Kind> policyErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const UpdatePolicyError& e) {
        return e.kind();
    }
    return std::nullopt;
}

TEST(ReleasePolicy, FeedAndInstallerLiveOnTheDownloadHost) {
    EXPECT_EQ(ReleasePolicy::feedURL(), "https://updates.quillcast.example/quillcast/macos/appcast.xml");
    EXPECT_EQ(ReleasePolicy::installerPath("2.0.1"), "/quillcast/macos/Quillcast-2.0.1.dmg");
}

// Anchors the table below: if the baseline itself were refused, every row there would match for
// the wrong reason.
TEST(ReleasePolicy, SecureConfigurationPasses) {
    EXPECT_EQ(policyErrorOf([] { ReleasePolicy::validateUpdateConfiguration(secureInfo()); }), std::nullopt);
}

TEST(ReleasePolicy, EveryConfigurationCheckCanFail) {
    struct Case {
        const char* name;
        std::function<void(PropertyList::Dictionary&)> change;
    };
    // The returned function keeps its own copy of the value, but the key is a view. Pass a literal
    // or one of the key constants; a temporary string would be gone before the row runs.
    const auto set = [](std::string_view key, PropertyList value) {
        return [key, value](PropertyList::Dictionary& info) { info[std::string(key)] = value; };
    };
    // Absence is a case of its own: a missing system profiling entry is refused, not read as
    // false.
    const auto erase = [](std::string_view key) {
        return [key](PropertyList::Dictionary& info) { info.erase(std::string(key)); };
    };
    // The kind of a value counts as much as its content. The integer 1 doesn't pass for true, a
    // real 0.0 is refused for the interval, and 32 raw bytes are refused where the key is expected
    // as Base64 text. The 31-byte key is valid Base64 and fails on its length.
    const Case cases[] = {
        {"other bundle", set("CFBundleIdentifier", "com.quillcast.mac.lab")},
        {"no bundle identifier", erase("CFBundleIdentifier")},
        {"other feed", set(Keys::feedURL, "https://updates.quillcast.example/quillcast/macos/beta.xml")},
        {"http feed", set(Keys::feedURL, "http://updates.quillcast.example/quillcast/macos/appcast.xml")},
        {"no feed", erase(Keys::feedURL)},
        {"zero key", set(Keys::publicEDKey, zeroKey)},
        {"31-byte key", set(Keys::publicEDKey, platform::Base64::encode(Bytes(31, 7)))},
        {"key not Base64", set(Keys::publicEDKey, "not a key")},
        {"key as data", set(Keys::publicEDKey, Bytes(32, 7))},
        {"unsigned feed allowed", set(Keys::requireSignedFeed, false)},
        {"signed feed as integer", set(Keys::requireSignedFeed, 1)},
        {"no verification before extraction", set(Keys::verifyBeforeExtraction, false)},
        {"failure interval one day", set(Keys::signedFeedFailureExpirationInterval, 86'400)},
        {"failure interval as real", set(Keys::signedFeedFailureExpirationInterval, 0.0)},
        {"automatic updates allowed", set(Keys::allowsAutomaticUpdates, true)},
        {"updates automatically", set(Keys::automaticallyUpdate, true)},
        {"system profiling", set(Keys::enableSystemProfiling, true)},
        {"no system profiling entry", erase(Keys::enableSystemProfiling)},
    };
    for (const auto& c : cases) {
        // Built inside the loop so that one row's edit can't carry over into the next.
        PropertyList::Dictionary info = secureInfo();
        c.change(info);
        EXPECT_EQ(policyErrorOf([&] { ReleasePolicy::validateUpdateConfiguration(info); }),
                  UpdatePolicyError::Kind::invalidConfiguration)
            << c.name;
    }
}

// A build without a key is a normal source build: it says so plainly, not that something is wrong.
TEST(ReleasePolicy, WithoutAKeyUpdatesAreNotAvailableInThisBuild) {
    PropertyList::Dictionary info = secureInfo();
    info.erase(std::string(Keys::publicEDKey));
    EXPECT_EQ(policyErrorOf([&] { ReleasePolicy::validateUpdateConfiguration(info); }),
              UpdatePolicyError::Kind::notInThisBuild);
    // Both things are wrong now, and the missing key still decides the answer. With a key present,
    // the same foreign identifier gives invalidConfiguration, as the table above shows, so the key
    // has to be looked at first.
    info["CFBundleIdentifier"] = "com.quillcast.mac.lab";  // whatever else the list says
    EXPECT_EQ(policyErrorOf([&] { ReleasePolicy::validateUpdateConfiguration(info); }),
              UpdatePolicyError::Kind::notInThisBuild);
}

// No key is committed, so the application as built from this tree offers no updates, and says why.
TEST(ReleasePolicy, DefaultBuildSaysUpdatesAreNotAvailableInThisBuild) {
    // Reads the entries from the source tree's own resources directory, so adding a key there
    // makes this case fail.
    const auto info = ReleasePolicy::informationDictionary(
        platform::BundleInfo::read(std::string(QUILLCAST_SOURCE_DIR) + "/resources").entries());
    // Caught by hand because the message is checked too, and policyErrorOf keeps nothing but the
    // kind.
    try {
        ReleasePolicy::validateUpdateConfiguration(info);
        FAIL() << "a build without a key passed";
    } catch (const UpdatePolicyError& e) {
        EXPECT_EQ(e.kind(), UpdatePolicyError::Kind::notInThisBuild);
        EXPECT_STREQ(e.what(), "Updates are not available in this build.");
    }
}

// The bundle's false survives the merge while the feed URL, which the bundle lacks, is filled in.
// An entry that weakens the configuration therefore stays visible to validation, which refuses it,
// and isn't silently replaced.
TEST(ReleasePolicy, PropertyListEntriesOutrankTheBuiltInOnes) {
    PropertyList::Dictionary bundle{{std::string(Keys::requireSignedFeed), false}};
    const auto info = ReleasePolicy::informationDictionary(bundle);
    EXPECT_EQ(info.at(std::string(Keys::requireSignedFeed)).boolean(), false);
    EXPECT_EQ(*info.at(std::string(Keys::feedURL)).string(), ReleasePolicy::feedURL());
}

// The fields have to agree with each other: the file name repeats the display version, and build
// 120 is one above the installed 119. The signature is 64 filler bytes, so the rows built on it
// exercise its length and presence, while the validation result is a separate field.
AppcastItem trustedItem() {
    AppcastItem item;
    item.versionString = "120";
    item.displayVersionString = "1.4.0";
    item.contentLength = 4096;
    item.fileURL = "https://updates.quillcast.example/quillcast/macos/Quillcast-1.4.0.dmg";
    item.edSignature = platform::Base64::encode(Bytes(64, 1));
    item.signingValidationStatus = AppcastItem::SigningValidationStatus::validated;
    return item;
}

TEST(ReleasePolicy, TrustedReleases) {
    struct Case {
        const char* name;
        // Takes both sides, so a row can alter the offered item, the installed application's
        // entries, or both.
        std::function<void(AppcastItem&, PropertyList::Dictionary&)> change;
        bool trusted;
    };
    using D = PropertyList::Dictionary;
    // Apart from the case of the host, the address has to match as written. Port 443 is the https
    // default, %2D decodes to a hyphen and the dot segment resolves to the same directory, yet all
    // three are refused.
    const auto url = [](const char* u) { return [u](AppcastItem& i, D&) { i.fileURL = u; }; };
    // Both ends are inclusive: 1 byte passes and 0 doesn't; 536,870,912 is 512 * 1024 * 1024 and
    // passes, and one byte more is refused.
    const auto length = [](std::uint64_t n) { return [n](AppcastItem& i, D&) { i.contentLength = n; }; };
    // An offered build has to be plain digits that fit in 64 bits, so "+120" fails although the
    // installed side may carry a sign. The twenty-digit value is refused and not wrapped to a
    // smaller number.
    const auto build = [](const char* b) { return [b](AppcastItem& i, D&) { i.versionString = b; }; };
    // One byte short and one byte over are both refused, which pins the length to exactly 64.
    const auto signatureBytes = [](std::size_t n) {
        return [n](AppcastItem& i, D&) { i.edSignature = platform::Base64::encode(Bytes(n, 1)); };
    };
    // Versions compare by numeric component: an installed 1.10.0 is newer than 1.4.0, although it
    // sorts lower as text. The offered version is read strictly and the installed one leniently,
    // so "v1.4.0" is refused on the item while an installed "v1.3.0V" counts as 1.3.0.
    const Case cases[] = {
        {"1.4.0 build 120 over 1.4.0 build 119", [](AppcastItem&, D&) {}, true},
        {"installed build 120", [](AppcastItem&, D& d) { d["CFBundleVersion"] = "120"; }, false},
        {"display 1.3.9",
         [](AppcastItem& i, D&) {
             // The URL changes along with the version. With the old file name left in place, the
             // row could be refused for the mismatch and say nothing about the lower version.
             i.displayVersionString = "1.3.9";
             i.fileURL = "https://updates.quillcast.example/quillcast/macos/Quillcast-1.3.9.dmg";
         },
         false},
        {"display v1.4.0",
         [](AppcastItem& i, D&) {
             i.displayVersionString = "v1.4.0";
             i.fileURL = "https://updates.quillcast.example/quillcast/macos/Quillcast-v1.4.0.dmg";
         },
         false},
        {"display 1.4",
         [](AppcastItem& i, D&) {
             // Two components aren't padded to 1.4.0, even though the file name agrees with them.
             i.displayVersionString = "1.4";
             i.fileURL = "https://updates.quillcast.example/quillcast/macos/Quillcast-1.4.dmg";
         },
         false},
        {"installed v1.3.0V trims", [](AppcastItem&, D& d) { d["CFBundleShortVersionString"] = "v1.3.0V"; },
         true},
        {"installed 1.10.0 is newer", [](AppcastItem&, D& d) { d["CFBundleShortVersionString"] = "1.10.0"; },
         false},
        {"no installed version", [](AppcastItem&, D& d) { d.erase("CFBundleShortVersionString"); }, false},
        {"build 12a", build("12a"), false},
        {"build +120", build("+120"), false},
        {"empty build", build(""), false},
        {"build above 64 bits", build("99999999999999999999"), false},
        {"installed build +119", [](AppcastItem&, D& d) { d["CFBundleVersion"] = "+119"; }, true},
        // A signed installed build compares as unsigned: -1 is the largest, so nothing is newer.
        {"installed build -1", [](AppcastItem&, D& d) { d["CFBundleVersion"] = "-1"; }, false},
        {"no installed build", [](AppcastItem&, D& d) { d.erase("CFBundleVersion"); }, false},
        {"length 0", length(0), false},
        {"length 1", length(1), true},
        {"length 512 MiB", length(536'870'912), true},
        {"length 512 MiB + 1", length(536'870'913), false},
        {"not validated",
         [](AppcastItem& i, D&) {
             i.signingValidationStatus = AppcastItem::SigningValidationStatus::unknown;
         },
         false},
        {"other os", [](AppcastItem& i, D&) { i.osString = "windows"; }, false},
        {"delta", [](AppcastItem& i, D&) { i.isDeltaUpdate = true; }, false},
        {"package installation", [](AppcastItem& i, D&) { i.installationType = "package"; }, false},
        {"signature 63 bytes", signatureBytes(63), false},
        {"signature 65 bytes", signatureBytes(65), false},
        {"no signature", [](AppcastItem& i, D&) { i.edSignature.reset(); }, false},
        {"no download URL", [](AppcastItem& i, D&) { i.fileURL.reset(); }, false},
        {"port 443", url("https://updates.quillcast.example:443/quillcast/macos/Quillcast-1.4.0.dmg"), false},
        {"query", url("https://updates.quillcast.example/quillcast/macos/Quillcast-1.4.0.dmg?x=1"), false},
        {"fragment", url("https://updates.quillcast.example/quillcast/macos/Quillcast-1.4.0.dmg#a"), false},
        {"user", url("https://me@updates.quillcast.example/quillcast/macos/Quillcast-1.4.0.dmg"), false},
        {".zip", url("https://updates.quillcast.example/quillcast/macos/Quillcast-1.4.0.zip"), false},
        {"http", url("http://updates.quillcast.example/quillcast/macos/Quillcast-1.4.0.dmg"), false},
        {"other host", url("https://quillcast.example/quillcast/macos/Quillcast-1.4.0.dmg"), false},
        {"host in upper case", url("https://UPDATES.quillcast.example/quillcast/macos/Quillcast-1.4.0.dmg"),
         true},
        {"encoded path", url("https://updates.quillcast.example/quillcast/macos/Quillcast%2D1.4.0.dmg"),
         false},
        {"dot segment", url("https://updates.quillcast.example/quillcast/macos/../macos/Quillcast-1.4.0.dmg"),
         false},
    };
    for (const auto& c : cases) {
        AppcastItem item = trustedItem();
        PropertyList::Dictionary installed = secureInfo();
        c.change(item, installed);
        const auto error = policyErrorOf([&] { ReleasePolicy::checkTrustedRelease(item, installed); });
        // Every refusal has the same kind whatever caused it, so the row's name is what tells a
        // failing case apart.
        EXPECT_EQ(error, c.trusted ? std::nullopt : std::optional(UpdatePolicyError::Kind::untrustedRelease))
            << c.name;
    }
}

// Accepts an optional sign followed by digits up to the end of the text. The largest 64-bit value
// parses, and one more gives no value instead of overflowing. A lone sign, surrounding spaces,
// hexadecimal and fractions are refused.
TEST(ReleasePolicy, DecimalIntegers) {
    EXPECT_EQ(ReleasePolicy::parseDecimalInteger("+120"), 120);
    EXPECT_EQ(ReleasePolicy::parseDecimalInteger("-7"), -7);
    EXPECT_EQ(ReleasePolicy::parseDecimalInteger("9223372036854775807"), INT64_MAX);
    for (const char* bad : {"", "+", "-", "12a", " 1", "1 ", "9223372036854775808", "0x10", "1.0"}) {
        EXPECT_EQ(ReleasePolicy::parseDecimalInteger(bad), std::nullopt) << bad;
    }
}

}  // namespace
