// URLs as the web view and the bundle hand them out: an absolute URL text split into scheme, host, path,
// query and fragment, and file URLs for paths on disk. Plain values; thread-safe.
//
// - `parse` takes an absolute URL ("scheme:" followed by the rest) and refuses a text holding a space, a
//   control character, a byte above 0x7E or a malformed percent escape, as the platform's URL parser
//   does; a refused text gives no URL.
// - `absoluteString` is the text exactly as given. `path`, `query` and `fragment` are read from it;
//   `path` is percent-decoded, once, and may hold any byte after decoding (a NUL included): callers that
//   turn it into a file name must check it.
// - Path operations (`appendingPathComponent`, `standardized`, `resolvingSymlinksInPath`) work on the
//   decoded path of a file URL and give file URLs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillcast::platform {

class URL {
  public:
    static std::optional<URL> parse(std::string_view text);
    // A file URL for an absolute path; a relative path is taken from "/". A directory URL keeps (or gets)
    // one trailing "/".
    static URL fileURL(std::string_view path, bool isDirectory = false);

    const std::string& absoluteString() const { return absoluteString_; }
    const std::string& scheme() const { return scheme_; }
    // Present when the URL has an authority ("//host"), even an empty one.
    const std::optional<std::string>& host() const { return host_; }
    // Percent-decoded; "" when the URL has none. A directory URL's path has no trailing "/" ("/" stays).
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    bool isFileURL() const { return scheme_ == "file"; }
    bool hasDirectoryPath() const { return hasDirectoryPath_; }

    // The file URL of this path with `component` appended after one "/". The component may hold
    // slashes (each becomes a separator) and is appended as it is, never decoded again.
    URL appendingPathComponent(std::string_view component, bool isDirectory = false) const;
    // The file URL of this path with "." and empty components removed and each ".." taking away the
    // component before it (a ".." at the root stays at the root). Lexical: the disk is not read.
    URL standardized() const;
    // The file URL of the standardized path with every symbolic link on it resolved, when the path
    // exists; otherwise the standardized path.
    URL resolvingSymlinksInPath() const;
    // The text after the last "." of the last path component, or "" when it has none (a leading "." as
    // in ".profile" does not start an extension).
    std::string pathExtension() const;
    std::string lastPathComponent() const;

    friend bool operator==(const URL& a, const URL& b) { return a.absoluteString_ == b.absoluteString_; }

  private:
    URL() = default;

    std::string absoluteString_;
    std::string scheme_;
    std::optional<std::string> host_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    bool hasDirectoryPath_ = false;
};

// Decodes every "%XY" escape (hex digits in either case). Nothing when an escape is malformed.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace quillcast::platform
