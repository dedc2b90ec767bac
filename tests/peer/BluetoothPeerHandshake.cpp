/*
 * Plays the iPad's half of the pairing and secure session over a BluetoothPeer. The peer's control
 * write hook hands each write to handle, which decodes the frame and routes it: a pairing request
 * to answer, a confirmation to confirm, a secure frame to open. answer derives the secrets and
 * makes the receiver and sender, which the other steps depend on. Pairing replies go out on the
 * control characteristic, sealed frames on the event one. Queued work holds the shared State
 * weakly, so it does nothing once the handshake is gone.
 */
#include "tests/peer/BluetoothPeerHandshake.hpp"

#include "shared/BluetoothEndpointWire.hpp"
#include "shared/BluetoothPairingEnvelope.hpp"
#include "shared/BluetoothV3CreditRequest.hpp"
#include "shared/DirectEphemeralKey.hpp"
#include "shared/DirectSecureProtocol.hpp"
#include "shared/DirectSecureReceiver.hpp"
#include "shared/DirectSecureSender.hpp"
#include "shared/DirectSessionSecrets.hpp"
#include "shared/EventCodec.hpp"
#include "shared/Hello.hpp"

namespace quillcast {

struct BluetoothPeerHandshake::State {
    // Not owned: the peer must outlive the handshake, whose destructor also calls it.
    BluetoothPeer* peer;
    std::shared_ptr<platform::SimulatedRadio> radio;
    Options options;
    // Source of the ephemeral key and the nonce, in that order, so a given seed and order of
    // requests repeat the same draws.
    platform::SeededSecRandom random;
    std::optional<DirectPairingMessage> request;
    std::optional<std::string> requestName;
    std::optional<DirectSessionSecrets> secrets;
    std::optional<DirectSecureReceiver> receiver;
    std::optional<DirectSecureSender> sender;
    BluetoothEndpoint endpoint = BluetoothEndpoint::production;
    // Set when a valid confirmation is acknowledged and cleared by a revoke, so it is empty while
    // a pairing is still under way.
    std::optional<Bytes> savedSecret;
    int requests = 0, validConfirmations = 0, invalidConfirmations = 0, acks = 0, refused = 0,
        revocations = 0;
    std::vector<Received> received;

    State(BluetoothPeer& peer, std::shared_ptr<platform::SimulatedRadio> radio, Options options,
          std::uint64_t seed)
        : peer(&peer), radio(std::move(radio)), options(std::move(options)), random(seed) {}

    // The payload is copied into the queued call, and the frame is encoded and sent only when the
    // delay has passed.
    void later(std::weak_ptr<State> weak, BluetoothEndpoint endpoint, FrameType type, Bytes payload) {
        radio->queue()->asyncAfter(options.replyDelay, [weak, endpoint, type, payload] {
            if (auto self = weak.lock())
                self->peer->notifyControl(endpoint, BluetoothEndpointWire::encode(type, payload, endpoint));
        });
    }

    // Reads the secrets without a check, so callers must make sure they exist. The false selects
    // the iPad's side of the confirmation; confirm passes true for the Mac's.
    Bytes ack() const {
        const auto value = DirectSecureProtocol::confirmation(*secrets, false);
        return Bytes(value.begin(), value.end());
    }

