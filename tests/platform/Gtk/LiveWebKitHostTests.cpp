// The live engine: a page answered by a "quillcast" scheme handler posts to "quillCast" and the message
// arrives with its frame's flag and URL, frames the page makes itself posting as sub-frames; without
// the web-process extension nothing arrives; scripts answer; navigation asks the delegate; a frame
// from the scheme never loads; teardown at any moment runs nothing of the old view. Skipped without a
// display, when the web process cannot start, and under ThreadSanitizer (see GtkTestSupport).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/Log/Logger.hpp"
#include "platform/WebKit/LiveWebKitHost.hpp"
#include "tests/platform/Gtk/GtkTestSupport.hpp"

namespace quillcast::platform {
namespace {

// Compared as an exact string by the delegate and the expectations. Its path, "/index.html", is
// the key under which the tests store the page's document.
const std::string pageURL = "quillcast://app/index.html";

// Serves fixed documents by path; anything else fails.
class PagesHandler final : public WKURLSchemeHandler {
  public:
    // Keyed by URL path with the leading slash; host and scheme play no part in the lookup.
    std::map<std::string, std::string> pages;
    // Filled before the lookup, so a path that has no document is listed too and a test can show
    // that a URL was not requested.
    std::vector<std::string> requested;

    void startURLSchemeTask(WKWebView&, const std::shared_ptr<WKURLSchemeTask>& task) override {
        const auto& url = task->request().url;
        requested.push_back(url ? url->absoluteString() : std::string());
        // A request without a URL takes the same branch as an unknown path, so the response below
        // can dereference `url`.
        auto found = url ? pages.find(url->path()) : pages.end();
        if (found == pages.end()) {
            task->didFailWithError(NSError{"NSURLErrorDomain", -1100, {}});
            return;
        }
        // The order is part of the WKURLSchemeTask contract: the response first, then data, then
        // the finish.
        task->didReceiveResponse(URLResponse{*url, std::string("text/html"), -1, std::string("utf-8")});
        task->didReceiveData(viewOf(found->second));
        task->didFinish();
    }
    // Nothing to cancel: a task is answered in full, or failed, before startURLSchemeTask returns.
    void stopURLSchemeTask(WKWebView&, const std::shared_ptr<WKURLSchemeTask>&) override {}
};

class RecordingMessages final : public WKScriptMessageHandler {
  public:
    std::vector<WKScriptMessage> messages;
    // Runs after the message is stored, so a callback that releases the view still leaves that
    // message to be counted.
    std::function<void()> onMessage;
    void didReceiveScriptMessage(WKUserContentController&, const WKScriptMessage& message) override {
        messages.push_back(message);
        if (onMessage) onMessage();
    }
};

// Allows the page and srcdoc documents, refuses the rest.
class RefusingDelegate final : public WKNavigationDelegate {
  public:
    // Recorded before the decision, so a cancelled navigation is listed as well; the navigation
    // test waits for such an entry.
    std::vector<WKNavigationAction> actions;
    void decidePolicyForNavigationAction(WKWebView&, const WKNavigationAction& action,
                                         std::function<void(WKNavigationActionPolicy)> decide) override {
        actions.push_back(action);
        const auto url = action.request.url ? action.request.url->absoluteString() : std::string();
        const bool allowed = url == pageURL || url == "about:srcdoc";
        decide(allowed ? WKNavigationActionPolicy::allow : WKNavigationActionPolicy::cancel);
    }
};

class LiveWebKitHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The macro returns from SetUp, and GoogleTest then passes over the test body but still
        // runs TearDown, which therefore has to cope with a null `view`.
        if (auto unavailable = gtktest::startGtk(executor)) QC_GTK_UNAVAILABLE(*unavailable);
        configuration->websiteDataStore = WKWebsiteDataStore::nonPersistent;
        // The store and both handlers go on the configuration before a view is made from it. Tests
        // that make further views pass this same configuration, so those views share `pages` and
        // `messages`.
        configuration->setURLSchemeHandler(pages, "quillcast");
        configuration->userContentController->addScriptMessageHandler(messages, "quillCast");
        view = makeLiveWKWebView({{0, 0}, {800, 600}}, configuration);
        ASSERT_NE(view, nullptr);
        view->setNavigationDelegate(delegate);
    }
    void TearDown() override {
        // The executor is shared by the whole process. Releasing the view and then running the
        // loop here lets leftover work finish while the fixture still exists, not in the middle of
        // the next test.
        view.reset();
        gtktest::runFor(executor, 0.05);  // the cancelled scripts come back and are dropped
    }

