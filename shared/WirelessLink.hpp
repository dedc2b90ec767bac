// One UDP association between this host and one iPad: the signed handshake over bare datagrams, the
// pairing prompt when the peer is not yet trusted, then link frames (a FrameType byte and a body) in
// encrypted datagrams on three lanes, keep-alive, round-trip times and an orderly or abrupt close.
// The link and every field of it belong to the main queue; its socket side (`DatagramIO`) runs on the
// serial queue "com.quillcast.wireless.udp", and input samples reach `inputReceiver` there without
// passing the main queue. Every other report is posted to the main queue and dropped once the link is
// closed or gone. The link writes no log. Owned by std::shared_ptr; the creator ends every link
// (`cancel` or a close) before dropping its last reference.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/Date.hpp"
#include "platform/Network/NWConnection.hpp"
#include "shared/PencilEvent.hpp"
#include "shared/WirelessHandshake.hpp"
#include "shared/WirelessIdentity.hpp"
#include "shared/WirelessTrust.hpp"

namespace quillcast {

class AppleKeychainStore;

class WirelessLink : public std::enable_shared_from_this<WirelessLink> {
  public:
    class DatagramIO;

    // Each lane travels as one datagram kind: latest as fast, reliable as control, edge as edge.
    enum class Lane { latest, reliable, edge };

    // When a datagram reached this host: the raw monotonic clock (seconds) read as its receive
    // completion began, and the IP layer's receive time when the connection reported one that is
    // non-zero and not later than `callback`.
    struct Arrival {
        double callback = 0;
        std::optional<double> ip;
        friend bool operator==(const Arrival&, const Arrival&) = default;
    };

    // Run on the link's serial queue, concurrently with the main queue.
    struct InputReceiver {
        std::function<void()> hello;
        std::function<void(const PencilEvent&, const Arrival&)> sample;
        std::function<void()> end;
    };

    // A six-digit code for the user to compare; `id` is the handshake transcript.
    struct Prompt {
        Bytes id;
        std::string code;
        platform::Date expires;  // wall clock, 120 s after the prompt appeared
        friend bool operator==(const Prompt&, const Prompt&) = default;
    };

    using Lookup = WirelessHandshake::Lookup;
    using Persist = std::function<void(ByteView peerID, const WirelessTrust& trust)>;

    // Handshake timing (seconds): a trusted peer must finish within the first deadline; an untrusted
    // one within the prompt's span of its appearing. Messages are resent every resendInterval.
    static constexpr double handshakeSeconds = 3.0;
    static constexpr double handshakeResendInterval = 0.2;

    // Builds the handshake material (the identity, `context` + one zero byte, a fresh X25519 key and a
    // 16-byte nonce, both drawn from `random`) and the I/O around the unstarted `connection`. With
    // `expected` the link is the initiator and must reach that peer; without it, the responder.
    // Throws the random source's error; no link exists then.
    static std::shared_ptr<WirelessLink> make(std::shared_ptr<platform::NWConnection> connection,
                                              WirelessIdentity identity, std::string_view context,
                                              std::optional<WirelessIdentity::ID> expected,
                                              bool requestTakeover, const AppleKeychainStore& random);
    ~WirelessLink();
    WirelessLink(const WirelessLink&) = delete;
    WirelessLink& operator=(const WirelessLink&) = delete;

    // Set before `start`. `inputReceiver` is copied into the I/O at start; later changes do not reach it.
    std::optional<InputReceiver> inputReceiver;
    Lookup lookup = [](ByteView) { return std::optional<WirelessTrust>(); };
    std::function<bool(ByteView peerID)> acceptsPeer = [](ByteView) { return true; };  // responder only
    Persist persist;  // while unset the handshake cannot complete
    std::function<void(const Prompt&)> onPrompt;
    std::function<void()> onReady;
    std::function<void(std::uint8_t type, const Bytes& body, Lane lane)> onFrame;
    std::function<void(double milliseconds)> onRTT;
    std::function<void(const platform::NWError&)> onAccessDenied;
    std::function<void()> onPeerClose;
    std::function<void()> onEnd;  // at most once