    void answer(const std::shared_ptr<State>& self, BluetoothEndpoint endpoint, ByteView payload) {
        auto envelope = BluetoothPairingEnvelope::decode(payload);
        if (!envelope) return;
        // Only requests that decode are counted. A silent peer still counts and stores the
        // request, so a test can see that it arrived.
        ++requests;
        request = envelope->message;
        requestName = envelope->displayName;
        if (options.misbehaviour == Misbehaviour::silent) return;
        const Misbehaviour odd = options.misbehaviour;
        DirectPairingMode mode = request->mode;
        // Only the response and what follows from it here use the flipped mode; the stored request
        // keeps the mode the Mac asked for.
        if (odd == Misbehaviour::changeMode)
            mode = mode == DirectPairingMode::pair ? DirectPairingMode::resume : DirectPairingMode::pair;
        auto key = DirectEphemeralKey::generate(random);
        DirectPairingMessage::Nonce nonce{};
        random.copyBytes(nonce);
        Bytes peerID = odd == Misbehaviour::otherPeerID ? Bytes(16, 0xee) : options.peerID;
        DirectPairingMessage response(mode, peerID, key.publicKey(), nonce,
                                      DirectPairingMessage::Authentication{});
        response.manualTakeover = odd == Misbehaviour::echoTakeover;
        // The proof is computed over the response, so its other fields have to be set first. In
        // pair mode, or with no trust secret, the authentication stays all zero.
        if (mode == DirectPairingMode::resume && options.trustSecret)
            response.authentication =
                DirectSecureProtocol::resumeResponseAuthentication(*options.trustSecret, *request, response);
        // The same flip serves both cases: a zero byte becomes 0x5a in a pair response, and a true
        // proof becomes a wrong one in a resume response. It comes before the derivation, which
        // therefore uses the response as sent.
        if (odd == Misbehaviour::nonZeroAuthentication || odd == Misbehaviour::badResumeProof)
            response.authentication[0] ^= 0x5a;
        try {
            const auto shared = key.sharedSecret(request->ephemeralPublic);
            std::optional<ByteView> trust;
            if (mode == DirectPairingMode::resume && options.trustSecret)
                trust = ByteView(*options.trustSecret);
            secrets = DirectSessionSecrets::derive(shared, *request, response, trust);
            receiver.emplace(DirectSecureReceiver::initForIPad(secrets->windowsToIPad));
            sender.emplace(DirectSecureSender::initForIPad(secrets->iPadToWindows));
            this->endpoint = endpoint;
        } catch (const std::exception&) {
            // The response still goes out when the derivation throws. With no secrets, a
            // confirmation that follows is counted as invalid.
            secrets.reset();
        }
        const Bytes encoded = BluetoothPairingEnvelope{response, options.displayName}.encode();
        later(self, endpoint, FrameType::pairingResponse, encoded);
        if (odd == Misbehaviour::secondResponse) later(self, endpoint, FrameType::pairingResponse, encoded);
        // This early ack is not added to the acks count and saves no trust secret; only confirm
        // does that.
        if (odd == Misbehaviour::earlyAck && secrets) later(self, endpoint, FrameType::pairingAck, ack());
    }

    void confirm(const std::shared_ptr<State>& self, BluetoothEndpoint endpoint, ByteView payload) {
        // A confirmation that comes before any secrets exist counts as invalid too.
        if (!secrets || !DirectSecureProtocol::isValidConfirmation(*secrets, true, payload)) {
            ++invalidConfirmations;
            return;
        }
        ++validConfirmations;
        // Models a user who has not accepted the code: the confirmation counts as valid, but no
        // ack is sent and no secret is saved. A resume shows no code and skips this.
        if (request->mode == DirectPairingMode::pair && !options.acceptsCode) return;
        Bytes value = ack();
        if (options.misbehaviour == Misbehaviour::badConfirmation) value[0] ^= 0x5a;
        ++acks;
        // Saved even when the ack was spoiled above, so the iPad can hold a secret for a pairing
        // that the Mac turned down.
        savedSecret = Bytes(secrets->trustSecret.view().begin(), secrets->trustSecret.view().end());
        later(self, endpoint, FrameType::pairingAck, std::move(value));
    }

    bool sendSecure(FrameType type, ByteView payload, BluetoothEndpoint to) {
        // False means no session keys yet. True means the frame was sealed and handed over, not
        // that a link took it, since the notify count is dropped.
        if (!sender) return false;
        const Bytes sealed = sender->seal(type, payload);
        peer->notifyEvent(to, BluetoothEndpointWire::encode(FrameType::secure, sealed, to));
        return true;
    }

    // Echoes a sealed ping as a pong after the chosen delay, sealed when it goes.
    void echo(const std::shared_ptr<State>& self, const Bytes& ping) {
        const bool credit = BluetoothV3CreditRequest::parse(ping).has_value();
        // A credit request is a ping whose payload parses as one, and it has a delay of its own.
        // An empty delay means that kind of ping gets no echo.
        const std::optional<double> delay = credit ? options.creditEchoDelay : options.pongDelay;
        if (!delay) return;
        radio->queue()->asyncAfter(*delay, [weak = std::weak_ptr<State>(self), ping] {
            if (auto state = weak.lock()) state->sendSecure(FrameType::pong, ping, state->endpoint);
        });
    }

