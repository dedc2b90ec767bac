// One line per change of the coordinator's published connection state, route, connected device,
// connection issue and cable rows, written to a sink: how the Linux application shows what the menu
// bar would. "state: <state>" (the current one first), "route: usb|wifi|bluetooth|none",
// "device: <short name> (<model identifier>)|unidentified|none", "issue: <transport>: <message>|none",
// and "cable: <name> <state>" per cable, "cable: <name> connected" for the cable the USB route runs on,
// or "cable: none". Main thread only; cancelling (or destroying) it stops the lines.
//
// The cable lines are written once the main queue's current turn has ended: within one turn the USB
// transport takes the connected iPad off the cable list before it reports the connection, and only
// the end of the turn says which of the two happened.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "platform/Foundation/Subscription.hpp"

namespace quillcast {

class StateTranscript {
  public:
    using Sink = std::function<void(const std::string& line)>;

    StateTranscript(AppCoordinator& coordinator, Sink sink);
    ~StateTranscript() { cancel(); }
    StateTranscript(const StateTranscript&) = delete;
    StateTranscript& operator=(const StateTranscript&) = delete;
    void cancel();

    // "device: <short model name> (<model identifier>)", the name as the page and the menu show it;
    // "device: unidentified" before the iPad has named its model, or "device: none".
    static std::string deviceLine(const std::optional<ConnectedDevice>& device);

  private:
    struct Cables {
        AppCoordinator* coordinator = nullptr;
        Sink sink;
        bool scheduled = false;
        std::vector<std::string> written;
        std::optional<std::string> connectingName;  // the cable whose channel opened last
        void changed(const std::shared_ptr<Cables>& self);
        void write();
    };

    std::shared_ptr<Cables> cables_;
    platform::SubscriptionSet subscriptions_;
};

}  // namespace quillcast
