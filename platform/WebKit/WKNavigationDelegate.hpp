// What a web view asks of its owner about navigation: whether to follow a link or load (answered
// through the decision handler, at once or later, exactly once), and the notice that the page's content
// process ended. Main thread only.
#pragma once

#include <functional>

#include "platform/Foundation/URLResponse.hpp"

namespace quillcast::platform {

class WKWebView;

enum class WKNavigationActionPolicy { cancel, allow };

enum class WKNavigationType { linkActivated, formSubmitted, backForward, reload, formResubmitted, other };

struct WKNavigationAction {
    URLRequest request;
    WKNavigationType navigationType = WKNavigationType::other;
    // Whether the navigation replaces the main frame's document (false for a sub-frame).
    bool targetsMainFrame = true;
};

class WKNavigationDelegate {
  public:
    virtual ~WKNavigationDelegate() = default;
    virtual void decidePolicyForNavigationAction(
        WKWebView& webView, const WKNavigationAction& action,
        std::function<void(WKNavigationActionPolicy)> decisionHandler) = 0;
    virtual void webContentProcessDidTerminate(WKWebView&) {}
};

}  // namespace quillcast::platform
