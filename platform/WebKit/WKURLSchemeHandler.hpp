// The object a web view configuration names for one custom URL scheme: the web view hands it every
// request of that scheme, and tells it when the page no longer wants an answer. Main thread only.
#pragma once

#include <memory>

#include "platform/WebKit/WKURLSchemeTask.hpp"

namespace quillcast::platform {

class WKWebView;

class WKURLSchemeHandler {
  public:
    virtual ~WKURLSchemeHandler() = default;

    // Answers the task, now or later; a handler that answers later must keep the task.
    virtual void startURLSchemeTask(WKWebView& webView, const std::shared_ptr<WKURLSchemeTask>& task) = 0;
    // After this the task must not be answered.
    virtual void stopURLSchemeTask(WKWebView& webView, const std::shared_ptr<WKURLSchemeTask>& task) = 0;
};

}  // namespace quillcast::platform
