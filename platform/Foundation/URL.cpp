/*
 * Splits an absolute URL text into its parts and builds file URLs from decoded paths. parse checks
 * the characters first, then cuts the text step by step: scheme, fragment, query, authority, and
 * what remains is the path. The path operations start from the decoded path_ and build their
 * results with fileURL, which escapes the path again, so those results carry no query or fragment.
 */
#include "platform/Foundation/URL.hpp"

#include <cstdlib>
#include <memory>
#include <vector>

namespace quillcast::platform {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isSchemeStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isSchemeCharacter(char c) {
    return isSchemeStart(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Printable ASCII minus the characters a URL may not hold unescaped.
bool isURLCharacter(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) return false;
    switch (c) {
        case '"':
        case '<':
        case '>':
        case '\\':
        case '^':
        case '`':
        case '{':
        case '|':
        case '}':
            return false;
        default:
            return true;
    }
}

// Bytes that go into a file URL's text as they are. "%" is not among them, so a file really named
// "a%20b" is written "a%2520b" and parses back to the same name.
bool isUnreservedOrSlash(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
           b == '.' || b == '_' || b == '~' || b == '/';
}

std::string percentEncodedPath(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        // Unsigned, because a negative char shifted right would give a negative index into digits.
        // "é" (C3 A9) becomes "%C3%A9".
        const auto b = static_cast<unsigned char>(c);
        if (isUnreservedOrSlash(b)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 0xF]);
        }
    }
    return out;
}

// "/" for an empty path; otherwise the path with a leading "/" and without trailing ones.
std::string normalizedFilePath(std::string_view path) {
    std::string p(path);
    if (p.empty() || p.front() != '/') p.insert(p.begin(), '/');
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: "%41" passes with i = 0 and size 3, "%4" is
        // refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Decoded bytes are not scanned again, so "%2541"
        // gives "%41" and not "A".
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

std::optional<URL> URL::parse(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isSchemeStart(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        if (!isSchemeCharacter(text[i])) return std::nullopt;
    }
    for (char c : text) {
        if (!isURLCharacter(c)) return std::nullopt;
    }

    URL url;
    url.absoluteString_ = std::string(text);
    url.scheme_ = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);

    // The fragment is cut before the query because a "?" after "#" belongs to the fragment:
    // "x:/a#b?c" has the fragment "b?c" and no query.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment_ = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        url.query_ = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // Everything up to the last "@" is user information and is dropped from the host:
        // "u:p@h:80" leaves "h:80".
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            authority.remove_prefix(at + 1);
        }
        const std::size_t portColon = authority.rfind(':');
        // A "]" after the last colon means that colon sits inside a bracketed IPv6 address:
        // "[::1]" stays whole, "[::1]:80" loses ":80".
        if (portColon != std::string_view::npos && authority.find(']', portColon) == std::string_view::npos) {
            authority = authority.substr(0, portColon);
        }
        url.host_ = std::string(authority);
    }
    // Every escape must be well formed, in the query and fragment too.
    if (!percentDecoded(text)) return std::nullopt;
    // Read before the loop below strips trailing slashes, since path_ no longer shows them.
    url.hasDirectoryPath_ = rest.ends_with('/');
    // This decoding has a value: rest is a piece of the text that just decoded, and the cuts fall
    // on delimiters, never inside an escape.
    std::string path = *percentDecoded(rest);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    url.path_ = std::move(path);
    return url;
}

URL URL::fileURL(std::string_view path, bool isDirectory) {
    URL url;
    url.scheme_ = "file";
    url.host_ = "";
    url.path_ = normalizedFilePath(path);
    url.hasDirectoryPath_ = isDirectory || url.path_ == "/";
    url.absoluteString_ = "file://" + percentEncodedPath(url.path_);
    if (url.hasDirectoryPath_ && url.path_ != "/") url.absoluteString_ += "/";
    return url;
}

URL URL::appendingPathComponent(std::string_view component, bool isDirectory) const {
    std::string path = path_;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(component);
    // fileURL strips trailing slashes from the path, so a component such as "sub/" must be noticed
    // here for the result to remain a directory URL.
    const bool trailingSlash = !component.empty() && component.back() == '/';
    return fileURL(path, isDirectory || trailingSlash);
}

URL URL::standardized() const {
    // Views into path_, which outlives them because this method is const and joins them into a
    // separate string.
    std::vector<std::string_view> components;
    std::string_view rest = path_;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            // With nothing left to remove, ".." is ignored: "/a/../../b" gives "/b".
            if (!components.empty()) components.pop_back();
            continue;
        }
        components.push_back(component);
    }
    std::string path;
    for (std::string_view component : components) {
        path.push_back('/');
        path.append(component);
    }
    // When no component is left, path is empty and fileURL turns it into "/".
    return fileURL(path, hasDirectoryPath_);
}

URL URL::resolvingSymlinksInPath() const {
    const URL lexical = standardized();
    // realpath reads a C string, so a decoded NUL would cut the path short and another file would
    // be resolved.
    if (lexical.path_.find('\0') != std::string::npos) return lexical;
    // Given a null buffer, realpath allocates the result with malloc, so free has to release it.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(lexical.path_.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return lexical;
    return fileURL(resolved.get(), hasDirectoryPath_);
}

std::string URL::lastPathComponent() const {
    if (path_ == "/") return path_;
    const std::size_t slash = path_.rfind('/');
    return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

std::string URL::pathExtension() const {
    const std::string last = lastPathComponent();
    const std::size_t dot = last.rfind('.');
    // "archive.tar.gz" gives "gz", and "name." gives an empty extension through the substr below.
    if (dot == std::string::npos || dot == 0) return {};
    return last.substr(dot + 1);
}

}  // namespace quillcast::platform
