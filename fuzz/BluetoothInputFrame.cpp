// The Bluetooth transport's input frame decoder on arbitrary frames from the iPad. The first input byte
// picks the endpoint (bit 0: lab); the rest is one events payload. An authenticated link decodes it:
// a refused frame fails the link, an accepted one yields at most 256 entries, one per good record.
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
#include "shared/EventCodec.hpp"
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

    platform::LogCapture quiet;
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
    if (transport->endpointSession.phase != BluetoothEndpointSession::Phase::subscribing) std::abort();
    transport->ioQueue->sync([&] {
        transport->endpointSession.phase = BluetoothEndpointSession::Phase::authenticated;
        transport->handshakeComplete = true;
        const ByteView payload(data + 1, size - 1);
        const auto entries = transport->decodeInputFrame(payload, {});
        const bool whole = payload.size() % EventCodec::size == 0 &&
                           payload.size() <= BluetoothTransport::maxInputRecords * EventCodec::size;
        if (entries.has_value() != whole) std::abort();
        if (entries && entries->size() > payload.size() / EventCodec::size) std::abort();
        if (!entries && transport->endpointSession.phase == BluetoothEndpointSession::Phase::authenticated)
            std::abort();  // a refused frame ends the link
    });
    executor.advance(3);
    transport->stop();
    return 0;
}
