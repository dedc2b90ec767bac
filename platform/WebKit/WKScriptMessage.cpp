/*
 * Keeps one handler per name in a sorted map and routes each posted message by looking its name up
 * there.
 */
#include "platform/WebKit/WKScriptMessage.hpp"

#include "platform/Precondition.hpp"

namespace quillcast::platform {

void WKUserContentController::addScriptMessageHandler(std::shared_ptr<WKScriptMessageHandler> handler,
                                                      const std::string& name) {
    QC_PRECONDITION(handler != nullptr, "adding no script message handler");
    // Without this check, emplace would keep the old handler and silently drop the new one.
    QC_PRECONDITION(!handlers_.contains(name), "a script message handler of this name is already registered");
    handlers_.emplace(name, std::move(handler));
}

void WKUserContentController::post(const WKScriptMessage& message) {
    auto found = handlers_.find(message.name);
    if (found == handlers_.end()) return;
    // The handler may remove itself while it runs.
    const std::shared_ptr<WKScriptMessageHandler> handler = found->second;
    // Only the local pointer is used from here on, since a removal during the call invalidates the
    // iterator.
    handler->didReceiveScriptMessage(*this, message);
}

std::vector<std::string> WKUserContentController::scriptMessageHandlerNames() const {
    std::vector<std::string> names;
    // Map order: names come out sorted, not in order of registration.
    for (const auto& [name, handler] : handlers_) names.push_back(name);
    return names;
}

}  // namespace quillcast::platform
