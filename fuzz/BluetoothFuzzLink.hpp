// The linked transport the Bluetooth fuzz targets drive: a started transport on the manual executor
// with one paired iPad (peer 1 on peripheral 1, on both endpoints) on the simulated radio, connected in
// resume mode and walked up the GATT ladder (subscribed, its pairing request sent). The lab endpoint's
// setting is on, so both endpoints are reached. Log lines stay off the fuzzer's output.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "platform/CoreBluetooth/SimulatedRadio.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Log/Logger.hpp"
#include "tests/peer/BluetoothPeer.hpp"

namespace quillcast::fuzzing {

struct BluetoothFuzzLink {
    static const platform::UUID& peripheralID() {
        static const platform::UUID id = *platform::UUID::parse("00000001-0000-0000-0000-000000000000");
        return id;
    }
    static BluetoothTrustStore::StoreData storeData() {
        const Bytes host{0xc0, 0xff, 0xee, 0x01, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        return {
            host,
            {{Bytes(16, 1), peripheralID(), "iPad", platform::SecureBytes(Bytes(32, 1)), std::nullopt, {}}}};
    }
    // The stored document's bytes, encoded once per process: every input starts from the same store.
    static const Bytes& storeDocument() {
        static const Bytes document = platform::encodeJSON(storeData());
        return document;
    }

    platform::LogCapture quiet;
    platform::ManualExecutor executor;
    std::shared_ptr<platform::SimulatedRadio> radio = platform::SimulatedRadio::make();
    BluetoothPeer ipad{radio, peripheralID()};
    std::shared_ptr<BluetoothTransport> transport;

    BluetoothFuzzLink() {
        auto persistence = std::make_shared<MemoryBluetoothTrustPersistence>();
        for (const char* partition : {"store-v1", "lab-store-v1"})
            persistence->put(partition, storeDocument());
        BluetoothTransport::Environment environment;
        environment.trustStore = std::make_shared<BluetoothTrustStore>(persistence);
        environment.trustPersistence = persistence;
        environment.ioQueue = platform::DispatchQueue::make(std::string(BluetoothTransport::ioQueueLabel),
                                                            platform::DispatchQoS::userInitiated);
        environment.makeCentral = radio->maker();
        environment.defaults = std::make_shared<platform::UserDefaults>();
        environment.defaults->set(std::string(BluetoothTransport::labEndpointDefaultsKey), true);
        environment.random = std::make_shared<platform::SeededSecRandom>(11);
        transport = BluetoothTransport::make(std::move(environment));
        transport->start();
        executor.advance(radio->stateReportDelay);
    }

    // The resume connection. Aborts unless the link was subscribed.
    void connect(BluetoothEndpoint endpoint) {
        const BluetoothDiscoveryKey key{endpoint, peripheralID()};
        transport->ioQueue->sync([&] {
            auto peer = transport->trustStore->peer({endpoint, Bytes(16, 1)});
            auto found = transport->manager->retrievePeripherals({peripheralID()});
            if (!found.empty())
                transport->connect(found.front(), key, DirectPairingMode::resume, peer, std::nullopt,
                                   std::nullopt, 0);
        });
        executor.advance(0.3);
        // Subscribed; the pairing request goes out as soon as both notifications are on.
        const auto phase = transport->endpointSession.phase;
        if (phase != BluetoothEndpointSession::Phase::subscribing &&
            phase != BluetoothEndpointSession::Phase::authenticating &&
            phase != BluetoothEndpointSession::Phase::authenticated)  // an iPad that answered at once
            std::abort();
    }
    // Stops at once: what the stop posts runs, and timers still pending are dropped with the executor.
    ~BluetoothFuzzLink() {
        transport->stop();
        executor.runUntilIdle();
    }
};

}  // namespace quillcast::fuzzing
