/*
 * Puts a platform browser behind the browser interface, either one that exists already or one
 * created later, when the Bonjour choice is known. In the later case, handlers given early are
 * stored and `start` asks for a callback on the browsing queue. That callback creates the browser,
 * hands it the stored handlers and starts it. Cancelling before the callback means no browser is
 * created.
 */
#include "Quillcast_Mac/Transports/WiFi/WiFiBrowser.hpp"

#include "platform/Network/BonjourBackend.hpp"
#include "shared/WirelessDiscovery.hpp"

namespace quillcast {

namespace {

class PlatformBrowser final : public WiFiBrowser {
  public:
    explicit PlatformBrowser(std::shared_ptr<platform::NWBrowser> browser) : browser_(std::move(browser)) {}
    void setStateUpdateHandler(StateHandler handler) override {
        browser_->setStateUpdateHandler(std::move(handler));
    }
    void setBrowseResultsChangedHandler(ResultsHandler handler) override {
        browser_->setBrowseResultsChangedHandler(std::move(handler));
    }
    void start(std::shared_ptr<platform::DispatchQueue> queue) override { browser_->start(std::move(queue)); }
    void cancel() override { browser_->cancel(); }

  private:
    const std::shared_ptr<platform::NWBrowser> browser_;
};

// The platform browser made once the process knows which Bonjour it uses (Avahi or the registry
// inside the process): browsing starts then, and the choice never holds up anything else. Used on the
// queue it is started on.
class BrowserAfterBonjourChoice final : public WiFiBrowser,
                                        public std::enable_shared_from_this<BrowserAfterBonjourChoice> {
  public:
    BrowserAfterBonjourChoice(std::string serviceType, bool peerToPeer)
        : serviceType_(std::move(serviceType)), peerToPeer_(peerToPeer) {}
    void setStateUpdateHandler(StateHandler handler) override {
        // Before the browser exists the handler is only stored; afterwards it goes straight
        // through, because `startBrowsing` has already handed over the stored one.
        if (browser_) return browser_->setStateUpdateHandler(std::move(handler));
        stateHandler_ = std::move(handler);
    }
    void setBrowseResultsChangedHandler(ResultsHandler handler) override {
        if (browser_) return browser_->setBrowseResultsChangedHandler(std::move(handler));
        resultsHandler_ = std::move(handler);
    }
    void start(std::shared_ptr<platform::DispatchQueue> queue) override {
        // A second start is ignored, so at most one callback is registered, and a cancelled
        // browser cannot be started again.
        if (started_ || cancelled_) return;
        started_ = true;
        // Held weakly, so waiting for the choice does not keep an abandoned browser alive; if it
        // is gone by then, nothing starts.
        const std::weak_ptr<BrowserAfterBonjourChoice> weak = weak_from_this();
        platform::BonjourBackend::whenChosen(queue, [weak, queue] {
            if (auto self = weak.lock()) self->startBrowsing(queue);
        });
    }
    void cancel() override {
        cancelled_ = true;
        // Dropping the stored handlers also releases whatever they captured, even if the choice is
        // still pending.
        stateHandler_ = nullptr;
        resultsHandler_ = nullptr;
        if (browser_) browser_->cancel();
    }

  private:
    void startBrowsing(const std::shared_ptr<platform::DispatchQueue>& queue) {
        // `cancel` may have come between `start` and this callback.
        if (cancelled_ || browser_) return;
        browser_ = WirelessDiscovery::makeBrowser(serviceType_, peerToPeer_);
        // Both handlers go in before `start`, so the first state and the first results cannot slip
        // past them.
        if (stateHandler_) browser_->setStateUpdateHandler(std::move(stateHandler_));
        if (resultsHandler_) browser_->setBrowseResultsChangedHandler(std::move(resultsHandler_));
        browser_->start(queue);
    }

    const std::string serviceType_;
    const bool peerToPeer_;
    bool started_ = false;
    bool cancelled_ = false;
    StateHandler stateHandler_;
    ResultsHandler resultsHandler_;
    std::shared_ptr<platform::NWBrowser> browser_;
};

}  // namespace

std::shared_ptr<WiFiBrowser> WiFiBrowser::wrap(std::shared_ptr<platform::NWBrowser> browser) {
    return std::make_shared<PlatformBrowser>(std::move(browser));
}

std::shared_ptr<WiFiBrowser> WiFiBrowser::make(const std::string& serviceType, bool peerToPeer) {
    if (platform::BonjourBackend::choosing())
        return std::make_shared<BrowserAfterBonjourChoice>(serviceType, peerToPeer);
    return wrap(WirelessDiscovery::makeBrowser(serviceType, peerToPeer));
}

}  // namespace quillcast
