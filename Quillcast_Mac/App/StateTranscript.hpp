// One line per change of the coordinator's published connection state, route, connected device,
// connection issue and cable rows, written to a sink: how the Linux application shows what the menu
// bar would. "state: <state>" (the current one first), "route: usb|wifi|bluetooth|none",
// "device: <model>|unidentified|none", "issue: <transport>: <message>|none", "cable: <name> <state>" or
// "cable: none". Main thread only; cancelling (or destroying) it stops the lines.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "platform/Foundation/Subscription.hpp"

namespace quillcast {

class StateTranscript {
  public:
    using Sink = std::function<void(const std::string& line)>;

    StateTranscript(AppCoordinator& coordinator, Sink sink);
    void cancel() { subscriptions_.cancelAll(); }

    // "device: <model identifier>", "device: unidentified" before the iPad has named its model, or
    // "device: none".
    static std::string deviceLine(const std::optional<ConnectedDevice>& device);

  private:
    Sink sink_;
    platform::SubscriptionSet subscriptions_;
};

}  // namespace quillcast