    // Loads the page, whose script posts "ready"; skips when the web process does not start.
    void loadReadyPage(const std::string& body = {}) {
        // `body` stands before the script, so the parser has already inserted its elements, such
        // as an iframe, when "ready" is posted.
        pages->pages["/index.html"] = std::string("<!doctype html><body>")
                                          .append(body)
                                          .append(
                                              "<script>window.webkit.messageHandlers.quillCast.postMessage({"
                                              "kind: 'ready', n: 1});</script>");
        view->load(URLRequest{URL::parse(pageURL)});
        // Takes the first message of whatever kind as the sign of life, so `messages` must be
        // empty when this is called.
        if (!gtktest::runUntil(executor, [&] { return !messages->messages.empty(); }))
            QC_GTK_UNAVAILABLE(gtktest::webProcessDidNotStart());
    }

    // Runs `script` and waits for its answer.
    std::pair<std::optional<JSON>, std::optional<NSError>> evaluate(const std::string& script) {
        // The outer optional says whether the completion ran; the inner two are what it brought.
        // They can't be merged, because a script that yields undefined answers with neither a
        // result nor an error.
        std::optional<std::pair<std::optional<JSON>, std::optional<NSError>>> answer;
        view->evaluateJavaScript(script, [&](std::optional<JSON> result, std::optional<NSError> error) {
            answer.emplace(std::move(result), std::move(error));
        });
        EXPECT_TRUE(gtktest::runUntil(executor, [&] { return answer.has_value(); }));
        // A timeout is recorded as a failure but does not stop the test; the caller then gets an
        // empty pair, which looks the same as the answer to "undefined".
        return answer.value_or(std::pair<std::optional<JSON>, std::optional<NSError>>{});
    }

    LiveExecutor& executor = LiveExecutor::shared();
    std::shared_ptr<WKWebViewConfiguration> configuration = std::make_shared<WKWebViewConfiguration>();
    std::shared_ptr<PagesHandler> pages = std::make_shared<PagesHandler>();
    std::shared_ptr<RecordingMessages> messages = std::make_shared<RecordingMessages>();
    std::shared_ptr<RefusingDelegate> delegate = std::make_shared<RefusingDelegate>();
    std::shared_ptr<WKWebView> view;
};

TEST_F(LiveWebKitHostTest, APageFromTheSchemePostsAMessageThatArrivesWithItsFrame) {
    loadReadyPage();
    ASSERT_EQ(messages->messages.size(), 1u);
    const auto& message = messages->messages.front();
    EXPECT_EQ(message.name, "quillCast");
    EXPECT_EQ(message.body, JSON::parse(R"({"kind": "ready", "n": 1})"));
    EXPECT_TRUE(message.frameInfo.isMainFrame);
    ASSERT_TRUE(message.frameInfo.request.url);
    EXPECT_EQ(message.frameInfo.request.url->absoluteString(), pageURL);
    ASSERT_FALSE(delegate->actions.empty());
    // The first action is the load of the page itself, which passes through the delegate like
    // later navigations.
    EXPECT_TRUE(delegate->actions.front().targetsMainFrame);
}

