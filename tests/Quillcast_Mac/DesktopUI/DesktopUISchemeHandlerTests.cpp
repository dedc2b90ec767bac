/*
 * Runs requests through DesktopUISchemeHandler against a real folder on disk and checks the
 * answers that a recording task collects. The fixture lays out the files, start() hands one URL to
 * a handler, and expectFailed or expectServed then reads the answers in the order they came. A
 * request ends either in a single error or in a response, the bytes and a finish. The other tests
 * cover a bundle without the page folder, a stop call, and the static helpers that choose a MIME
 * type and build the response.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "Quillcast_Mac/DesktopUI/DesktopUISchemeHandler.hpp"
#include "platform/Foundation/Files.hpp"
#include "platform/WebKit/RecordingJavaScriptHost.hpp"
#include "platform/WebKit/RecordingURLSchemeTask.hpp"
#include "platform/WebKit/WKWebView.hpp"
#include "tests/support/TemporaryDirectory.hpp"

using namespace quillcast;
using namespace quillcast::platform;

namespace {

// A bundle whose resources folder holds "DesktopUI" with a small page, files next to the folder that
// must stay out of reach, and links, a FIFO and a folder inside it.
class DesktopUISchemeHandlerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string& resources = temporary.path();
        write("DesktopUI/index.html", "<!doctype html>");
        write("DesktopUI/assets/app.js", "start();");
        // The hex escape ends at "P", which is no hex digit, so the content is four bytes: 0x89,
        // P, N and G. A letter from A to F in that place would be read as part of the escape.
        write("DesktopUI/image.PNG", "\x89PNG");
        write("DesktopUI/page.htm", "<p>");
        write("DesktopUI/empty.css", "");
        write("DesktopUI/%2e%2e/once.txt", "decoded once");
        write("secret.txt", "SECRET");
        // The folder's name begins with "DesktopUI", so a plain prefix comparison of paths would
        // take this file for one inside the page folder.
        write("DesktopUI-private/secret.js", "SECRET");
        // A link's target is resolved from the folder that holds the link, so this one leads to
        // the secret.txt beside DesktopUI, while inner.js below leads to a file within it.
        ASSERT_EQ(::symlink("../secret.txt", (resources + "/DesktopUI/link.js").c_str()), 0);
        ASSERT_EQ(::symlink("assets/app.js", (resources + "/DesktopUI/inner.js").c_str()), 0);
        // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a
        // handler that simply opened it would hang the test instead of failing it.
        ASSERT_EQ(::mkfifo((resources + "/DesktopUI/pipe.js").c_str(), 0600), 0);
    }

    // Creates the parent folders first, so the entries in SetUp can come in any order and the
    // links find DesktopUI already there.
    void write(const std::string& relative, std::string_view content) {
        const std::string path = temporary.path() + "/" + relative;
        Files::createDirectories(Files::parentDirectory(path));
        Files::writeAtomically(path, viewOf(content));
    }

    // The task is returned right after the call and its answers are read without running any
    // queue, so these tests hold only while the handler answers before startURLSchemeTask returns.
    std::shared_ptr<RecordingURLSchemeTask> start(DesktopUISchemeHandler& handler, std::string_view url) {
        auto task = RecordingURLSchemeTask::make(url);
        handler.startURLSchemeTask(webView, task);
        return task;
    }

    quillcast::testing::TemporaryDirectory temporary{"quillcast-desktopui"};
    // Needed only as an argument of the start and stop calls; the checks look at the task alone.
    WKWebView webView{{0, 0, 100, 100},
                      std::make_shared<WKWebViewConfiguration>(),
                      std::make_shared<RecordingJavaScriptHost>()};
};

// The exchange of a failed request: one failure, nothing else.
void expectFailed(const RecordingURLSchemeTask& task) {
    // A failed ASSERT leaves this helper but not the calling test. It keeps the lines below from
    // indexing an empty list, and the caller's loop goes on with its next URL.
    ASSERT_EQ(task.answers().size(), 1u);
    const auto* error = std::get_if<NSError>(&task.answers()[0]);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, "DesktopUISchemeHandler");
    EXPECT_EQ(error->code, 404);
    EXPECT_TRUE(error->userInfo.empty());
    EXPECT_FALSE(task.misused());
}

// What a case must state about a served file. The expected Content-Length is worked out from body,
// so the two cannot disagree.
struct Served {
    std::string contentType;
    std::string body;
};

// The exchange of a served request: the HTTP response for the request URL, the whole file, the finish.
void expectServed(const RecordingURLSchemeTask& task, const Served& served) {
    ASSERT_EQ(task.answers().size(), 3u);
    // Unpacked in two steps: the answer must be a response at all, and that response must be the
    // HTTP kind rather than the plain URLResponse that makeResponse falls back to.
    const auto* any = std::get_if<AnyURLResponse>(&task.answers()[0]);
    ASSERT_NE(any, nullptr);
    const auto* response = std::get_if<HTTPURLResponse>(any);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->url, *task.request().url);
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_EQ(response->httpVersion, "HTTP/1.1");
    // The whole map is compared, so an extra header fails the test just as a missing one does. For
    // "start();" the expected length is "8".
    const HTTPURLResponse::HeaderFields headers = {{"Content-Type", served.contentType},
                                                   {"Content-Length", std::to_string(served.body.size())},
                                                   {"Access-Control-Allow-Origin", "*"},
                                                   {"Cache-Control", "no-store"}};
    EXPECT_EQ(response->headerFields, headers);
    const auto* data = std::get_if<Bytes>(&task.answers()[1]);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(stringOf(*data), served.body);
    EXPECT_TRUE(std::holds_alternative<RecordingURLSchemeTask::Finished>(task.answers()[2]));
    EXPECT_FALSE(task.misused());
}

// One handler answers the whole table, so a request must leave nothing behind that changes the
// answer to a later one.
TEST_F(DesktopUISchemeHandlerTest, RequestPaths) {
    const Served index{"text/html; charset=utf-8", "<!doctype html>"};
    const Served app{"application/javascript; charset=utf-8", "start();"};
    struct Case {
        const char* url;
        std::optional<Served> served;  // nothing: the request fails
    };
    const Case cases[] = {
        // The root, with and without a slash, and slashes at both ends.
        {"quillcast://ui/", index},
        {"quillcast://ui", index},
        {"quillcast://ui//assets/app.js/", app},
        {"quillcast://ui///index.html//", index},
        // Climbing out, directly, after a sub-folder, percent-encoded, or into a sibling named like
        // the folder; climbing within the folder is fine.
        {"quillcast://ui/..", std::nullopt},
        {"quillcast://ui/.", std::nullopt},
        {"quillcast://ui/../secret.txt", std::nullopt},
        {"quillcast://ui/assets/../../secret.txt", std::nullopt},
        {"quillcast://ui/%2e%2e/secret.txt", std::nullopt},
        {"quillcast://ui/%2E%2E%2Fsecret.txt", std::nullopt},
        {"quillcast://ui/assets/%2e%2e/%2e%2e/secret.txt", std::nullopt},
        {"quillcast://ui/../DesktopUI-private/secret.js", std::nullopt},
        {"quillcast://ui/assets/../index.html", index},
        // Decoded once: "%252e%252e" names the folder "%2e%2e", not "..".
        {"quillcast://ui/%252e%252e/once.txt", Served{"application/octet-stream", "decoded once"}},
        // An absolute path stays inside the folder; a NUL never reaches the file system.
        {"quillcast://ui//etc/passwd", std::nullopt},
        {"quillcast://ui/index.html%00.png", std::nullopt},
        // Links are followed only while they stay inside.
        {"quillcast://ui/link.js", std::nullopt},
        {"quillcast://ui/inner.js", app},
        // Only regular files: not a folder, not a FIFO (which must not block).
        {"quillcast://ui/assets", std::nullopt},
        {"quillcast://ui/assets/", std::nullopt},
        {"quillcast://ui/pipe.js", std::nullopt},
        {"quillcast://ui/missing.js", std::nullopt},
        // Host "ui" exactly.
        {"quillcast://other/index.html", std::nullopt},
        {"quillcast://UI/index.html", std::nullopt},
        {"quillcast:/index.html", std::nullopt},
        // Types by lowercased extension; an empty file.
        {"quillcast://ui/image.PNG", Served{"image/png", "\x89PNG"}},
        {"quillcast://ui/page.htm", Served{"application/octet-stream", "<p>"}},
        {"quillcast://ui/empty.css", Served{"text/css; charset=utf-8", ""}},
        // Query and fragment never choose the file.
        {"quillcast://ui/index.html?file=../secret.txt#../secret.txt", index},
        {"quillcast://ui/?x=1", index},
        {"quillcast://ui/assets/app.js#top", app},
        // No URL at all (the text does not parse).
        {"quillcast://ui/a b", std::nullopt},
        {"not a url", std::nullopt},
    };
    // The bundle is given the parent of DesktopUI; finding the folder inside it is the handler's
    // work.
    DesktopUISchemeHandler handler(Bundle(temporary.path()));
    // Without its folder the handler fails every path but the page itself, so most of the failing
    // cases below would pass without testing any path rule. The assertion stops the test before
    // that can happen.
    ASSERT_TRUE(handler.rootDirectory().has_value());
    for (const Case& c : cases) {
        // The helpers report failures at their own lines, which are the same for each case; the
        // trace adds the URL that was being requested.
        SCOPED_TRACE(c.url);
        const auto task = start(handler, c.url);
        if (c.served) {
            expectServed(*task, *c.served);
        } else {
            expectFailed(*task);
        }
    }
}

// The body of a served request, or nothing.
std::optional<std::string> servedBody(const RecordingURLSchemeTask& task) {
    if (task.answers().size() != 3u) return std::nullopt;
    const auto* data = std::get_if<Bytes>(&task.answers()[1]);
    return data ? std::optional<std::string>(stringOf(*data)) : std::nullopt;
}

// Without its folder the window says which folder is missing, instead of the engine's bare failure;
// everything else still fails, and the folder's name is text, never markup.
TEST_F(DesktopUISchemeHandlerTest, WithoutTheFolderThePageNamesTheMissingFolder) {
    // The markup characters become part of the folder's path, so a page that printed the path
    // unescaped would contain a real tag.
    quillcast::testing::TemporaryDirectory empty{"quillcast-desktopui-<b>&"};
    DesktopUISchemeHandler handler{Bundle(empty.path())};
    EXPECT_FALSE(handler.rootDirectory().has_value());
    for (const char* url : {"quillcast://ui/index.html", "quillcast://ui/"}) {
        const auto task = start(handler, url);
        const auto body = servedBody(*task);
        ASSERT_TRUE(body) << url;
        // The expected body is the one just received, so this call checks the status, headers,
        // length and finish; the text itself is examined below.
        expectServed(*task, {"text/html; charset=utf-8", *body});
        std::string escaped = empty.path();
        // The ampersand has to go first because the other replacements bring in ampersands of
        // their own. "<b>&" becomes "<b>&amp;", then "&lt;b>&amp;", then "&lt;b&gt;&amp;"; with
        // "<" first, its "&lt;" would end up as "&amp;lt;".
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}}) {
            // The search resumes behind the inserted text. "&amp;" starts with the very character
            // being replaced, so searching from the same position would never end.
            for (std::size_t at = escaped.find(from); at != std::string::npos;
                 at = escaped.find(from, at + to.size()))
                escaped.replace(at, from.size(), to);
        }
        EXPECT_NE(body->find(escaped + "/DesktopUI"), std::string::npos) << *body;
        EXPECT_EQ(body->find("<b>&"), std::string::npos);
        EXPECT_EQ(body->find("<script"), std::string::npos);
    }
    expectFailed(*start(handler, "quillcast://ui/styles/app.css"));
    expectFailed(*start(handler, "quillcast://other/index.html"));

    // With no resources folder there is no path to show, so the page has to speak of the resources
    // folder in words.
    DesktopUISchemeHandler noResources{Bundle(std::nullopt)};
    const auto task = start(noResources, "quillcast://ui/index.html");
    const auto body = servedBody(*task);
    ASSERT_TRUE(body);
    EXPECT_NE(body->find("resources folder"), std::string::npos) << *body;
}

TEST_F(DesktopUISchemeHandlerTest, TheFolderIsFoundOnceAtConstruction) {
    quillcast::testing::TemporaryDirectory later{"quillcast-desktopui-later"};
    // Built while DesktopUI does not exist yet. The folder and index.html written next must not
    // change its answers: the page request is still served, but not with the new file's "x".
    DesktopUISchemeHandler handler(Bundle(later.path()));
    Files::createDirectories(later.path() + "/DesktopUI");
    Files::writeAtomically(later.path() + "/DesktopUI/index.html", viewOf("x"));
    expectFailed(*start(handler, "quillcast://ui/scripts/main.js"));
    const auto body = servedBody(*start(handler, "quillcast://ui/index.html"));
    ASSERT_TRUE(body);
    EXPECT_NE(*body, "x");
}

TEST_F(DesktopUISchemeHandlerTest, StopDoesNothing) {
    DesktopUISchemeHandler handler(Bundle(temporary.path()));
    auto task = RecordingURLSchemeTask::make("quillcast://ui/index.html");
    // The task was never started, so the stop call must cope with a task the handler does not know
    // and must not add an error or a finish to it.
    handler.stopURLSchemeTask(webView, task);
    EXPECT_TRUE(task->answers().empty());
}

// mimeType gives the bare type; the "; charset=utf-8" seen in the served headers is added
// elsewhere. Extensions outside the known set, "htm" and "txt" among them, fall back to
// application/octet-stream.
TEST(DesktopUISchemeHandlerMimeTest, ExtensionsAreMatchedLowercased) {
    const std::pair<const char*, const char*> cases[] = {
        {"html", "text/html"},
        {"HTML", "text/html"},
        {"css", "text/css"},
        {"js", "application/javascript"},
        {"mjs", "application/javascript"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"Png", "image/png"},
        {"json", "application/json"},
        {"htm", "application/octet-stream"},
        {"", "application/octet-stream"},
        {"txt", "application/octet-stream"},
    };
    for (const auto& [extension, mime] : cases) {
        EXPECT_EQ(DesktopUISchemeHandler::mimeType(extension), mime) << extension;
    }
}

TEST(DesktopUISchemeHandlerMimeTest, PlainResponseWhenTheHTTPOneCannotBeBuilt) {
    const URL url = *URL::parse("quillcast://ui/index.html");
    // Stands in for the step that builds the HTTP response and always returns nothing, which
    // forces makeResponse onto its fallback.
    const DesktopUISchemeHandler::HTTPResponseMaker refuse =
        [](URL, int, std::string, HTTPURLResponse::HeaderFields) { return std::optional<HTTPURLResponse>(); };
    // The plain response has no headers, so type, length and encoding travel as separate fields.
    // HTML and JSON carry "utf-8", while images and unknown types carry no encoding. 15 is the
    // length of "<!doctype html>".
    EXPECT_EQ(DesktopUISchemeHandler::makeResponse(url, "html", 15, refuse),
              AnyURLResponse(URLResponse{url, "text/html", 15, "utf-8"}));
    EXPECT_EQ(DesktopUISchemeHandler::makeResponse(url, "json", 2, refuse),
              AnyURLResponse(URLResponse{url, "application/json", 2, "utf-8"}));
    EXPECT_EQ(DesktopUISchemeHandler::makeResponse(url, "PNG", 4, refuse),
              AnyURLResponse(URLResponse{url, "image/png", 4, std::nullopt}));
    EXPECT_EQ(DesktopUISchemeHandler::makeResponse(url, "", 0, refuse),
              AnyURLResponse(URLResponse{url, "application/octet-stream", 0, std::nullopt}));
}

}  // namespace
