// A Bluetooth transport on the manual executor with a trust store over in-memory partitions, in-memory
// user defaults and the simulated radio, recording what it publishes to the main thread. Peers are
// made from one byte: peer ID and secret filled with it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "platform/CoreBluetooth/SimulatedRadio.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/JSONCoding.hpp"

namespace quillcast::testing {

inline platform::UUID peripheralNumber(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-0000-0000-0000-000000000000", n);
    return *platform::UUID::parse(text);
}

inline BluetoothTrustStore::StoredPeer storedPeer(std::uint8_t id, std::string name, int peripheral,
                                                  std::optional<bool> requiresPairing = {}) {
    return {Bytes(16, id),   peripheralNumber(peripheral),
            std::move(name), platform::SecureBytes(Bytes(32, id)),
            requiresPairing, {}};
}

inline BluetoothTrustKey trustKey(std::uint8_t id,
                                  BluetoothEndpoint endpoint = BluetoothEndpoint::production) {
    return {endpoint, Bytes(16, id)};
}

struct BluetoothTrustFixture : ::testing::Test {
    static inline const Bytes hostID =
        Bytes{0xc0, 0xff, 0xee, 0x01, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static inline const std::string hostText = "c0ffee01";  // the short form the iPad advertises

    platform::ManualExecutor executor;
    std::shared_ptr<platform::SimulatedRadio> radio = platform::SimulatedRadio::make();
    std::shared_ptr<MemoryBluetoothTrustPersistence> persistence =
        std::make_shared<MemoryBluetoothTrustPersistence>();
    std::shared_ptr<BluetoothTrustStore> store;
    std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>();
    std::shared_ptr<BluetoothTransport> transport;
    int centralsMade = 0;
    std::vector<std::vector<BluetoothTrustedDeviceSummary>> trustedLists;
    std::vector<std::vector<BluetoothDeviceSummary>> deviceLists;
    int trustRecoveries = 0;
    int discoveryRequests = 0;

    // Stores the partitions' documents (before the store opens).
    void keep(std::vector<BluetoothTrustStore::StoredPeer> productionPeers,
              std::vector<BluetoothTrustStore::StoredPeer> labPeers = {}) {
        persistence->put("store-v1",
                         platform::encodeJSON(BluetoothTrustStore::StoreData{hostID, productionPeers}));
        if (!labPeers.empty())
            persistence->put("lab-store-v1",
                             platform::encodeJSON(BluetoothTrustStore::StoreData{hostID, labPeers}));
    }

    // The lab endpoint turned on for the next start (it is off unless a setting says so).
    void labOn() { defaults->set(std::string(BluetoothTransport::labEndpointDefaultsKey), true); }

    // The transport on its own I/O queue; with `openStore` the store is opened now and injected.
    void build(bool openStore = true) {
        BluetoothTransport::Environment environment;
        if (openStore) store = environment.trustStore = std::make_shared<BluetoothTrustStore>(persistence);
        environment.trustPersistence = persistence;
        environment.ioQueue = platform::DispatchQueue::make(std::string(BluetoothTransport::ioQueueLabel),
                                                            platform::DispatchQoS::userInitiated);
        environment.makeCentral = [this, maker = radio->maker()](auto delegate, auto queue) {
            ++centralsMade;
            return maker(std::move(delegate), std::move(queue));
        };
        environment.defaults = defaults;
        environment.random = std::make_shared<platform::SeededSecRandom>(11);
        transport = BluetoothTransport::make(std::move(environment));
        transport->onTrustedDevicesChanged = [this](const auto& list) { trustedLists.push_back(list); };
        transport->onDevicesChanged = [this](const auto& list) { deviceLists.push_back(list); };
        transport->onTrustRecovered = [this] { ++trustRecoveries; };
        transport->onPeerDiscoveryNeeded = [this] { ++discoveryRequests; };
    }

    // Runs `body` on the I/O queue now, then lets the main thread take the publications.
    template <class Body>
    void onIO(Body body) {
        transport->ioQueue->sync(body);
        executor.runUntilIdle();
    }

    void see(const BluetoothDiscoveryKey& key, std::string name, int rssi,
             std::optional<std::string> hint = std::nullopt) {
        transport->seenPeripherals[key] = {nullptr, std::move(name), rssi, 0, false, std::move(hint)};
    }
};

}  // namespace quillcast::testing