TEST_F(LiveWebKitHostTest, ScriptsAnswerWithJSONResultsAndErrors) {
    loadReadyPage();
    std::optional<std::pair<std::optional<JSON>, std::optional<NSError>>> called;
    // The names become variables in the function body. The quote and "</script>" would break a
    // script that had the text pasted in unescaped, and the null must arrive as null, not
    // undefined.
    const std::map<std::string, JSON> arguments = {
        {"event", JSON{{"kind", "state"}, {"text", "a\"b</script>"}}}, {"data", JSON(nullptr)}, {"n", 2.5}};
    // The text is the body of an async function, which is why `await` and `return` are allowed at
    // its top level.
    view->callAsyncJavaScript(
        "await null; return {text: event.text, isNull: data === null, twice: n * 2};", arguments,
        WKContentWorld::page,
        [&](std::optional<JSON> result, std::optional<NSError> error) { called.emplace(result, error); });
    ASSERT_TRUE(gtktest::runUntil(executor, [&] { return called.has_value(); }));
    EXPECT_FALSE(called->second);
    EXPECT_EQ(called->first, JSON::parse(R"({"text": "a\"b</script>", "isNull": true, "twice": 5})"));

    struct Case {
        std::string script;
        std::optional<JSON> result;
        std::optional<long> errorCode;
    };
    const std::vector<Case> cases = {
        {"1 + 1", JSON(2), std::nullopt},
        {"document.body.dataset.x = 'y'; document.body.dataset.x", JSON("y"), std::nullopt},
        {"undefined", std::nullopt, std::nullopt},
        {"throw new Error('refused')", std::nullopt, 4},
    };
    for (const auto& c : cases) {
        auto [result, error] = evaluate(c.script);
        EXPECT_EQ(result, c.result) << c.script;
        // Turning the error into an optional code lets one comparison catch both an unexpected
        // error and a missing one.
        EXPECT_EQ(error ? std::optional<long>(error->code) : std::nullopt, c.errorCode) << c.script;
        if (error) {
            EXPECT_EQ(error->domain, "WKErrorDomain");
        }
    }
}

TEST_F(LiveWebKitHostTest, NavigationElsewhereAsksTheDelegateAndAFrameFromTheSchemeNeverLoads) {
    // The document exists in `pages`, so a frame that did load would show twice: in `requested`
    // and as a "frame" message.
    pages->pages["/frame.html"] =
        "<script>window.webkit.messageHandlers.quillCast.postMessage({kind: 'frame'});</script>";
    loadReadyPage("<iframe src='quillcast://app/frame.html'></iframe>");
    // The closing 0 makes the script's value a plain number instead of the assigned address.
    evaluate("location.href = 'https://quillcast.example/elsewhere'; 0");
    // The request to leave must have reached the delegate before the checks below mean anything;
    // until then the page would still be there anyway.
    ASSERT_TRUE(gtktest::runUntil(executor, [&] {
        for (const auto& action : delegate->actions)
            if (action.request.url && action.request.url->host() == "quillcast.example") return true;
        return false;
    }));
    // Gives a wrongly allowed load, or a late message from the frame, time to show up.
    gtktest::runFor(executor, 0.2);
    auto [url, error] = evaluate("location.href");
    EXPECT_EQ(url, JSON(pageURL));  // still the page
    for (const auto& message : messages->messages) EXPECT_NE(message.body.value("kind", ""), "frame");
    for (const auto& requested : pages->requested) EXPECT_NE(requested, "quillcast://app/frame.html");
}

