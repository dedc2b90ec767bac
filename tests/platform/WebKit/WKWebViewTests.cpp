#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/WebKit/RecordingJavaScriptHost.hpp"
#include "platform/WebKit/WKWebView.hpp"

using namespace quillcast::platform;

namespace {

class Recorder final : public WKScriptMessageHandler {
  public:
    std::vector<std::string> bodies;
    bool removeSelf = false;
    void didReceiveScriptMessage(WKUserContentController& controller,
                                 const WKScriptMessage& message) override {
        bodies.push_back(message.body.dump());
        if (removeSelf) controller.removeScriptMessageHandler(message.name);
    }
};

TEST(WKWebViewTest, CallsGoToTheEngineAndClicksToThePage) {
    auto host = std::make_shared<RecordingJavaScriptHost>();
    WKWebView webView({0, 0, 300, 200}, std::make_shared<WKWebViewConfiguration>(), host);
    webView.load(URLRequest{URL::parse("quillcast://ui/index.html")});
    webView.reload();
    webView.evaluateJavaScript("f()");
    webView.callAsyncJavaScript("return a", {{"a", 1}}, WKContentWorld::page);
    webView.mouseDown(NSEvent{});
    using Kind = RecordingJavaScriptHost::Kind;
    ASSERT_EQ(host->calls().size(), 5u);
    EXPECT_EQ(host->calls()[0].kind, Kind::load);
    EXPECT_EQ(host->calls()[0].url->absoluteString(), "quillcast://ui/index.html");
    EXPECT_EQ(host->calls()[1].kind, Kind::reload);
    EXPECT_EQ(host->calls()[2].script, "f()");
    EXPECT_EQ(host->calls()[3].arguments.at("a"), 1);
    EXPECT_EQ(host->calls()[4].kind, Kind::pageMouseDown);

    // The page content fills the view and answers hit tests over it.
    EXPECT_TRUE(webView.isFlipped());
    webView.setFrame({0, 0, 500, 400});
    EXPECT_EQ(webView.pageContentView().frame(), CGRect(0, 0, 500, 400));
    EXPECT_EQ(webView.hitTest({450, 350}), &webView.pageContentView());
    EXPECT_EQ(webView.hitTest({501, 10}), nullptr);
}

TEST(WKWebViewTest, MessagesGoToTheHandlerOfTheirName) {
    WKUserContentController controller;
    auto recorder = std::make_shared<Recorder>();
    controller.addScriptMessageHandler(recorder, "quillCast");
    controller.post({"other", 1, {}});
    controller.post({"quillCast", {{"action", "ready"}}, {}});
    recorder->removeSelf = true;
    controller.post({"quillCast", 2, {}});
    controller.post({"quillCast", 3, {}});
    EXPECT_EQ(recorder->bodies, (std::vector<std::string>{R"({"action":"ready"})", "2"}));
    EXPECT_FALSE(controller.hasScriptMessageHandler("quillCast"));
}

TEST(WKWebViewTest, SchemeHandlersByScheme) {
    class Nothing final : public WKURLSchemeHandler {
        void startURLSchemeTask(WKWebView&, const std::shared_ptr<WKURLSchemeTask>&) override {}
        void stopURLSchemeTask(WKWebView&, const std::shared_ptr<WKURLSchemeTask>&) override {}
    };
    WKWebViewConfiguration configuration;
    auto handler = std::make_shared<Nothing>();
    configuration.setURLSchemeHandler(handler, "quillcast");
    EXPECT_EQ(configuration.urlSchemeHandler("QuillCast"), handler);
    EXPECT_EQ(configuration.urlSchemeHandler("https"), nullptr);
    EXPECT_TRUE(WKWebViewConfiguration::isBuiltInScheme("HTTPS"));
    EXPECT_FALSE(WKWebViewConfiguration::isBuiltInScheme("quillcast"));
}

}  // namespace
