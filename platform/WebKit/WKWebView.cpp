/*
 * Sets up a web view around one child view that stands for the page, sharing ownership of the
 * configuration and the engine.
 */
#include "platform/WebKit/WKWebView.hpp"

#include "platform/Precondition.hpp"

namespace quillcast::platform {

WKWebView::WKWebView(CGRect frame, std::shared_ptr<WKWebViewConfiguration> configuration,
                     std::shared_ptr<JavaScriptHost> host)
    : NSView(frame),
      configuration_(std::move(configuration)),
      host_(std::move(host)),
      pageContent_(std::make_shared<NSView>()) {
    // Tests the members, because the parameters were already moved from in the initializer list.
    QC_PRECONDITION(configuration_ != nullptr, "a web view needs a configuration");
    QC_PRECONDITION(host_ != nullptr, "a web view needs an engine");
    setFlipped(true);
    pageContent_->setFlipped(true);
    pageContent_->setFillsSuperview(true);
    pageContent_->setFrame(bounds());
    addSubview(pageContent_);
}

}  // namespace quillcast::platform
