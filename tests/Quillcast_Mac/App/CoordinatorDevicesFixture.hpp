// A coordinator for the device-list and manual-connection tests, in virtual time on the manual
// executor: a real USB transport over a fake hub, the recording Bluetooth transport (its reports fired
// by the test), and a real Wi-Fi transport that is never started, so every Wi-Fi connect gives up at
// once and calls its fallback. The Mac's keychain is an in-memory one whose random source a test can
// switch to failing. Small builders for the transports' list entries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "platform/CoreGraphics/SimulatedDisplays.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/UUID.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/Security/MemoryKeychainStore.hpp"
#include "platform/Security/SecRandom.hpp"
#include "tests/Quillcast_Mac/App/CoordinatorDependencies.hpp"
#include "tests/Quillcast_Mac/Transports/USB/USBTransportTestSupport.hpp"
#include "tests/support/FakeBluetoothTransport.hpp"
#include "tests/support/FakeWiFiBluetooth.hpp"
#include "tests/support/ProximityRecorder.hpp"

namespace quillcast::testing {

// Seeded random bytes, or none (errSecIO, zeroed) while `fails` is set.
class SwitchableSecRandom final : public platform::SecRandom {
  public:
    bool fails = false;
    platform::OSStatus copyBytes(std::span<std::uint8_t> out) override {
        return fails ? failing_.copyBytes(out) : seeded_.copyBytes(out);
    }

  private:
    platform::SeededSecRandom seeded_{7};
    platform::FailingSecRandom failing_{platform::errSecIO};
};

struct CoordinatorDevicesFixture : ::testing::Test {
    platform::ManualExecutor executor;
    platform::LogCapture capture;
    std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>();
    std::shared_ptr<platform::NotificationCenter> usbCenter =
        std::make_shared<platform::NotificationCenter>();
    std::shared_ptr<FakeUSBDeviceHub> hub = std::make_shared<FakeUSBDeviceHub>(usbCenter);
    std::shared_ptr<FakeMuxQueries> mux = std::make_shared<FakeMuxQueries>();
    std::shared_ptr<USBTransport> usb = USBTransport::make(
        {[hub = hub] { return hub; }, usbCenter, defaults, nullptr, [mux = mux] { return mux->open(); }});
    std::shared_ptr<FakeBluetoothTransport> bluetooth = FakeBluetoothTransport::make();
    std::shared_ptr<platform::MemoryKeychainStore> keychain =
        std::make_shared<platform::MemoryKeychainStore>();
    std::shared_ptr<SwitchableSecRandom> random = std::make_shared<SwitchableSecRandom>();
    std::shared_ptr<AppCoordinator> coordinator;

    CoordinatorDevicesFixture() {
        coordinator = AppCoordinator::make(dependencies(
            usb, bluetooth, defaults, [this] { return executor.now(); },
            AppleKeychainStore(keychain, random)));
        executor.runUntilIdle();
    }

    // A coordinator's collaborators under test: the given transports, defaults, clock and keychain; a
    // recording injector, access granted, fresh notification centres, simulated displays, no system
    // services, and a Wi-Fi transport whose Bluetooth side is a fake.
    static AppCoordinator::Dependencies dependencies(std::shared_ptr<Transport> usb,
                                                     std::shared_ptr<BluetoothTransportPort> bluetooth,
                                                     std::shared_ptr<platform::UserDefaults> defaults,
                                                     std::function<double()> clock,
                                                     AppleKeychainStore keychain) {
        auto d = coordinatorDependencies(std::move(clock), std::move(usb), std::move(bluetooth));
        d.injector = std::make_shared<ProximityRecorder>();
        d.defaults = std::move(defaults);
        d.displays = std::make_shared<platform::SimulatedDisplays>();
        d.startsSystemServices = false;
        WiFiTransport::Environment wifi;
        wifi.bluetooth = FakeWiFiBluetooth::make();
        d.wifi = std::move(wifi);
        d.keychain = std::move(keychain);
        return d;
    }

    // --- Builders. Peer ids are 16 bytes; `first` and `second` set the first two, the rest are 0x11.
    static BluetoothTrustKey trustKey(std::uint8_t first, std::uint8_t second = 0x11,
                                      BluetoothEndpoint endpoint = BluetoothEndpoint::production) {
        Bytes id(16, 0x11);
        id[0] = first;
        id[1] = second;
        return BluetoothTrustKey{endpoint, id};
    }
    static BluetoothDiscoveryKey peripheral(std::uint8_t n,
                                            BluetoothEndpoint endpoint = BluetoothEndpoint::production) {
        std::array<std::uint8_t, 16> bytes{};
        bytes.fill(0xA0);
        bytes[15] = n;
        return BluetoothDiscoveryKey{endpoint, platform::UUID(bytes)};
    }
    static BluetoothDeviceSummary advertisement(const BluetoothDiscoveryKey& id, std::string name, int rssi,
                                                std::optional<std::string> hint) {
        return BluetoothDeviceSummary{id, std::move(name), rssi, {}, std::move(hint)};
    }
    static BluetoothTrustedDeviceSummary paired(const BluetoothTrustKey& id,
                                                const BluetoothDiscoveryKey& discovery, std::string name,
                                                bool requiresPairing = false) {
        return BluetoothTrustedDeviceSummary{id, discovery, std::move(name), 0, requiresPairing};
    }
    static WiFiDevice wifiDevice(const BluetoothTrustKey& key, std::string model = "iPad13,4",
                                 std::optional<WirelessDiscovery::Route> route = std::nullopt) {
        WirelessDiscovery::Device service{platform::NWEndpoint::service("QC-ipad", "_quillcast._udp"),
                                          key.peerID,
                                          std::move(model),
                                          std::nullopt,
                                          std::move(route),
                                          std::uint16_t{7000}};
        return WiFiDevice{key, std::move(service), false};
    }
    static USBPhysicalAttachment cable(std::uint8_t n, USBPhysicalAttachment::State state,
                                       std::optional<BluetoothTrustKey> trust = std::nullopt) {
        std::array<std::uint8_t, 16> bytes{};
        bytes[0] = n;
        return USBPhysicalAttachment{platform::UUID(bytes), "Cable iPad", std::move(trust), state};
    }

    // --- The transports' reports, as they would arrive.
    void advertise(const std::vector<BluetoothDeviceSummary>& list) {
        bluetooth->reports.onDevicesChanged(list);
    }
    void pair(const std::vector<BluetoothTrustedDeviceSummary>& list) {
        bluetooth->reports.onTrustedDevicesChanged(list);
    }
    void listWiFi(const std::vector<WiFiDevice>& list) { coordinator->wifi()->onDevices(list); }
    void listCables(const std::vector<USBPhysicalAttachment>& list) { usb->onPhysicalAttachments(list); }
};

}  // namespace quillcast::testing
