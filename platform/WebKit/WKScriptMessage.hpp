// Messages a page posts to the native side (window.webkit.messageHandlers.<name>.postMessage(body)),
// the handlers that receive them, and the user-content controller that routes them by name. Main
// thread only.
//
// The controller keeps its handlers strongly, as the platform's does; a handler that must not keep its
// owner alive holds it weakly. A handler may add or remove handlers while it runs.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Foundation/URLResponse.hpp"

namespace quillcast::platform {

// The frame a message came from: the main frame or a sub-frame, and the request of its document.
struct WKFrameInfo {
    bool isMainFrame = true;
    URLRequest request;
};

struct WKScriptMessage {
    std::string name;
    JSON body;
    WKFrameInfo frameInfo;
};

class WKUserContentController;

class WKScriptMessageHandler {
  public:
    virtual ~WKScriptMessageHandler() = default;
    virtual void didReceiveScriptMessage(WKUserContentController& controller,
                                         const WKScriptMessage& message) = 0;
};

class WKUserContentController {
  public:
    // REQUIRES: no handler is registered under `name` (the platform raises for a duplicate).
    void addScriptMessageHandler(std::shared_ptr<WKScriptMessageHandler> handler, const std::string& name);
    void removeScriptMessageHandler(const std::string& name) { handlers_.erase(name); }
    void removeAllScriptMessageHandlers() { handlers_.clear(); }
    bool hasScriptMessageHandler(const std::string& name) const { return handlers_.contains(name); }
    // The names with a handler, for the engine to register.
    std::vector<std::string> scriptMessageHandlerNames() const;

    // The page side: hands the message to the handler of its name; dropped when there is none.
    void post(const WKScriptMessage& message);

  private:
    std::map<std::string, std::shared_ptr<WKScriptMessageHandler>> handlers_;
};

}  // namespace quillcast::platform
