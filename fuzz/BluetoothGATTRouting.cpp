// The Bluetooth transport's value routing on arbitrary values from the iPad. The first input byte picks
// the endpoint (bit 0: lab) and the phase (bit 1: authenticated, else authenticating); then each value
// is a head byte (bit 6: on the control characteristic, else the event one; low 6 bits: its length, cut
// to what is left) and its bytes. A linked, subscribed transport on the simulated radio receives them as
// notifications: whatever it answers, it never crashes or hangs.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "platform/CoreBluetooth/SimulatedRadio.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Log/Logger.hpp"
#include "tests/peer/BluetoothPeer.hpp"

namespace {

using namespace quillcast;

platform::UUID peripheralID() {
    return *platform::UUID::parse("00000001-0000-0000-0000-000000000000");
}

BluetoothTrustStore::StoreData storeData() {
    const Bytes host{0xc0, 0xff, 0xee, 0x01, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    return {host, {{Bytes(16, 1), peripheralID(), "iPad", Bytes(32, 1), std::nullopt, {}}}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const BluetoothEndpoint endpoint = (data[0] & 1) ? BluetoothEndpoint::lab : BluetoothEndpoint::production;
    const auto phase = (data[0] & 2) ? BluetoothEndpointSession::Phase::authenticated
                                     : BluetoothEndpointSession::Phase::authenticating;

    platform::LogCapture quiet;  // the link's log lines stay off the fuzzer's output
    platform::ManualExecutor executor;
    auto radio = platform::SimulatedRadio::make();
    BluetoothPeer ipad(radio, peripheralID());
    auto persistence = std::make_shared<MemoryBluetoothTrustPersistence>();
    for (const char* partition : {"store-v1", "lab-store-v1"})
        persistence->put(partition, platform::encodeJSON(storeData()));

    BluetoothTransport::Environment environment;
    environment.trustStore = std::make_shared<BluetoothTrustStore>(persistence);
    environment.trustPersistence = persistence;
    environment.ioQueue = platform::DispatchQueue::make(std::string(BluetoothTransport::ioQueueLabel),
                                                        platform::DispatchQoS::userInitiated);
    environment.makeCentral = radio->maker();
    environment.defaults = std::make_shared<platform::UserDefaults>();
    environment.random = std::make_shared<platform::SeededSecRandom>(11);
    auto transport = BluetoothTransport::make(std::move(environment));
    transport->start();
    executor.advance(radio->stateReportDelay);

    const BluetoothDiscoveryKey key{endpoint, peripheralID()};
    transport->ioQueue->sync([&] {
        auto peer = transport->trustStore->peer({endpoint, Bytes(16, 1)});
        auto found = transport->manager->retrievePeripherals({peripheralID()});
        if (!found.empty())
            transport->connect(found.front(), key, DirectPairingMode::resume, peer, std::nullopt,
                               std::nullopt, 0);
    });
    executor.advance(0.3);
    // Subscribed, the link has sent its pairing request and waits for the answer.
    if (transport->endpointSession.phase != BluetoothEndpointSession::Phase::authenticating) std::abort();
    transport->endpointSession.phase = phase;

    std::size_t at = 1;
    while (at < size) {
        const std::uint8_t head = data[at++];
        const std::size_t length = std::min<std::size_t>(head & 0x3f, size - at);
        Bytes value(data + at, data + at + length);
        at += length;
        if (head & 0x40)
            ipad.notifyControl(endpoint, std::move(value));
        else
            ipad.notifyEvent(endpoint, std::move(value));
        executor.advance(0.02);
    }
    executor.advance(3);
    transport->stop();
    return 0;
}