    void open(const std::shared_ptr<State>& self, ByteView payload) {
        // The sequence number is read from the payload before it is opened, so anything under 8
        // bytes is refused first.
        if (!receiver || payload.size() < 8) {
            ++refused;
            return;
        }
        const std::uint64_t sequence = DirectSecureProtocol::sequenceNumber(payload);
        try {
            auto inner = receiver->open(payload);
            // echo copies the payload, so it has to run before the move into the received list
            // below.
            if (inner.type == FrameType::ping) echo(self, inner.payload);
            if (inner.type == FrameType::revoke) {
                // This Mac is forgotten: a later resume has no secret to prove.
                ++revocations;
                savedSecret.reset();
                // Only later handshakes are affected. The current receiver and sender stay, so the
                // running session still opens and seals frames.
                options.trustSecret.reset();
            }
            received.push_back({sequence, inner.type, std::move(inner.payload)});
        } catch (const std::exception&) {
            ++refused;
        }
    }

    void handle(const std::shared_ptr<State>& self, const BluetoothPeer::ControlWrite& write) {
        // A frame that does not decode for the endpoint it was written to is dropped and not
        // counted as refused.
        auto frame = BluetoothEndpointWire::decode(write.value, write.endpoint);
        if (!frame) return;
        switch (frame->type) {
            case FrameType::pairingRequest:
                answer(self, write.endpoint, frame->payload);
                break;
            case FrameType::pairingConfirm:
                confirm(self, write.endpoint, frame->payload);
                break;
            case FrameType::secure:
                open(self, frame->payload);
                break;
            default:
                break;
        }
    }
};

BluetoothPeerHandshake::BluetoothPeerHandshake(BluetoothPeer& peer,
                                               std::shared_ptr<platform::SimulatedRadio> radio,
                                               Options options, std::uint64_t seed)
    : state_(std::make_shared<State>(peer, std::move(radio), std::move(options), seed)), peer_(peer) {
    // Takes the place of whatever control write hook the peer had, so a peer serves one handshake
    // at a time.
    peer.onControlWrite([weak = std::weak_ptr<State>(state_)](const BluetoothPeer::ControlWrite& write) {
        if (auto self = weak.lock()) self->handle(self, write);
    });
}

BluetoothPeerHandshake::~BluetoothPeerHandshake() {
    peer_.onControlWrite({});
}

BluetoothPeerHandshake::Options& BluetoothPeerHandshake::options() {
    // A live reference: a change applies from the next step that reads it, while replies already
    // queued keep their delay and payload.
    return state_->options;
}
std::optional<DirectPairingMessage> BluetoothPeerHandshake::request() const {
    return state_->request;
}
std::optional<std::string> BluetoothPeerHandshake::requestName() const {
    return state_->requestName;
}
std::optional<std::string> BluetoothPeerHandshake::shownCode() const {
    // The code is available as soon as the secrets are derived, before the Mac confirms, so a test
    // can read it and type it in.
    if (!state_->secrets || !state_->request || state_->request->mode != DirectPairingMode::pair)
        return std::nullopt;
    return state_->secrets->code;
}
std::optional<Bytes> BluetoothPeerHandshake::trustSecret() const {
    return state_->savedSecret;
}
int BluetoothPeerHandshake::requests() const {
    return state_->requests;
}
int BluetoothPeerHandshake::validConfirmations() const {
    return state_->validConfirmations;
}
int BluetoothPeerHandshake::invalidConfirmations() const {
    return state_->invalidConfirmations;
}
int BluetoothPeerHandshake::acks() const {
    return state_->acks;
}
int BluetoothPeerHandshake::revocations() const {
    return state_->revocations;
}
const std::vector<BluetoothPeerHandshake::Received>& BluetoothPeerHandshake::received() const {
    return state_->received;
}
int BluetoothPeerHandshake::refusedSecureFrames() const {
    return state_->refused;
}

// Sends at once, without the reply delay, to each endpoint the peer serves. A given value replaces
// the true confirmation, but it too needs derived secrets. Neither the acks count nor the saved
// secret changes.
void BluetoothPeerHandshake::sendAck(std::optional<Bytes> value) {
    if (!state_->secrets) return;
    const Bytes ack = value ? *value : state_->ack();
    for (BluetoothEndpoint endpoint : peer_.endpoints())
        peer_.notifyControl(endpoint, BluetoothEndpointWire::encode(FrameType::pairingAck, ack, endpoint));
}

// Makes control writes fail on the peer's endpoints. The first unsubscription, from whichever
// characteristic, restores them all and removes the hook, so later subscription changes leave the
// write replies alone.
void BluetoothPeerHandshake::failWritesUntilUnsubscribed(platform::CBATTErrorCode code) {
    platform::SimulatedDevice& device = peer_.device();
    for (BluetoothEndpoint endpoint : peer_.endpoints())
        device.setWriteReply(BluetoothPeer::controlUUID(endpoint), platform::SimulatedDevice::Reply::error,
                             platform::CBError::att(code));
    device.setSubscriptionHook([weak = std::weak_ptr<State>(state_)](const platform::CBUUID&,
                                                                     const platform::CBUUID&, bool on) {
        auto self = weak.lock();
        if (on || !self) return;
        platform::SimulatedDevice& failing = self->peer->device();
        for (BluetoothEndpoint endpoint : self->peer->endpoints())
            failing.setWriteReply(BluetoothPeer::controlUUID(endpoint), platform::SimulatedDevice::Reply::ok);
        failing.setSubscriptionHook({});
    });
}

}  // namespace quillcast