// Frames the page's own script makes load nothing, so the schemes' frame policy does not stop them;
// what they post arrives marked as theirs, whichever script calls their handler.
TEST_F(LiveWebKitHostTest, FramesThePageMakesItselfPostMarkedAsSubFrames) {
    loadReadyPage();
    // The '%' is replaced by each document's kind. "throughTheFrame" is posted by the parent's
    // script through the frame's handler, so it tests that the handler's frame counts, not the
    // caller's. The iframe is appended first because it has no contentDocument until it is in the
    // document.
    evaluate(R"(
        const post = "<script>webkit.messageHandlers.quillCast.postMessage({kind: '%'});<\/script>";
        const blank = document.createElement('iframe');
        document.body.appendChild(blank);
        blank.contentDocument.open();
        blank.contentDocument.write(post.replace('%', 'blank'));
        blank.contentDocument.close();
        blank.contentWindow.webkit.messageHandlers.quillCast.postMessage({kind: 'throughTheFrame'});
        const srcdoc = document.createElement('iframe');
        srcdoc.srcdoc = post.replace('%', 'srcdoc');
        document.body.appendChild(srcdoc);
        0)");
    // `emplace` keeps the first message of a kind, so a repeated post does not raise the count.
    const auto kinds = [&] {
        std::map<std::string, WKScriptMessage> byKind;
        for (const auto& message : messages->messages)
            byKind.emplace(message.body.value("kind", ""), message);
        return byKind;
    };
    // Four kinds: "ready" from the page load, then "blank", "throughTheFrame" and "srcdoc". The
    // srcdoc frame loads on its own time, hence the wait.
    ASSERT_TRUE(gtktest::runUntil(executor, [&] { return kinds().size() == 4; }))
        << messages->messages.size();
    struct Case {
        std::string kind;
        bool isMainFrame;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"ready", true, pageURL},
        {"blank", false, "about:blank"},
        {"throughTheFrame", false, "about:blank"},
        {"srcdoc", false, "about:srcdoc"},
    };
    const auto byKind = kinds();
    for (const auto& c : cases) {
        const auto found = byKind.find(c.kind);
        ASSERT_NE(found, byKind.end()) << c.kind;
        EXPECT_EQ(found->second.frameInfo.isMainFrame, c.isMainFrame) << c.kind;
        ASSERT_TRUE(found->second.frameInfo.request.url) << c.kind;
        EXPECT_EQ(found->second.frameInfo.request.url->absoluteString(), c.url) << c.kind;
    }
    // The frame's handlers are the engine's: the page cannot swap them for its own.
    auto [kept, error] = evaluate(R"(
        const frame = document.querySelector('iframe').contentWindow;
        const handler = frame.webkit.messageHandlers.quillCast;
        try { frame.webkit = window.webkit; } catch (e) {}
        try { handler.postMessage = window.webkit.messageHandlers.quillCast.postMessage; } catch (e) {}
        frame.webkit.messageHandlers.quillCast === handler &&
            handler.postMessage !== window.webkit.messageHandlers.quillCast.postMessage)");
    EXPECT_EQ(kept, JSON(true));
}

TEST_F(LiveWebKitHostTest, BodiesCrossAsJSON) {
    loadReadyPage();
    struct Case {
        // A JavaScript expression, pasted between the parentheses of postMessage.
        std::string body;
        std::optional<JSON> arrives;  // nothing: the call throws and posts nothing
    };
    const std::vector<Case> cases = {
        {"undefined", JSON(nullptr)},
        {"'text'", JSON("text")},
        {"[1, {a: null}]", JSON::parse(R"([1, {"a": null}])")},
        {"(() => { const o = {}; o.o = o; return o; })()", std::nullopt},
    };
    for (const auto& c : cases) {
        // Drops "ready" or the previous case's messages, so the counts below start from zero.
        messages->messages.clear();
        // The exception is caught inside the script, so a refused body comes back as the result
        // 'threw' and not as an error.
        auto [result, error] = evaluate("try { webkit.messageHandlers.quillCast.postMessage(" + c.body +
                                        "); 'posted'; } catch (e) { 'threw'; }");
        EXPECT_EQ(result, JSON(c.arrives ? "posted" : "threw")) << c.body;
        // A marker posted after the case arrives after it.
        evaluate("webkit.messageHandlers.quillCast.postMessage('marker'); 0");
        ASSERT_TRUE(gtktest::runUntil(executor, [&] {
            return !messages->messages.empty() && messages->messages.back().body == JSON("marker");
        }));
        // With the marker counted, a body that crosses leaves two messages and one that throws
        // leaves one.
        if (c.arrives) {
            ASSERT_EQ(messages->messages.size(), 2u) << c.body;
            EXPECT_EQ(messages->messages.front().body, *c.arrives) << c.body;
        } else {
            EXPECT_EQ(messages->messages.size(), 1u) << c.body;
        }
    }
}

