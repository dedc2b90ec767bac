// The simulated iPad's Bluetooth side: a peripheral on a SimulatedRadio with the GATT service of each
// endpoint it serves (an event characteristic that notifies, a control characteristic that takes
// writes of both kinds and notifies; UUIDs from BluetoothEndpointProfile), the local names it
// advertises, a hook for the Mac's control writes and calls that notify the Mac. The protocol on top
// (Hello, pairing, secure frames) is for the tests to drive. Use from the test thread, like the radio.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CoreBluetooth/SimulatedDevice.hpp"
#include "platform/CoreBluetooth/SimulatedRadio.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/UUID.hpp"
#include "shared/BluetoothEndpoint.hpp"

namespace quillcast {

class BluetoothPeer {
  public:
    struct ControlWrite {
        BluetoothEndpoint endpoint;
        Bytes value;
        platform::CBCharacteristicWriteType type;
    };
    using ControlWriteHook = std::function<void(const ControlWrite&)>;

    BluetoothPeer(std::shared_ptr<platform::SimulatedRadio> radio, const platform::UUID& identifier,
                  std::vector<BluetoothEndpoint> endpoints = {allBluetoothEndpoints.begin(),
                                                              allBluetoothEndpoints.end()});
    // The device stays on the radio; its hook is cleared so no write reaches a gone peer.
    ~BluetoothPeer() { device_->setWriteHook({}); }
    BluetoothPeer(const BluetoothPeer&) = delete;
    BluetoothPeer& operator=(const BluetoothPeer&) = delete;

    platform::SimulatedDevice& device() { return *device_; }
    const std::vector<BluetoothEndpoint>& endpoints() const { return endpoints_; }

    static platform::CBUUID serviceUUID(BluetoothEndpoint endpoint);
    static platform::CBUUID eventUUID(BluetoothEndpoint endpoint);
    static platform::CBUUID controlUUID(BluetoothEndpoint endpoint);
    // The GATT services of the endpoints, in the order given.
    static std::vector<platform::SimulatedDevice::ServiceSpec> gattServices(
        const std::vector<BluetoothEndpoint>& endpoints);

    // --- Advertised local names: the three forms the Mac reads ------------------------------------
    // "W" + base64 of (peer ID bytes 0-3, model major, model minor): 9 characters. A model identifier
    // that is not two numbers from 0 to 255 ("iPad13,4") gives 0 and 0. REQUIRES: at least 4 ID bytes.
    static std::string fullHint(ByteView peerID, std::string_view modelIdentifier);
    // base64 of (peer ID bytes 0-1, host ID bytes 0-3, wake) without its "==": 10 characters.
    // REQUIRES: at least 2 peer ID bytes and 4 host ID bytes.
    static std::string compactHint(ByteView peerID, ByteView hostID, std::uint8_t wake);
    // A plain name (a device name, no hint) is the third form.

    // Advertises every endpoint's service with the local name (none: no name) from now on.
    void advertise(std::optional<std::string> localName);
    void stopAdvertising() { device_->stopAdvertising(); }
    // The iPad has retired the service it had for a forgotten Mac and not yet published the new one:
    // it goes on advertising, but a service discovery finds no service until `seconds` have passed.
    void retireServices(double seconds);

    // --- The Mac's writes and the iPad's notifications --------------------------------------------
    // Called on the radio's queue for every control write that reaches the iPad; also recorded.
    void onControlWrite(ControlWriteHook hook) { hook_ = std::move(hook); }
    const std::vector<ControlWrite>& controlWrites() const { return writes_; }
    // Notifies the Mac; answers how many links took the value (0 when it is not subscribed).
    std::size_t notifyEvent(BluetoothEndpoint endpoint, Bytes value);
    std::size_t notifyControl(BluetoothEndpoint endpoint, Bytes value);
    // Both characteristics of the endpoint have notifications on.
    bool isSubscribed(BluetoothEndpoint endpoint) const;

  private:
    std::shared_ptr<platform::SimulatedRadio> radio_;
    std::shared_ptr<platform::SimulatedDevice> device_;
    std::vector<BluetoothEndpoint> endpoints_;
    ControlWriteHook hook_;
    std::vector<ControlWrite> writes_;
};

}  // namespace quillcast
