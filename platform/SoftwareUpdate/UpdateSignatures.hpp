// Ed25519 checks of what the updater downloads: the feed's exact bytes and each archive, against the
// public key of the information property list. Nothing downloaded is read further before it passes.
// Thread-safe.
//
// A signed feed is the feed document followed by one trailer line that signs every byte before it:
//
//   <feed bytes ...>
//   <!-- qc-ed25519:BASE64 -->        88 characters of Base64 for the 64-byte signature, then an
//                                     optional "\n"; nothing else may follow
#pragma once

#include <string_view>

#include "platform/Crypto/Curve25519Signing.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/SoftwareUpdate/AppcastItem.hpp"

namespace quillcast::platform::UpdateSignatures {

inline constexpr std::string_view feedTrailerPrefix = "<!-- qc-ed25519:";
inline constexpr std::string_view feedTrailerSuffix = " -->";

// The signed part of `feed` (a view into it). Throws SoftwareUpdateError feedSignatureInvalid when the
// trailer is missing or malformed, or its signature does not verify.
ByteView verifiedFeed(ByteView feed, const Curve25519::Signing::PublicKey& key);

// The feed with its trailer, as the release tooling writes it.
Bytes signFeed(ByteView document, const Curve25519::Signing::PrivateKey& key);

// Throws SoftwareUpdateError downloadIncomplete or downloadTooLarge when `archive` is not exactly the
// item's declared length, and archiveSignatureInvalid when the item has no Base64 64-byte signature or
// it does not verify over the archive's bytes.
void verifyArchive(ByteView archive, const AppcastItem& item, const Curve25519::Signing::PublicKey& key);

}  // namespace quillcast::platform::UpdateSignatures
