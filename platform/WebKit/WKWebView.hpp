// The web view: a view that shows a page, driven by a JavaScriptHost (the engine). Loads, reloads and
// scripts go to the host; clicks the view does not take go to the page through the host. Its page
// content is a subview filling it, which the inherited hit test answers for points over the page.
// Flipped, as the platform's web view is. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/AppKit/NSMenu.hpp"
#include "platform/AppKit/NSView.hpp"
#include "platform/WebKit/JavaScriptHost.hpp"
#include "platform/WebKit/WKNavigationDelegate.hpp"
#include "platform/WebKit/WKWebViewConfiguration.hpp"

namespace quillcast::platform {

class WKWebView : public NSView {
  public:
    // REQUIRES: configuration and host.
    WKWebView(CGRect frame, std::shared_ptr<WKWebViewConfiguration> configuration,
              std::shared_ptr<JavaScriptHost> host);

    const WKWebViewConfiguration& configuration() const { return *configuration_; }
    // The engine that shows the page.
    const std::shared_ptr<JavaScriptHost>& host() const { return host_; }
    // The view that stands for the page's content; hit tests over the page answer it.
    NSView& pageContentView() const { return *pageContent_; }

    void load(const URLRequest& request) { host_->load(request); }
    void reload() { host_->reload(); }
    void evaluateJavaScript(const std::string& script, JavaScriptCompletion completion = {}) {
        host_->evaluateJavaScript(script, std::move(completion));
    }
    void callAsyncJavaScript(const std::string& functionBody, const std::map<std::string, JSON>& arguments,
                             WKContentWorld world, JavaScriptCompletion completion = {}) {
        host_->callAsyncJavaScript(functionBody, arguments, world, std::move(completion));
    }

    // Held weakly, as the platform holds its delegates.
    std::shared_ptr<WKNavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }
    void setNavigationDelegate(const std::shared_ptr<WKNavigationDelegate>& delegate) {
        navigationDelegate_ = delegate;
    }

    // Passes the click to the page.
    void mouseDown(const NSEvent& event) override { host_->pageMouseDown(event); }

  private:
    std::shared_ptr<WKWebViewConfiguration> configuration_;
    std::shared_ptr<JavaScriptHost> host_;
    std::shared_ptr<NSView> pageContent_;
    std::weak_ptr<WKNavigationDelegate> navigationDelegate_;
};

}  // namespace quillcast::platform