namespace quillcast {

bool BluetoothPeerHandshake::sendSecure(FrameType type, ByteView payload,
                                        std::optional<BluetoothEndpoint> endpoint) {
    // The default endpoint is the one whose pairing request last led to a set of secrets.
    return state_->sendSecure(type, payload, endpoint.value_or(state_->endpoint));
}

bool BluetoothPeerHandshake::sendSamples(const std::vector<PencilEvent>& samples, double hz,
                                         std::optional<BluetoothEndpoint> endpoint) {
    // An empty list is not an error: it passes this check, queues nothing and returns true.
    if (!state_->sender || hz <= 0) return false;
    const BluetoothEndpoint to = endpoint.value_or(state_->endpoint);
    const double interval = peer_.device().behaviour().connectionInterval;
    std::size_t first = 0;
    // At 240 Hz and an interval of 0.015 s a slot holds 3.6 samples on average: samples 0-3 fall
    // in slot 0, 4-7 in slot 1 and 8-10 in slot 2, giving frames of 4, 4 and 3.
    while (first < samples.size()) {
        // The samples of one connection interval share a frame.
        const auto slot = static_cast<std::uint64_t>(static_cast<double>(first) / hz / interval);
        // Starting one past the first puts at least one sample in a frame and moves the loop on,
        // even when samples are further apart than an interval.
        std::size_t end = first + 1;
        while (end < samples.size() &&
               static_cast<std::uint64_t>(static_cast<double>(end) / hz / interval) == slot)
            ++end;
        Bytes frame;
        for (std::size_t i = first; i < end; ++i) {
            const auto record = EventCodec::encode(samples[i]);
            frame.insert(frame.end(), record.begin(), record.end());
        }
        // A frame is due when its last sample has been made, counted from this call: samples 0-3
        // at 240 Hz go after 3 / 240 = 0.0125 s.
        const double madeAt = static_cast<double>(end - 1) / hz;
        state_->radio->queue()->asyncAfter(madeAt, [weak = std::weak_ptr<State>(state_), frame, to] {
            if (auto state = weak.lock()) state->sendSecure(FrameType::events, frame, to);
        });
        first = end;
    }
    return true;
}

std::optional<Bytes> BluetoothPeerHandshake::sealNext(FrameType type, ByteView payload) {
    if (!state_->sender) return std::nullopt;
    // Uses the session's own sender but sends nothing, so the caller decides when the sealed frame
    // goes out, or whether it does.
    return state_->sender->seal(type, payload);
}

Bytes BluetoothPeerHandshake::hello(std::uint16_t version, std::uint8_t flags, std::uint8_t side) {
    Hello value;
    value.version = version;
    value.side = Side::iPad;
    value.ipadW = 1194;
    value.ipadH = 834;
    value.flags = HelloFlags(flags);
    auto encoded = value.encode();
    Bytes bytes(encoded.begin(), encoded.end());
    // Written as a raw byte over the encoded side, so a test can send values that the Side type
    // does not name.
    bytes[6] = side;  // the side byte follows the magic and the version
    return bytes;
}

std::vector<int> BluetoothPeerHandshake::eventAcks() const {
    std::vector<int> counts;
    // Acks whose payload is not exactly one byte are left out, so compare with received() when the
    // number of frames matters.
    for (const auto& message : state_->received)
        if (message.type == FrameType::eventAck && message.payload.size() == 1)
            counts.push_back(message.payload[0]);
    return counts;
}

std::vector<Bytes> BluetoothPeerHandshake::pings() const {
    std::vector<Bytes> found;
    for (const auto& message : state_->received)
        if (message.type == FrameType::ping) found.push_back(message.payload);
    return found;
}

}  // namespace quillcast
