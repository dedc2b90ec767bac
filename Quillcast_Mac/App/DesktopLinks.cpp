/*
 * Builds the support and release notes links and the version texts from a build setting, the
 * localized strings and the bundle's property list. The release address is scanned by constexpr
 * functions at compile time and parsed once at run time, while the mail link is assembled from
 * percent-encoded pieces on each call. The version line runs the bundle values through
 * substituteArguments, with a format that a translation may reorder.
 */
#include "Quillcast_Mac/App/DesktopLinks.hpp"

#include <array>

#include "platform/Precondition.hpp"
#include "shared/ProductLinks.hpp"

namespace quillcast {

namespace {

constexpr std::string_view releasesSetting = QUILLCAST_RELEASES_URL;

constexpr bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What the URL parser accepts: printable ASCII without spaces, every "%" starting an escape.
constexpr bool isParsableURLText(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Bytes above 0x7F fail whether char is signed or not: they are either negative or greater
        // than 0x7E.
        if (c <= 0x20 || c > 0x7E) return false;
        // The length test comes first, so the two digits are read only when they exist: in "a%2"
        // the index is 1, and 1 + 2 reaches the size 3.
        if (c == '%' && (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])))
            return false;
    }
    return true;
}

static_assert(releasesSetting.starts_with("https://") && releasesSetting.size() > 8,
              "QUILLCAST_RELEASES_URL must be an https URL with a host");
static_assert(isParsableURLText(releasesSetting), "QUILLCAST_RELEASES_URL must be a valid URL text");

constexpr bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Every byte but the unreserved ones and `alsoAllowed` as "%XX".
std::string percentEncoded(std::string_view text, std::string_view alsoAllowed) {
    static constexpr std::array<char, 16> hex{'0', '1', '2', '3', '4', '5', '6', '7',
                                              '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (isUnreserved(c) || alsoAllowed.find(c) != std::string_view::npos) {
            out.push_back(c);
            continue;
        }
        // A signed char could be negative and index outside the table. As unsigned, 0xC3 splits
        // into 12 and 3 and becomes "%C3".
        const auto byte = static_cast<unsigned char>(c);
        out.push_back('%');
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0xF]);
    }
    return out;
}

std::string bundleString(const platform::BundleInfo& info, std::string_view key) {
    return info.string(key).value_or("?");
}

}  // namespace

platform::URL supportMailURL(const LocalizedStrings& strings) {
    std::string text = "mailto:";
    text.append(percentEncoded(ProductLinks::supportEmail(), "@!$'()*+,;=:"));
    text.append("?subject=");
    // Nothing extra is allowed here, so a "&" or "?" in a translation stays part of the subject.
    // The space becomes "%20".
    text.append(percentEncoded(strings.localized("Quillcast Support"), ""));
    if (auto url = platform::URL::parse(text)) return *url;
    auto fallback = platform::URL::parse(ProductLinks::supportMailURL());
    QC_PRECONDITION(fallback.has_value(), "the support address makes no mail link");
    return *fallback;
}

const platform::URL& releasesPageURL() {
    // A local static is initialized once even when threads race to the first call, and the
    // returned reference stays valid afterwards.
    static const platform::URL url = [] {
        auto parsed = platform::URL::parse(releasesSetting);
        QC_PRECONDITION(parsed.has_value(), "QUILLCAST_RELEASES_URL is not a URL");
        return *parsed;
    }();
    return url;
}

std::string appVersionString(const platform::BundleInfo& info) {
    return bundleString(info, "CFBundleShortVersionString");
}

std::string appBuildString(const platform::BundleInfo& info) {
    return bundleString(info, "CFBundleVersion");
}

std::string appVersionDisplayText(const platform::BundleInfo& info, const LocalizedStrings& strings) {
    return substituteArguments(strings.localized("Version %@ (%@)"), appVersionString(info),
                               appBuildString(info));
}

std::string substituteArguments(std::string_view format, std::string_view first, std::string_view second) {
    const std::array<std::string_view, 2> arguments{first, second};
    // Advanced by plain "%@" only; numbered placeholders leave it alone. With "1.4" and "52",
    // "%2$@: %@" gives "52: 1.4".
    std::size_t next = 0;
    std::string out;
    out.reserve(format.size() + first.size() + second.size());
    for (std::size_t i = 0; i < format.size(); ++i) {
        const std::string_view rest = format.substr(i);
        // Tested before the placeholders, so "%%@" comes out as a literal "%@". Each branch adds
        // one less than the length it consumed, as the loop adds the last step.
        if (rest.starts_with("%%")) {
            out.push_back('%');
            i += 1;
        } else if (rest.starts_with("%@") && next < arguments.size()) {
            out.append(arguments[next++]);
            i += 1;
        } else if (rest.starts_with("%1$@")) {
            out.append(arguments[0]);
            i += 3;
        } else if (rest.starts_with("%2$@")) {
            out.append(arguments[1]);
            i += 3;
        } else {
            out.push_back(format[i]);
        }
    }
    return out;
}

}  // namespace quillcast
