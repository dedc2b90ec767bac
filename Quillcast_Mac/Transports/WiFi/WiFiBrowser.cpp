#include "Quillcast_Mac/Transports/WiFi/WiFiBrowser.hpp"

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

}  // namespace

std::shared_ptr<WiFiBrowser> WiFiBrowser::wrap(std::shared_ptr<platform::NWBrowser> browser) {
    return std::make_shared<PlatformBrowser>(std::move(browser));
}

std::shared_ptr<WiFiBrowser> WiFiBrowser::make(const std::string& serviceType, bool peerToPeer) {
    return wrap(WirelessDiscovery::makeBrowser(serviceType, peerToPeer));
}

}  // namespace quillcast
