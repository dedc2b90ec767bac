// The information-property-list keys the update framework reads. The framework always insists on a
// signed feed and verified archives; the matching keys exist so a bundle states it, and the
// application's release policy checks that it does.
#pragma once

#include <string_view>

namespace quillcast::platform::UpdaterInfoKeys {

inline constexpr std::string_view feedURL = "QCUpdateFeedURL";
// Base64 of the 32-byte Ed25519 public key that signs the feed and every archive.
inline constexpr std::string_view publicEDKey = "QCUpdatePublicEDKey";
inline constexpr std::string_view requireSignedFeed = "QCUpdateRequireSignedFeed";
inline constexpr std::string_view verifyBeforeExtraction = "QCUpdateVerifyBeforeExtraction";
inline constexpr std::string_view signedFeedFailureExpirationInterval =
    "QCUpdateSignedFeedFailureExpirationInterval";
inline constexpr std::string_view allowsAutomaticUpdates = "QCUpdateAllowsAutomaticUpdates";
inline constexpr std::string_view automaticallyUpdate = "QCUpdateAutomaticallyUpdate";
inline constexpr std::string_view enableSystemProfiling = "QCUpdateEnableSystemProfiling";
// Seconds between scheduled checks (integer); one day when absent, never less than an hour.
inline constexpr std::string_view scheduledCheckInterval = "QCUpdateScheduledCheckInterval";

}  // namespace quillcast::platform::UpdaterInfoKeys
