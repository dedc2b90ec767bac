// The simulated iPad's side of the Bluetooth pairing and resume handshake, on top of a BluetoothPeer:
// it answers the Mac's pairing request after a chosen delay, shows the code of a new pairing, accepts
// or refuses it, checks the Mac's confirmation and acknowledges it, and then opens the sealed control
// messages the Mac sends, recording their sequence numbers. One switch makes it misbehave the way
// each failure of the Mac's checks needs. Runs on the radio's queue; use from the test thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/CoreBluetooth/CBError.hpp"
#include "platform/CoreBluetooth/SimulatedRadio.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Security/SecRandom.hpp"
#include "shared/BluetoothEndpoint.hpp"
#include "shared/DirectPairingMessage.hpp"
#include "shared/FrameType.hpp"
#include "shared/PencilEvent.hpp"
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
        // The session side: the Mac's sealed pings are echoed as pongs after these delays (none: never).
        std::optional<double> creditEchoDelay = 0.05;  // the credit request
        std::optional<double> pongDelay = 0.05;        // timing pings and probes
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
    // Sealed revokes opened: each drops the iPad's trust for this Mac (trustSecret() and the options').
    int revocations() const;
    const std::vector<Received>& received() const;
    // Frames that did not open (wrong number, bad tag) or came before the session's keys.
    int refusedSecureFrames() const;
    // Sends a pairingAck now with the confirmation value (or `value`).
    void sendAck(std::optional<Bytes> value = std::nullopt);
    // The Mac's control writes with response fail with the ATT code (and do not reach the iPad) until
    // the Mac next turns a notification off. Armed just before a forget, the write that fails is the
    // revoke: the Mac's next step after it ends the link.
    void failWritesUntilUnsubscribed(platform::CBATTErrorCode code);

    // --- The session side, once the keys exist: frames sealed with the iPad's key and notified on the
    // event characteristic of `endpoint` (default: the first the peer serves). False without keys.
    bool sendSecure(FrameType type, ByteView payload,
                    std::optional<BluetoothEndpoint> endpoint = std::nullopt);
    // The iPad's input at `hz` samples a second from now on: the samples made within one connection
    // interval of the link go out together as one sealed events frame once the last of them is made.
    // False without keys.
    bool sendSamples(const std::vector<PencilEvent>& samples, double hz,
                     std::optional<BluetoothEndpoint> endpoint = std::nullopt);
    // Sealed as the next number but not sent: a test sends it (or bytes changed from it) itself.
    std::optional<Bytes> sealNext(FrameType type, ByteView payload);
    // A Hello from the iPad side unless told otherwise: 1194 x 834 points, Pencil 2.
    static Bytes hello(std::uint16_t version, std::uint8_t flags = 0, std::uint8_t side = 0);
    // The Mac's sealed event acknowledgements (their counts), in order.
    std::vector<int> eventAcks() const;
    // The Mac's sealed pings: credit requests and timing pings, in order.
    std::vector<Bytes> pings() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
    BluetoothPeer& peer_;
};

}  // namespace quillcast