    // Ignored when already started or closed. Starts the connection, the timer and the 3 s deadline.
    void start();
    // One frame (the type byte, then `body`) on the lane; dropped unless the link is usable.
    void send(std::uint8_t type, ByteView body, Lane lane);
    // The user's answer to the pending prompt `id`. False, and nothing done, when the link is closed,
    // no prompt is pending or its id differs, or (accepting) the prompt's deadline has passed.
    // Accepting calls onAccept(prompt) first.
    bool answerPrompt(ByteView id, bool accept, const std::function<void(const Prompt&)>& onAccept = {});
    // Orderly close: a reliable close datagram, ending when it is acknowledged or after 0.3 s.
    // Cancels instead when not usable.
    void close();
    // Abrupt close: one sealed close datagram and the end at once. Cancels instead when not usable.
    void closeNow();
    // Begins the orderly close and ends the link at once; the I/O shuts down 100 ms later, or when the
    // returned finisher runs. Cancels instead (and returns a finisher that does nothing) when not usable.
    std::function<void()> closeDetached();
    // Aborts at any stage; sends the cancel token when a prompt is pending. Nothing when closed.
    void cancel();

    std::optional<WirelessIdentity::ID> peerID() const;
    std::optional<bool> peerRequestsTakeover() const;
    bool peerIsTrusted() const;
    bool isUsable() const { return established_ && !closed_ && !closing_; }
    std::optional<platform::NWPath> currentPath() const;

    const std::optional<Prompt>& prompt() const { return prompt_; }
    // Set just before `onFrame` runs: when the I/O processed that frame (uptime) and its arrival.
    std::optional<double> lastFrameUptime() const { return lastFrameUptime_; }
    const std::optional<Arrival>& lastFrameArrival() const { return lastFrameArrival_; }
    bool isInitiator() const { return expected_.has_value(); }
    bool isClosed() const { return closed_; }

  private:
    WirelessLink(std::shared_ptr<platform::NWConnection> connection, WirelessHandshake handshake,
                 std::optional<WirelessIdentity::ID> expected, bool requestTakeover);

    // Reports of the I/O, on the main queue.
    void handleState(const platform::NWConnectionState& state);
    void receiveHandshake(const Bytes& datagram);
    void tick();
    void deliverFrame(std::uint8_t type, const Bytes& body, Lane lane, double uptime, const Arrival& arrival);
    void deliverRTT(std::uint64_t now, std::uint64_t sent);
    void deliverPeerClose();
    void finish();

    void handleHandshakeMessage(ByteView datagram);
    void sendHandshake();
    void deriveKeys(ByteView clientNonce);
    void confirm(ByteView id);
    void finishHandshake();
    double now() const { return clock_.uptime(); }
    void assertMain(const char* operation) const;

    std::optional<Prompt> prompt_;
    std::optional<double> lastFrameUptime_;
    std::optional<Arrival> lastFrameArrival_;
    std::shared_ptr<DatagramIO> io_;
    WirelessHandshake handshake_;
    std::optional<WirelessIdentity::ID> expected_;
    bool requestTakeover_;
    std::optional<WirelessHandshake::Peer> peer_;
    std::optional<Bytes> request_;
    std::optional<Bytes> response_;
    std::optional<WirelessHandshake::Keys> keys_;
    bool confirmed_ = false;
    bool peerConfirmed_ = false;
    bool started_ = false;
    bool established_ = false;
    double deadline_ = 0;
    double nextSend_ = 0;
    bool closed_ = false;
    bool closing_ = false;

    std::shared_ptr<platform::DispatchQueue> main_;
    platform::DispatchClock& clock_;
};

}  // namespace quillcast
