// The update feed on arbitrary bytes: the signature trailer check, then the feed parser on the same
// bytes (as if they had verified), then the release policy on every item. Only the typed errors may
// come out; every parsed item keeps within the parser's limits.
#include <cstdint>
#include <cstdlib>

#include "Quillcast_Mac/App/ReleasePolicy.hpp"
#include "Quillcast_Mac/App/UpdatePolicyError.hpp"
#include "platform/SoftwareUpdate/Appcast.hpp"
#include "platform/SoftwareUpdate/SoftwareUpdateError.hpp"
#include "platform/SoftwareUpdate/URLComponents.hpp"
#include "platform/SoftwareUpdate/UpdateSignatures.hpp"

using namespace quillcast;
using namespace quillcast::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const ByteView bytes(data, size);
    static const Curve25519::Signing::PublicKey key(Bytes(32, 0x42));
    try {
        UpdateSignatures::verifiedFeed(bytes, key);
        std::abort();  // nothing signed by this key can be found by chance
    } catch (const SoftwareUpdateError& e) {
        if (e.code() != SoftwareUpdateError::Code::feedSignatureInvalid) std::abort();
    }

    Appcast feed;
    try {
        feed = Appcast::parse(bytes);
    } catch (const SoftwareUpdateError& e) {
        if (e.code() != SoftwareUpdateError::Code::feedMalformed) std::abort();
        return 0;
    }
    if (feed.items.size() > Appcast::maxItems) std::abort();
    static const PropertyList::Dictionary installed{{"CFBundleShortVersionString", "1.0.0"},
                                                    {"CFBundleVersion", "1"}};
    for (AppcastItem& item : feed.items) {
        if (item.versionString.empty() || item.displayVersionString.empty() || !item.fileURL) std::abort();
        if (item.versionString.size() > Appcast::maxFieldBytes ||
            item.fileURL->size() > Appcast::maxFieldBytes) {
            std::abort();
        }
        URLComponents::parse(*item.fileURL);
        item.signingValidationStatus = AppcastItem::SigningValidationStatus::validated;
        try {
            ReleasePolicy::checkTrustedRelease(item, installed);
        } catch (const UpdatePolicyError&) {
        }
    }
    return 0;
}
