// What a web view is created with: its website data store, the handlers of custom URL schemes, the
// user-content controller that routes script messages, and whether page elements may go full screen.
// The web view copies nothing: changes after its creation are not seen by the live engine. Main thread
// only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WebKit/WKScriptMessage.hpp"
#include "platform/WebKit/WKURLSchemeHandler.hpp"

namespace quillcast::platform {

enum class WKWebsiteDataStore { defaultStore, nonPersistent };

class WKWebViewConfiguration {
  public:
    WKWebsiteDataStore websiteDataStore = WKWebsiteDataStore::defaultStore;
    bool elementFullscreenEnabled = false;
    std::shared_ptr<WKUserContentController> userContentController =
        std::make_shared<WKUserContentController>();

    // Schemes the engine loads itself; no handler may take them.
    static bool isBuiltInScheme(std::string_view scheme);

    // REQUIRES: `scheme` is not built in and has no handler yet (the platform raises for either). The
    // scheme is matched without regard to ASCII case.
    void setURLSchemeHandler(std::shared_ptr<WKURLSchemeHandler> handler, std::string_view scheme);
    std::shared_ptr<WKURLSchemeHandler> urlSchemeHandler(std::string_view scheme) const;
    // The schemes with a handler, lower-cased, for the engine to register.
    std::vector<std::string> urlSchemes() const;

  private:
    std::map<std::string, std::shared_ptr<WKURLSchemeHandler>, std::less<>> schemeHandlers_;
};

}  // namespace quillcast::platform
