// Builders for update feeds in tests: release entries, whole feed documents, and feeds signed with a
// test key (the RFC 8032 TEST 1 seed unless told otherwise).
#pragma once

#include <string>
#include <vector>

#include "platform/Crypto/Curve25519Signing.hpp"
#include "platform/Foundation/Base64.hpp"
#include "platform/SoftwareUpdate/UpdateSignatures.hpp"
#include "tests/platform/Crypto/CryptoTestSupport.hpp"

namespace quillcast::testing {

// The seed is 32 bytes, so 64 hex digits; a malformed literal is reported as a test failure by
// hex().
inline platform::Curve25519::Signing::PrivateKey releaseKey(const char* seedHex = rfc8032::test1Seed) {
    return platform::Curve25519::Signing::PrivateKey(hex(seedHex));
}

// The public half of the same seed's key: 32 raw bytes become 44 base64 characters.
inline std::string releaseKeyBase64(const char* seedHex = rfc8032::test1Seed) {
    return platform::Base64::encode(releaseKey(seedHex).publicKey().rawRepresentation());
}

// Verifies only against releaseKeyBase64 of the same seed; pass another seed to get a well-formed
// signature from the wrong key.
inline std::string signatureBase64(ByteView archive, const char* seedHex = rfc8032::test1Seed) {
    return platform::Base64::encode(releaseKey(seedHex).signature(archive));
}

// Numbers are kept as text, so a test can also supply a version or length that is not a number.
struct FeedEntry {
    std::string version = "120";
    std::string shortVersion = "1.4.0";
    std::string url = "https://updates.quillcast.example/quillcast/macos/Quillcast-1.4.0.dmg";
    std::string length = "4";
    std::string signature;       // the enclosure's qc:edSignature; omitted when empty
    std::string extra;           // more elements inside <item>
    std::string enclosureExtra;  // more attributes on <enclosure>
};

// Fields are pasted in without escaping, so special XML characters must arrive already escaped.
inline std::string itemXML(const FeedEntry& e) {
    std::string xml = "<item><title>Quillcast " + e.shortVersion + "</title><qc:version>" + e.version +
                      "</qc:version><qc:shortVersionString>" + e.shortVersion + "</qc:shortVersionString>" +
                      e.extra + "<enclosure url=\"" + e.url + "\" length=\"" + e.length +
                      "\" type=\"application/octet-stream\"";
    if (!e.signature.empty()) xml += " qc:edSignature=\"" + e.signature + "\"";
    // enclosureExtra directly follows a closing quote, so it needs its own leading space.
    return xml + e.enclosureExtra + "/></item>";
}

// Items keep the order of entries; an empty list gives a channel with only its title.
inline std::string feedXML(const std::vector<FeedEntry>& entries) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
        "xmlns:qc=\"https://quillcast.example/xml/update-1\"><channel><title>Quillcast</title>";
    for (const auto& e : entries) xml += itemXML(e);
    return xml + "</channel></rss>\n";
}

// Signs the feed text only; an entry's archive signature must be set beforehand. The temporary
// text outlives the signFeed call that views it.
inline Bytes signedFeed(const std::vector<FeedEntry>& entries, const char* seedHex = rfc8032::test1Seed) {
    return platform::UpdateSignatures::signFeed(viewOf(feedXML(entries)), releaseKey(seedHex));
}

}  // namespace quillcast::testing
