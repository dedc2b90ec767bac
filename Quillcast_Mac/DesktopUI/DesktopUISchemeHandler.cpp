/*
 * Answers the web view's requests for the settings page from a folder in the application's
 * resources. The constructor fixes that folder once, and each request then runs through
 * startURLSchemeTask: resolve turns the URL into a file inside the folder, the file is read whole,
 * and makeResponse describes it before the bytes are delivered. A request that fits no readable
 * file ends in an error. If the folder itself is absent, the default document is replaced by a
 * built-in page that says so.
 */
#include "Quillcast_Mac/DesktopUI/DesktopUISchemeHandler.hpp"

#include <algorithm>

#include "platform/Foundation/ASCII.hpp"
#include "platform/Foundation/Files.hpp"

namespace quillcast {

using platform::URL;

namespace {

struct MimeEntry {
    std::string_view extension;
    std::string_view type;
};
// The extensions are lowercase and have no dot; mimeType lowercases its argument before comparing,
// so "PNG" finds "png".
constexpr MimeEntry mimeTable[] = {
    {"html", "text/html"},
    {"css", "text/css"},
    {"js", "application/javascript"},
    {"mjs", "application/javascript"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"json", "application/json"},
};
constexpr std::string_view fallbackMimeType = "application/octet-stream";

bool carriesCharset(std::string_view mime) {
    return mime.starts_with("text/") || mime == "application/javascript" || mime == "application/json" ||
           mime == "image/svg+xml";
}

// Removes slashes at both ends and leaves inner ones: "/js/app.js/" gives "js/app.js", and "///"
// gives an empty text. The result is a view into the argument and must not outlive it.
std::string_view trimmedSlashes(std::string_view path) {
    const std::size_t first = path.find_first_not_of('/');
    if (first == std::string_view::npos) return {};
    const std::size_t last = path.find_last_not_of('/');
    return path.substr(first, last - first + 1);
}

// The added slash keeps a neighbour with the same beginning out: "/r/ui-old/a" is not under
// "/r/ui". The root itself does not count as under itself. Both paths must already be in the same
// normal form, since this compares text only.
bool isUnder(const URL& candidate, const URL& root) {
    return candidate.path().starts_with(root.path() + "/");
}

// Text as HTML character data and attribute values.
std::string escapedHTML(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool isDefaultDocument(const URL& url) {
    const std::string_view relative = trimmedSlashes(url.path());
    return relative.empty() || relative == DesktopUISchemeHandler::defaultDocument;
}

}  // namespace

DesktopUISchemeHandler::DesktopUISchemeHandler(const platform::Bundle& bundle) {
    const std::optional<URL> resources = bundle.resourceURL();
    if (!resources) return;
    URL folder = resources->appendingPathComponent(folderName, true);
    // The two members differ on purpose: the root is set only if the folder exists now, while the
    // expected folder is kept either way so that missingFolderPage can name it.
    if (platform::Files::exists(folder.path())) rootDirectory_ = folder;
    expectedDirectory_ = std::move(folder);
}

// The page carries its own style and its policy blocks all other loading, so it needs nothing from
// the folder that is missing. The path is escaped because it is placed into HTML.
std::string DesktopUISchemeHandler::missingFolderPage() const {
    const std::string where = expectedDirectory_
                                  ? "Its folder " + escapedHTML(expectedDirectory_->path()) + " is missing."
                                  : std::string("The application's resources folder was not found.");
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
           "'unsafe-inline'\"><title>Quillcast</title>"
           "<style>body{font:14px system-ui,sans-serif;margin:48px;color:#222}h1{font-size:18px}"
           "p{word-break:break-all}</style></head><body>"
           "<h1>The settings page could not be loaded</h1><p id=\"missing-folder\">" +
           where +
           "</p><p>Reinstall Quillcast, or set QUILLCAST_RESOURCES_DIR to a copy of its resources "
           "folder.</p></body></html>\n";
}

std::string DesktopUISchemeHandler::mimeType(std::string_view extension) {
    const std::string lower = platform::asciiLowercased(extension);
    for (const MimeEntry& entry : mimeTable) {
        if (entry.extension == lower) return std::string(entry.type);
    }
    return std::string(fallbackMimeType);
}

platform::AnyURLResponse DesktopUISchemeHandler::makeResponse(const URL& url, std::string_view extension,
                                                              std::size_t byteCount,
                                                              const HTTPResponseMaker& makeHTTP) {
    const std::string mime = mimeType(extension);
    const bool charset = carriesCharset(mime);
    const std::string contentType = charset ? mime + "; charset=utf-8" : mime;
    // makeHTTP may return nothing. The plain response below then carries the same type, length and
    // charset, but not the cache and origin headers.
    std::optional<platform::HTTPURLResponse> http = makeHTTP(url, 200, "HTTP/1.1",
                                                             {{"Content-Type", contentType},
                                                              {"Content-Length", std::to_string(byteCount)},
                                                              {"Access-Control-Allow-Origin", "*"},
                                                              {"Cache-Control", "no-store"}});
    if (http) return std::move(*http);
    return platform::URLResponse{url, mime, static_cast<std::int64_t>(byteCount),
                                 charset ? std::optional<std::string>("utf-8") : std::nullopt};
}

std::optional<DesktopUISchemeHandler::Resolved> DesktopUISchemeHandler::resolve(const URL& requestURL) const {
    if (requestURL.host() != host || !rootDirectory_) return std::nullopt;
    // The path is decoded once, by the URL; what it decodes to is used as it is, never decoded again.
    const std::string& path = requestURL.path();
    // C file functions stop at a NUL, so a path containing one could be checked as one name and
    // opened as another.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    std::string_view relative = trimmedSlashes(path);
    if (relative.empty()) relative = defaultDocument;

    // The root is normalised like the candidate, because isUnder compares text. A request for
    // "../x" loses its dots in the next step, lands beside the root and is refused.
    const URL root = rootDirectory_->standardized();
    URL candidate = rootDirectory_->appendingPathComponent(relative).standardized();
    if (!isUnder(candidate, root)) return std::nullopt;
    // A link inside the folder must not lead out of it.
    URL onDisk = candidate.resolvingSymlinksInPath();
    // The root's own links are resolved too. If the application sits behind a link, comparing with
    // the unresolved root would refuse every file.
    if (!isUnder(onDisk, root.resolvingSymlinksInPath())) return std::nullopt;
    return Resolved{std::move(candidate), std::move(onDisk)};
}

void DesktopUISchemeHandler::startURLSchemeTask(platform::WKWebView&,
                                                const std::shared_ptr<platform::WKURLSchemeTask>& task) {
    const std::optional<URL>& url = task->request().url;
    // This must come before resolve, which finds nothing without a root. Only the default document
    // gets the explanation; scripts, styles and images fall through to the error.
    if (url && !rootDirectory_ && url->host() == host && isDefaultDocument(*url)) {
        const std::string page = missingFolderPage();
        task->didReceiveResponse(makeResponse(*url, "html", page.size()));
        task->didReceiveData(Bytes(page.begin(), page.end()));
        task->didFinish();
        return;
    }
    const std::optional<Resolved> file = url ? resolve(*url) : std::nullopt;
    if (!file) {
        task->didFailWithError(error());
        return;
    }
    Bytes data;
    try {
        // The file is read before any response goes out, so a failed read can still be reported as
        // an error and the length sent is that of the bytes actually read.
        data = platform::Files::readRegularFile(file->onDisk.path());
    } catch (const platform::FileError&) {
        task->didFailWithError(error());
        return;
    }
    // The type follows the requested name, not the link's target: a link "app.js" to a file "blob"
    // is served as JavaScript. WebKit expects the response first, then the data, then the finish.
    task->didReceiveResponse(makeResponse(*url, file->standardized.pathExtension(), data.size()));
    task->didReceiveData(data);
    task->didFinish();
}

}  // namespace quillcast