TEST_F(LiveWebKitHostTest, WithoutTheWebProcessExtensionNothingThePagePostsArrives) {
    // Made before the views so that it is in place when their hosts are created.
    LogCapture log;
    const std::string missing = ::testing::TempDir() + "no-web-extensions";
    // Builds the view by hand to choose the extension folder. The configuration still carries the
    // message handler, so silence can't come from a missing registration. The host exists before
    // its view and is attached to it afterwards.
    const auto bareView = [&] {
        auto host = LiveWebKitHost::make(configuration, missing);
        if (!host) return std::shared_ptr<WKWebView>();
        auto bare = std::make_shared<WKWebView>(CGRect{{0, 0}, {800, 600}}, configuration, host);
        host->attach(bare);
        return bare;
    };
    // Replaces the view SetUp made; the second one is there for the log count at the end.
    view = bareView();
    auto second = bareView();
    ASSERT_NE(view, nullptr);
    view->setNavigationDelegate(delegate);
    // Each post has its own try, since without `window.webkit` it throws and would otherwise end
    // the script before the title is set.
    pages->pages["/index.html"] =
        "<script>try { window.webkit.messageHandlers.quillCast.postMessage({kind: 'ready'}); } catch (e) {}"
        "const f = document.createElement('iframe'); document.documentElement.appendChild(f);"
        "try { f.contentWindow.webkit.messageHandlers.quillCast.postMessage({kind: 'blank'}); } catch (e) {}"
        "document.title = 'loaded';</script>";
    view->load(URLRequest{URL::parse(pageURL)});
    // loadReadyPage waits for a message, which can't come here, so the title is polled instead.
    // Answers given before the document has loaded simply don't match.
    if (!gtktest::runUntil(executor, [&] { return evaluate("document.title").first == JSON("loaded"); }))
        QC_GTK_UNAVAILABLE(gtktest::webProcessDidNotStart());
    EXPECT_EQ(evaluate("typeof window.webkit").first, JSON("undefined"));
    gtktest::runFor(executor, 0.2);
    EXPECT_TRUE(messages->messages.empty());
    std::size_t logged = 0;
    // Adds 1 for each line that contains the text.
    for (const auto& line : log.messages()) logged += line.find("web-process extension") != std::string::npos;
    EXPECT_EQ(logged, 1u);  // once, for both views
}

TEST_F(LiveWebKitHostTest, ReleasingTheViewAtAnyMomentRunsNothingOfIt) {
    // Right after a load and a script: the completion never runs.
    pages->pages["/index.html"] = "<p>page</p>";
    bool completed = false;
    view->load(URLRequest{URL::parse(pageURL)});
    view->evaluateJavaScript("1", [&](auto, auto) { completed = true; });
    // No turn of the main loop lies between the calls above and this release, so the script's
    // completion is still outstanding.
    view.reset();
    gtktest::runFor(executor, 0.2);
    EXPECT_FALSE(completed);

    // From inside the message handler: the view goes while the engine delivers its message.
    view = makeLiveWKWebView({{0, 0}, {800, 600}}, configuration);
    // The message is already stored when this runs, so the wait in loadReadyPage still ends
    // although the view is gone.
    messages->onMessage = [&] { view.reset(); };
    loadReadyPage();
    EXPECT_EQ(view, nullptr);
    gtktest::runFor(executor, 0.1);
    // Still the one "ready": running the loop on after the release brought nothing more.
    EXPECT_EQ(messages->messages.size(), 1u);
}

}  // namespace
}  // namespace quillcast::platform
