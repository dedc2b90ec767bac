// The live engine behind a WKWebView: a WebKitGTK 4.1 view on the GTK main thread. It registers the
// configuration's URL schemes (secure and CORS-enabled) with their handlers and its script-message
// names with the user-content controller, asks the view's navigation delegate about every navigation
// and new window, reports the end of the web process, lets the view filter the context menu
// (willOpenMenu) and never offers the inspector.
//
// Script messages arrive through the web-process extension (web-extensions/ beside the executable, or
// $QUILLCAST_WEB_EXTENSIONS_DIR), which reports for each one whether the main frame posted it and the
// URL of the posting frame; the engine's own UI-process API tells neither. When the extension is
// missing the page gets no message handlers at all, so nothing it posts arrives (logged once). Every
// document the schemes answer also forbids loading another into a frame (frame-src 'none').
//
// Clicks reach the engine from GTK itself, so pageMouseDown does nothing; a left click that the view's
// hit test keeps for itself (the settings window's drag areas) goes to the view's mouseDown instead
// of the page, a single press once the mouse has moved past the drag threshold. Completions run on the main
// thread, or never once the host is gone. Main thread only, with GtkSession running.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/WebKit/JavaScriptHost.hpp"
#include "platform/WebKit/WKWebView.hpp"
#include "platform/WebKit/WKWebViewConfiguration.hpp"

namespace quillcast::platform {

class LiveWebKitHost final : public JavaScriptHost, public std::enable_shared_from_this<LiveWebKitHost> {
  public:
    // A host for the configuration as it is now; nothing when GTK does not run (no display, or a
    // build without WebKitGTK). The web-process extension is looked for in `webExtensionsDirectory`
    // when given, else as above.
    static std::shared_ptr<LiveWebKitHost> make(
        std::shared_ptr<WKWebViewConfiguration> configuration,
        std::optional<std::string> webExtensionsDirectory = std::nullopt);
    ~LiveWebKitHost() override;

    // The view that scheme handlers, the navigation delegate and the context-menu filter are given;
    // held weakly. Until then (and once it is gone) schemes fail their requests, navigation follows
    // the engine's default and the context menu opens unfiltered.
    void attach(const std::shared_ptr<WKWebView>& view);
    // The engine's GtkWidget, for the window that shows it.
    void* gtkWidget() const;
    // Writes a PNG of what the view shows now; the completion (main thread, never once the host is
    // gone) says whether it was written. The view must be on screen.
    void snapshotPNG(const std::string& path, std::function<void(bool written)> completion);

    void load(const URLRequest& request) override;
    void reload() override;
    void evaluateJavaScript(const std::string& script, JavaScriptCompletion completion) override;
    void callAsyncJavaScript(const std::string& functionBody, const std::map<std::string, JSON>& arguments,
                             WKContentWorld world, JavaScriptCompletion completion) override;
    void pageMouseDown(const NSEvent&) override {}

    struct Engine;  // the GTK side

  private:
    explicit LiveWebKitHost(std::unique_ptr<Engine> engine);
    std::unique_ptr<Engine> engine_;
};

// A web view on a live engine; nothing when GTK does not run.
std::shared_ptr<WKWebView> makeLiveWKWebView(CGRect frame,
                                             std::shared_ptr<WKWebViewConfiguration> configuration);

}  // namespace quillcast::platform
