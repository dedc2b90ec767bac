// The Bonjour browser as the Wi-Fi transport drives it: two handlers (its state, and the whole result
// set with the changes), start on a queue, cancel. The platform browser serves through
// `WiFiBrowser::wrap`; tests give their own. Handlers run on the queue given to `start`.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Network/NWBrowser.hpp"

namespace quillcast {

class WiFiBrowser {
  public:
    using State = platform::NWBrowser::State;
    using Result = platform::NWBrowser::Result;
    using Change = platform::NWBrowser::Change;
    using StateHandler = platform::NWBrowser::StateHandler;
    using ResultsHandler = platform::NWBrowser::ResultsHandler;

    virtual ~WiFiBrowser() = default;

    virtual void setStateUpdateHandler(StateHandler handler) = 0;
    virtual void setBrowseResultsChangedHandler(ResultsHandler handler) = 0;
    virtual void start(std::shared_ptr<platform::DispatchQueue> queue) = 0;
    virtual void cancel() = 0;

    // The platform browser behind this interface.
    static std::shared_ptr<WiFiBrowser> wrap(std::shared_ptr<platform::NWBrowser> browser);
    // The application's factory: a browser for the service type with TXT records in the default domain
    // (WirelessDiscovery::makeBrowser); while the process's Bonjour is being chosen, one that is made
    // and started once the choice is known (BonjourBackend::whenChosen).
    static std::shared_ptr<WiFiBrowser> make(const std::string& serviceType, bool peerToPeer);
};

}  // namespace quillcast
