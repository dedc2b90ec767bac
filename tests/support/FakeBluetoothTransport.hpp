// A recording Bluetooth transport for coordinator tests: the Transport calls of FakeTransport's kind,
// plus the coordinator's Bluetooth operations (route defaults, attach) in one ordered log, and the
// defaults' legacy keys as they were when the route defaults arrived.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothMainHandoff.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTransportPort.hpp"

namespace quillcast::testing {

class FakeBluetoothTransport final : public BluetoothTransportPort {
  public:
    static std::shared_ptr<FakeBluetoothTransport> make() {
        return std::make_shared<FakeBluetoothTransport>();
    }

    std::vector<std::string>* log = nullptr;  // shared with other fakes to see the order across them
    std::vector<std::string> calls;
    bool onIOQueue = false;
    int ioQueueHops = 0;
    std::shared_ptr<platform::UserDefaults> routeDefaults;
    bool legacyKeyPresentAtRouteDefaults = false;
    std::weak_ptr<BluetoothInputPipeline> pipeline;
    std::shared_ptr<BluetoothMainHandoff> mailbox;  // none unless the test gives one
    int drainsScheduled = 0;
    std::vector<bool> deferrals;

    void start() override { note("bluetooth.start"); }
    void stop() override { note("bluetooth.stop"); }
    void sendActiveArea(const ActiveAreaOverlay&) override {}
    void suspend() override { note("bluetooth.suspend"); }
    void resume() override {}
    bool isOnIOQueue() const override { return onIOQueue; }
    void runOnIOQueue(const std::function<void()>& block) override {
        ++ioQueueHops;
        onIOQueue = true;
        block();
        onIOQueue = false;
    }
    void setRouteDefaults(std::shared_ptr<platform::UserDefaults> defaults) override {
        legacyKeyPresentAtRouteDefaults = defaults->contains("paused");
        routeDefaults = std::move(defaults);
        note(onIOQueue ? "bluetooth.routeDefaults(on queue)" : "bluetooth.routeDefaults");
    }
    void attach(const std::shared_ptr<BluetoothInputPipeline>& attached) override {
        pipeline = attached;
        note("bluetooth.attach");
    }
    std::shared_ptr<BluetoothMainHandoff> realtimeMailbox() const override { return mailbox; }
    void scheduleInputDrain() override { ++drainsScheduled; }
    void setUSBConnectionDeferred(bool deferred) override { deferrals.push_back(deferred); }
    void fireState(const ConnectionState& state) { reportState(state); }
    void fireEvent(const PencilEvent& event) { reportEvent(event); }

  private:
    void note(std::string call) {
        calls.push_back(call);
        if (log) log->push_back(std::move(call));
    }
};

}  // namespace quillcast::testing
