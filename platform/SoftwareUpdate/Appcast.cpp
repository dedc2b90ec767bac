// The feed document:
//
//   <rss version="2.0" xmlns:qc="https://quillcast.example/xml/update-1">
//     <channel>
//       <item>                                            0 to maxItems
//         <qc:version>120</qc:version>                    required: the build number
//         <qc:shortVersionString>1.4.0</qc:shortVersionString>  required: the display version
//         <qc:os>macos</qc:os>                            optional, "macos" when absent
//         <qc:installationType>application</qc:installationType>  optional, "application" when absent
//         <enclosure url="https://..." length="1234"      required; length: decimal digits, 64-bit
//                    qc:edSignature="BASE64"              optional here; the release policy insists
//                    qc:deltaFrom="119"/>                 present only on delta updates
//       </item>
//     </channel>
//   </rss>
//
// Elements and attributes are matched by their qualified names; others are ignored. Text values are
// taken as written, without trimming.
#include "platform/SoftwareUpdate/Appcast.hpp"

#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "platform/Foundation/IntegerParsing.hpp"
#include "platform/SoftwareUpdate/SoftwareUpdateError.hpp"

namespace quillcast::platform {
namespace {

[[noreturn]] void malformed(const std::string& reason) {
    throw SoftwareUpdateError(
        SoftwareUpdateError::Code::feedMalformed,
        std::string(SoftwareUpdateError::standardDescription(SoftwareUpdateError::Code::feedMalformed)) +
            " (" + reason + ")");
}

std::string checkedField(std::string_view value, const char* name, bool required) {
    if (required && value.empty()) malformed(std::string("missing ") + name);
    if (value.size() > Appcast::maxFieldBytes) malformed(std::string("oversized ") + name);
    return std::string(value);
}

std::optional<std::string> optionalText(const pugi::xml_node& item, const char* name) {
    const pugi::xml_node node = item.child(name);
    if (!node) return std::nullopt;
    return checkedField(node.text().get(), name, true);
}

AppcastItem readItem(const pugi::xml_node& node) {
    AppcastItem item;
    item.versionString = checkedField(node.child("qc:version").text().get(), "qc:version", true);
    item.displayVersionString =
        checkedField(node.child("qc:shortVersionString").text().get(), "qc:shortVersionString", true);
    if (auto os = optionalText(node, "qc:os")) item.osString = *os;
    if (auto type = optionalText(node, "qc:installationType")) item.installationType = *type;

    const pugi::xml_node enclosure = node.child("enclosure");
    if (!enclosure) malformed("missing enclosure");
    const pugi::xml_attribute url = enclosure.attribute("url");
    if (!url) malformed("missing enclosure url");
    item.fileURL = checkedField(url.value(), "enclosure url", true);
    const std::string length = checkedField(enclosure.attribute("length").value(), "enclosure length", true);
    // Digits only: no sign, no spaces.
    if (length.find_first_not_of("0123456789") != std::string::npos) malformed("bad enclosure length");
    const auto parsed = parseInteger<std::uint64_t>(length);
    if (!parsed) malformed("bad enclosure length");
    item.contentLength = *parsed;
    if (const pugi::xml_attribute signature = enclosure.attribute("qc:edSignature")) {
        item.edSignature = checkedField(signature.value(), "qc:edSignature", false);
    }
    item.isDeltaUpdate = static_cast<bool>(enclosure.attribute("qc:deltaFrom"));
    return item;
}

}  // namespace

Appcast Appcast::parse(ByteView xml) {
    if (xml.size() > maxFeedBytes) malformed("too large");
    pugi::xml_document document;
    // No DOCTYPE processing: pugixml never expands entities beyond the predefined ones.
    const pugi::xml_parse_result result =
        document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result) malformed("not XML");
    const pugi::xml_node channel = document.child("rss").child("channel");
    if (!channel) malformed("not a feed");

    Appcast feed;
    for (const pugi::xml_node item : channel.children("item")) {
        if (feed.items.size() == maxItems) malformed("too many items");
        feed.items.push_back(readItem(item));
    }
    return feed;
}

}  // namespace quillcast::platform
