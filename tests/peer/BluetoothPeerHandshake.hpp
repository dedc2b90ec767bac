// The simulated iPad's side of the Bluetooth pairing and resume handshake, on top of a BluetoothPeer:
// it answers the Mac's pairing request after a chosen delay, shows the code of a new pairing, accepts
// or refuses it, checks the Mac's confirmation and acknowledges it, and then opens the sealed control
// messages the Mac sends, recording their sequence numbers. One switch makes it misbehave the way
// each failure of the Mac's checks needs. Runs on the radio's queue; use from the test thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CoreBluetooth/SimulatedRadio.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Security/SecRandom.hpp"
#include "shared/BluetoothEndpoint.hpp"
#include "shared/DirectPairingMessage.hpp"
#include "shared/FrameType.hpp"
#include "tests/peer/BluetoothPeer.hpp"

namespace quillcast {

class BluetoothPeerHandshake {
  public:
    enum class Misbehaviour {
        none,
        changeMode,             // answers in the other mode
        echoTakeover,           // sets manualTakeover in its response
        nonZeroAuthentication,  // a new pairing's response with a proof
        otherPeerID,            // resumes as another iPad
        badResumeProof,
        badConfirmation,  // acknowledges with a wrong value
        earlyAck,         // acknowledges right after its response, before the Mac confirmed
        secondResponse,   // answers twice
        silent,           // never answers
    };

    struct Options {
        Bytes peerID = Bytes(16, 1);
        std::string displayName = "Studio iPad";
        std::optional<Bytes> trustSecret;  // the secret the iPad keeps for this Mac (resume)
        double replyDelay = 0.05;          // seconds between a Mac frame and the iPad's answer
        bool acceptsCode = true;           // the iPad's user accepts the code
        Misbehaviour misbehaviour = Misbehaviour::none;
    };

    // A secure control message the iPad opened.
    struct Received {
        std::uint64_t sequence;
        FrameType type;
        Bytes payload;
    };

    BluetoothPeerHandshake(BluetoothPeer& peer, std::shared_ptr<platform::SimulatedRadio> radio,
                           Options options, std::uint64_t seed = 7);
    ~BluetoothPeerHandshake();
    BluetoothPeerHandshake(const BluetoothPeerHandshake&) = delete;
    BluetoothPeerHandshake& operator=(const BluetoothPeerHandshake&) = delete;

    Options& options();
    // What the iPad saw and did.
    std::optional<DirectPairingMessage> request() const;  // the Mac's latest request
    std::optional<std::string> requestName() const;       // the Mac's display name
    std::optional<std::string> shownCode() const;         // the code shown on the iPad
    std::optional<Bytes> trustSecret() const;             // saved once the handshake finished
    int requests() const;
    int validConfirmations() const;
    int invalidConfirmations() const;
    int acks() const;
    const std::vector<Received>& received() const;
    // Frames that did not open (wrong number, bad tag) or came before the session's keys.
    int refusedSecureFrames() const;
    // Sends a pairingAck now with the confirmation value (or `value`).
    void sendAck(std::optional<Bytes> value = std::nullopt);

  private:
    struct State;
    std::shared_ptr<State> state_;
    BluetoothPeer& peer_;
};

}  // namespace quillcast
