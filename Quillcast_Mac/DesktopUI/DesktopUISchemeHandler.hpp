// Serves the settings page from the bundle folder "DesktopUI" to the settings web view, for URLs of
// the application's own scheme with host "ui" ("quillcast://ui/index.html"). Each request is answered
// at once with the whole file, or fails with one error (domain "DesktopUISchemeHandler", code 404)
// whatever the cause. Responses forbid caching and allow any origin. Main thread only; keeps no state
// between requests.
//
// Without the folder, the page itself (the default document) is a short built-in one that names the
// missing folder, so the window tells the user what is wrong; every other request fails.
//
// A request can only reach regular files inside the folder: the decoded path is appended to the
// folder, standardized, and must stay under the folder, both as written and after its symbolic links
// are resolved. Query and fragment are never looked at.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/Bundle.hpp"
#include "platform/Foundation/NSError.hpp"
#include "platform/Foundation/URL.hpp"
#include "platform/Foundation/URLResponse.hpp"
#include "platform/WebKit/WKURLSchemeHandler.hpp"

namespace quillcast {

class DesktopUISchemeHandler final : public platform::WKURLSchemeHandler {
  public:
    static constexpr std::string_view scheme = "quillcast";
    static constexpr std::string_view host = "ui";
    static constexpr std::string_view folderName = "DesktopUI";
    static constexpr std::string_view defaultDocument = "index.html";
    static constexpr std::string_view errorDomain = "DesktopUISchemeHandler";
    static constexpr long errorCode = 404;

    // The platform's HTTP response constructor, which may refuse; a parameter so tests can refuse.
    using HTTPResponseMaker = std::function<std::optional<platform::HTTPURLResponse>(
        platform::URL, int, std::string, platform::HTTPURLResponse::HeaderFields)>;

    // Finds the folder once: the bundle's resources + "DesktopUI", when something exists there.
    explicit DesktopUISchemeHandler(const platform::Bundle& bundle);

    const std::optional<platform::URL>& rootDirectory() const { return rootDirectory_; }

    void startURLSchemeTask(platform::WKWebView& webView,
                            const std::shared_ptr<platform::WKURLSchemeTask>& task) override;
    // Every task is answered inside the start call: there is never one to stop.
    void stopURLSchemeTask(platform::WKWebView&, const std::shared_ptr<platform::WKURLSchemeTask>&) override {
    }

    // The MIME type of a file extension, matched lowercased; "application/octet-stream" for the rest.
    static std::string mimeType(std::string_view extension);
    // The response to a request for `url` whose file has `extension` and `byteCount` bytes: HTTP 200
    // with the four headers, or a plain response when the HTTP one cannot be built.
    static platform::AnyURLResponse makeResponse(
        const platform::URL& url, std::string_view extension, std::size_t byteCount,
        const HTTPResponseMaker& makeHTTP = platform::HTTPURLResponse::make);
    static platform::NSError error() { return {std::string(errorDomain), errorCode, {}}; }

  private:
    struct Resolved {
        platform::URL standardized;  // names the extension
        platform::URL onDisk;        // what is read
    };
    std::optional<Resolved> resolve(const platform::URL& requestURL) const;
    // The built-in page served in place of the default document when the folder is missing.
    std::string missingFolderPage() const;

    std::optional<platform::URL> rootDirectory_;
    std::optional<platform::URL> expectedDirectory_;  // where the folder was looked for
};

}  // namespace quillcast
