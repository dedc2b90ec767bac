// One release offered by the update feed, as the framework hands it to its delegate. Plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillcast::platform {

struct AppcastItem {
    // Whether the feed the item came from verified against the configured public key. The framework
    // hands out only items of verified feeds; the value is there so the delegate can insist on it.
    enum class SigningValidationStatus { unknown = 0, validated = 1, failed = 2 };

    std::string versionString;         // the build number, as the feed writes it
    std::string displayVersionString;  // "1.4.0"
    std::string osString = "macos";
    std::string installationType = "application";
    bool isDeltaUpdate = false;
    std::uint64_t contentLength = 0;         // the enclosure's declared length in bytes
    std::optional<std::string> fileURL;      // the enclosure's URL, as written
    std::optional<std::string> edSignature;  // the enclosure's Base64 Ed25519 signature, as written
    SigningValidationStatus signingValidationStatus = SigningValidationStatus::unknown;

    bool isMacOsUpdate() const { return osString == "macos"; }
    friend bool operator==(const AppcastItem&, const AppcastItem&) = default;
};

}  // namespace quillcast::platform
