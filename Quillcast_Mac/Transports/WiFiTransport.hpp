// The Wi-Fi transport as the coordinator drives it. In this form it browses nothing and never
// connects: start marks it started, stop reports disconnected; Bonjour browsing, the address resolver,
// the link driver and the session build on it in place. Owned by std::shared_ptr; main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Quillcast_Mac/Transports/Transport.hpp"

namespace quillcast {

class InputPipeline;

class WiFiTransport final : public Transport {
  public:
    WiFiTransport() : Transport(TransportKind::wifi, wifiPriority) {}
    static std::shared_ptr<WiFiTransport> make() { return std::make_shared<WiFiTransport>(); }

    void start() override { started = true; }
    void stop() override;
    void sendActiveArea(const ActiveAreaOverlay&) override {}
    void suspend() override {}
    void resume() override {}

    // Set by the coordinator in real-time mode; sessions hand samples to it on its queue.
    std::weak_ptr<InputPipeline> input;
    // Round-trip time of the link, in milliseconds.
    std::function<void(double)> onRTT;
    bool started = false;

    // Looks again at whether to connect, browse or hold back; the coordinator calls it after every
    // Bluetooth state change. Counted in this form.
    void reevaluate() { ++reevaluateCount; }
    // Whether Bluetooth carries the input now; the value already held changes nothing.
    void setBluetoothActive(bool active) { bluetoothActive = active; }
    // Address family of the session's remote endpoint: "ipv4", "ipv6" or "na".
    std::string family = "na";
    bool bluetoothActive = false;
    int reevaluateCount = 0;
};

}  // namespace quillcast
