// A started Bluetooth transport with an authenticated, resumed production link to the simulated iPad
// (its handshake side from BluetoothPeerHandshake), recording the devices, round trips and device
// information it reports; helpers send the iPad's Hello and build input frames.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "shared/EventCodec.hpp"
#include "tests/Quillcast_Mac/Bluetooth/BluetoothLinkFixture.hpp"
#include "tests/peer/BluetoothPeerHandshake.hpp"

namespace quillcast::testing {

using Phase = BluetoothEndpointSession::Phase;

struct BluetoothSessionFixture : BluetoothLinkFixture {
    std::unique_ptr<BluetoothPeerHandshake> handshake;
    std::vector<ConnectedDevice> devices;
    std::vector<double> rtts;
    std::vector<DeviceInfo> infos;

    // A resumed production link to the paired iPad, authenticated; the iPad echoes after the options'
    // delays.
    void authenticated(BluetoothPeerHandshake::Options peer = {}) {
        startTransport();
        transport->onDeviceConnected = [this](const ConnectedDevice& d) { devices.push_back(d); };
        transport->onRTT = [this](double ms) { rtts.push_back(ms); };
        transport->onDeviceInfo = [this](const DeviceInfo& i) { infos.push_back(i); };
        peer.trustSecret = Bytes(32, 1);
        connectResumed(peer);
        ASSERT_EQ(transport->endpointSession.phase, Phase::authenticated);
        ASSERT_TRUE(transport->handshakeComplete);
        states.clear();
    }
    // The simulated iPad's handshake side, then the resume connection to it; 0.5 s later.
    void connectResumed(const BluetoothPeerHandshake::Options& peer) {
        handshake.reset();  // its destructor clears the peer's hook
        handshake = std::make_unique<BluetoothPeerHandshake>(ipad, radio, peer);
        seen(ipadKey);
        onIO([&] {
            transport->connect(peripheralObject(ipadKey.peripheralID), ipadKey, DirectPairingMode::resume,
                               pairedPeer(), std::nullopt, std::nullopt, 0);
        });
        executor.advance(0.5);
    }
    // The user pairs the advertising iPad from the device list and accepts the code shown; the iPad
    // then says Hello, which readies the link.
    void pairFromTheDeviceList() {
        handshake.reset();
        handshake = std::make_unique<BluetoothPeerHandshake>(ipad, radio, BluetoothPeerHandshake::Options{});
        ipad.advertise("Studio iPad");
        executor.advance(0.25);
        transport->connectManually(attempt, ipadKey, std::nullopt);
        executor.advance(0.5);
        std::optional<BluetoothPairingPrompt> prompt;
        for (const auto& [_, event] : manualEvents)
            if (auto shown = event.as<ManualConnectionEvent::Prompt>()) prompt = shown->prompt;
        ASSERT_TRUE(prompt) << "the code is shown";
        ASSERT_EQ(handshake->shownCode(), prompt->code);
        transport->confirmPairing(prompt->attemptID);
        executor.advance(0.5);
        ASSERT_TRUE(handshake->trustSecret()) << "the iPad trusts this Mac";
        hello();
        executor.advance(0.5);
    }
    void hello(std::uint16_t version = 3, std::uint8_t flags = 0, std::uint8_t side = 0) {
        ASSERT_TRUE(
            handshake->sendSecure(FrameType::hello, BluetoothPeerHandshake::hello(version, flags, side)));
    }
    bool ready() const { return !devices.empty(); }
    std::optional<std::string> failure() const {
        for (auto state = states.rbegin(); state != states.rend(); ++state)
            if (auto message = state->errorMessage()) return message;
        return std::nullopt;
    }
    static Bytes records(std::size_t count) {
        Bytes frame;
        PencilEvent event;
        event.x = 0.5f;
        for (std::size_t i = 0; i < count; ++i) {
            event.timestampMs = static_cast<std::uint32_t>(i);
            const auto record = EventCodec::encode(event);
            frame.insert(frame.end(), record.begin(), record.end());
        }
        return frame;
    }
    std::uint64_t generation() const { return transport->endpointSession.generation; }
    std::size_t creditRequests() const {
        std::size_t count = 0;
        for (const Bytes& ping : handshake->pings()) count += ping.size() == 9;
        return count;
    }
};

}  // namespace quillcast::testing
