#include "platform/SoftwareUpdate/UpdateSignatures.hpp"

#include <string>

#include "platform/Foundation/Base64.hpp"
#include "platform/SoftwareUpdate/SoftwareUpdateError.hpp"

namespace quillcast::platform::UpdateSignatures {
namespace {

using Code = SoftwareUpdateError::Code;

constexpr std::size_t signatureTextBytes = 88;  // Base64 of 64 bytes
constexpr std::size_t trailerBytes = feedTrailerPrefix.size() + signatureTextBytes + feedTrailerSuffix.size();

std::string_view text(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

ByteView verifiedFeed(ByteView feed, const Curve25519::Signing::PublicKey& key) {
    std::string_view whole = text(feed);
    if (whole.ends_with('\n')) whole.remove_suffix(1);
    if (whole.size() < trailerBytes) throw SoftwareUpdateError(Code::feedSignatureInvalid);
    const std::string_view trailer = whole.substr(whole.size() - trailerBytes);
    if (!trailer.starts_with(feedTrailerPrefix) || !trailer.ends_with(feedTrailerSuffix)) {
        throw SoftwareUpdateError(Code::feedSignatureInvalid);
    }
    const auto signature = Base64::decode(trailer.substr(feedTrailerPrefix.size(), signatureTextBytes));
    const ByteView signedPart = feed.first(whole.size() - trailerBytes);
    if (!signature || signature->size() != Curve25519::Signing::signatureByteCount ||
        !key.isValidSignature(*signature, signedPart)) {
        throw SoftwareUpdateError(Code::feedSignatureInvalid);
    }
    return signedPart;
}

Bytes signFeed(ByteView document, const Curve25519::Signing::PrivateKey& key) {
    const auto signature = key.signature(document);
    Bytes out(document.begin(), document.end());
    const std::string trailer =
        std::string(feedTrailerPrefix) + Base64::encode(signature) + std::string(feedTrailerSuffix) + "\n";
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

void verifyArchive(ByteView archive, const AppcastItem& item, const Curve25519::Signing::PublicKey& key) {
    if (archive.size() < item.contentLength) throw SoftwareUpdateError(Code::downloadIncomplete);
    if (archive.size() > item.contentLength) throw SoftwareUpdateError(Code::downloadTooLarge);
    const auto signature = item.edSignature ? Base64::decode(*item.edSignature) : std::nullopt;
    if (!signature || signature->size() != Curve25519::Signing::signatureByteCount ||
        !key.isValidSignature(*signature, archive)) {
        throw SoftwareUpdateError(Code::archiveSignatureInvalid);
    }
}

}  // namespace quillcast::platform::UpdateSignatures
