// Handshake messages travel as bare UDP payloads, one per datagram, never inside encrypted datagrams;
// each begins with the magic "QCW1" and its type byte:
//   hello          initiator's request (type 1), responder's response (type 2); WirelessHandshake
//   nonce reveal   initiator: "QCW1", 0x03, the initiator's 16-byte nonce; 21 bytes
//   client finish  initiator: keys.clientFinish       } compared byte for byte
//   server finish  responder: keys.serverFinish       }
//   cancel         either side: keys.cancel           }
// The initiator resends its request (or its reveal and, once the user confirmed, its finish) every
// 0.2 s; the responder resends its response until the reveal arrives and answers a repeated client
// finish from the I/O once live. A trusted peer finishes within 3 s of start; a prompt gives 120 s.
#include "shared/WirelessLink.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "platform/Dispatch/Executor.hpp"
#include "platform/Precondition.hpp"
#include "shared/AppleKeychainStore.hpp"
#include "shared/QuillcastConstants.hpp"
#include "shared/WirelessDiscovery.hpp"
#include "shared/WirelessError.hpp"
#include "shared/WirelessLinkDatagramIO.hpp"

namespace quillcast {

using platform::NWConnectionState;

namespace {

constexpr size_t nonceRevealSize = WirelessHandshake::magic.size() + 1 + WirelessHandshake::nonceByteCount;

bool hasMagic(ByteView datagram) {
    return datagram.size() > WirelessHandshake::magic.size() &&
           std::equal(WirelessHandshake::magic.begin(), WirelessHandshake::magic.end(), datagram.begin());
}

bool isMessage(ByteView datagram, WirelessHandshake::MessageType type) {
    return hasMagic(datagram) && datagram[WirelessHandshake::magic.size()] == static_cast<std::uint8_t>(type);
}

Bytes nonceReveal(const WirelessHandshake::Nonce& nonce) {
    Bytes out(WirelessHandshake::magic.begin(), WirelessHandshake::magic.end());
    out.push_back(static_cast<std::uint8_t>(WirelessHandshake::MessageType::nonceReveal));
    out.insert(out.end(), nonce.begin(), nonce.end());
    return out;
}

Bytes copyOf(const platform::SecureBytes& bytes) {
    return Bytes(bytes.view().begin(), bytes.view().end());
}

// Runs a copy of the closure, so a callback that replaces or clears its own field stays sound.
template <class F, class... Args>
void call(const F& closure, Args&&... args) {
    if (!closure) return;
    F copy = closure;
    copy(std::forward<Args>(args)...);
}

}  // namespace

std::shared_ptr<WirelessLink> WirelessLink::make(std::shared_ptr<platform::NWConnection> connection,
                                                 WirelessIdentity identity, std::string_view context,
                                                 std::optional<WirelessIdentity::ID> expected,
                                                 bool requestTakeover, const AppleKeychainStore& random) {
    Bytes contextBytes = bytesOf(context);
    contextBytes.push_back(0);
    DirectEphemeralKey ephemeral = DirectEphemeralKey::restore(random.randomBytes(32));
    const platform::SecureBytes drawn = random.randomBytes(WirelessHandshake::nonceByteCount);
    WirelessHandshake::Nonce nonce{};
    std::copy(drawn.view().begin(), drawn.view().end(), nonce.begin());
    WirelessHandshake handshake(std::move(identity), std::move(contextBytes), std::move(ephemeral), nonce);
    return std::shared_ptr<WirelessLink>(
        new WirelessLink(std::move(connection), std::move(handshake), expected, requestTakeover));
}

WirelessLink::WirelessLink(std::shared_ptr<platform::NWConnection> connection, WirelessHandshake handshake,
                           std::optional<WirelessIdentity::ID> expected, bool requestTakeover)
    : handshake_(std::move(handshake)),
      expected_(expected),
      requestTakeover_(requestTakeover),
      main_(platform::DispatchQueue::main()),
      clock_(platform::Executor::current().clock()) {
    io_ = std::make_shared<DatagramIO>(std::move(connection), main_, clock_);
}

// Releasing a link does not end it: the I/O, held by blocks on its queue, lives on until they ran,
// and its own destructor only stops the timer and connection.
WirelessLink::~WirelessLink() = default;

void WirelessLink::assertMain(const char* operation) const {
    QC_PRECONDITION(main_->isCurrent(), operation);
}

// --- Operations

void WirelessLink::start() {
    assertMain("WirelessLink::start off the main queue");
    if (started_ || closed_) return;
    started_ = true;
    deadline_ = now() + handshakeSeconds;
    io_->start(weak_from_this(), inputReceiver);
}

void WirelessLink::send(std::uint8_t type, ByteView body, Lane lane) {
    assertMain("WirelessLink::send off the main queue");
    if (!isUsable()) return;
    Bytes payload;
    payload.reserve(1 + body.size());
    payload.push_back(type);
    payload.insert(payload.end(), body.begin(), body.end());
    io_->sendFrame(lane, std::move(payload));
}

bool WirelessLink::answerPrompt(ByteView id, bool accept,
                                const std::function<void(const Prompt&)>& onAccept) {
    assertMain("WirelessLink::answerPrompt off the main queue");
    if (closed_ || !prompt_ || !std::ranges::equal(prompt_->id, id)) return false;
    auto self = shared_from_this();
    if (!accept) {
        cancel();
        return true;
    }
    if (deadline_ <= now()) return false;  // too late: the next tick ends the link
    const Prompt answered = *prompt_;
    call(onAccept, answered);
    confirm(answered.id);
    return true;
}

void WirelessLink::close() {
    assertMain("WirelessLink::close off the main queue");
    if (!isUsable()) return cancel();
    closing_ = true;
    io_->beginClose();
}

void WirelessLink::closeNow() {
    assertMain("WirelessLink::closeNow off the main queue");
    if (!isUsable()) return cancel();
    io_->sendCloseNow();
    auto self = shared_from_this();
    closed_ = true;
    call(onEnd);
}

std::function<void()> WirelessLink::closeDetached() {
    assertMain("WirelessLink::closeDetached off the main queue");
    if (!isUsable()) {
        cancel();
        return [] {};
    }
    closing_ = true;
    io_->beginDetachedClose();
    std::function<void()> finisher = io_->finisher();
    auto self = shared_from_this();
    closed_ = true;
    call(onEnd);
    return finisher;
}

void WirelessLink::cancel() {
    assertMain("WirelessLink::cancel off the main queue");
    if (closed_) return;
    std::optional<Bytes> token;
    if (prompt_ && keys_) token = copyOf(keys_->cancel);
    io_->shutdown(std::move(token));
    auto self = shared_from_this();
    closed_ = true;
    call(onEnd);  // the pending prompt stays in `prompt`
}

std::optional<WirelessIdentity::ID> WirelessLink::peerID() const {
    if (!peer_) return std::nullopt;
    return peer_->id;
}

std::optional<bool> WirelessLink::peerRequestsTakeover() const {
    if (!peer_) return std::nullopt;
    return peer_->manualTakeover;
}

bool WirelessLink::peerIsTrusted() const {
    return peer_ && peer_->trust.has_value();
}

std::optional<platform::NWPath> WirelessLink::currentPath() const {
    return io_->currentPath();
}

// --- Reports of the I/O

void WirelessLink::handleState(const NWConnectionState& state) {
    auto self = shared_from_this();
    switch (state.kind()) {
        case NWConnectionState::Kind::waiting:
        case NWConnectionState::Kind::failed:
            if (state.error() && WirelessDiscovery::isAccessDenied(*state.error()))
                call(onAccessDenied, *state.error());
            // Waiting with another error is left to the handshake deadline.
            if (state.kind() == NWConnectionState::Kind::failed) cancel();
            return;
        case NWConnectionState::Kind::ready:
            if (!expected_ || request_ || closed_) return;
            try {
                std::optional<WirelessTrust> trust;
                if (lookup) trust = lookup(*expected_);
                request_ = handshake_.hello(std::nullopt, trust, requestTakeover_);
            } catch (...) {
                return cancel();
            }
            return sendHandshake();
        case NWConnectionState::Kind::cancelled:
            return cancel();
        case NWConnectionState::Kind::setup:
        case NWConnectionState::Kind::preparing:
            return;
    }
}

void WirelessLink::receiveHandshake(const Bytes& datagram) {
    auto self = shared_from_this();
    if (hasMagic(datagram)) {
        try {
            handleHandshakeMessage(datagram);
        } catch (...) {
            return cancel();  // and reading stops
        }
    }
    io_->resumeReading();
}

void WirelessLink::tick() {
    if (established_) return;
    if (now() < deadline_) {
        if (now() >= nextSend_) sendHandshake();
        return;
    }
    cancel();
}

void WirelessLink::deliverFrame(std::uint8_t type, const Bytes& body, Lane lane, double uptime,
                                const Arrival& arrival) {
    if (closing_) return;
    auto self = shared_from_this();
    lastFrameUptime_ = uptime;
    lastFrameArrival_ = arrival;
    call(onFrame, type, body, lane);
}

void WirelessLink::deliverRTT(std::uint64_t now, std::uint64_t sent) {
    auto self = shared_from_this();
    call(onRTT, static_cast<double>(now - sent) / 1'000'000.0);
}

void WirelessLink::deliverPeerClose() {
    auto self = shared_from_this();
    call(onPeerClose);
}

void WirelessLink::finish() {
    if (closed_) return;
    auto self = shared_from_this();
    closed_ = true;
    call(onEnd);
}

// --- Handshake

void WirelessLink::handleHandshakeMessage(ByteView datagram) {
    using Type = WirelessHandshake::MessageType;
    if (expected_ && request_ && !response_) {
        // Anything but a response (a stale or unknown message) is ignored, and so is a response that
        // fails verification: anyone on the network can send one, and the iPad's own answer may still
        // come before the deadline. A verified answer from another peer ends the attempt.
        if (!isMessage(datagram, Type::response)) return;
        std::optional<WirelessHandshake::Peer> verified;
        try {
            verified = handshake_.verify(datagram, ByteView(*request_), lookup);
        } catch (const WirelessError&) {
            return;
        }
        WirelessHandshake::Peer peer = std::move(*verified);
        if (peer.id != *expected_) throw WirelessError(WirelessError::Kind::invalidHandshake);
        peer_ = std::move(peer);
        response_ = Bytes(datagram.begin(), datagram.end());
        return deriveKeys(handshake_.nonce());
    }
    if (!expected_ && !request_) {
        if (!isMessage(datagram, Type::request)) return;
        peer_ = handshake_.verify(datagram, std::nullopt, lookup);
        if (acceptsPeer && !acceptsPeer(peer_->id)) return cancel();
        request_ = Bytes(datagram.begin(), datagram.end());
        response_ = handshake_.hello(ByteView(*request_), peer_->trust, false);
        return sendHandshake();
    }
    if (!expected_ && response_ && !keys_) {
        if (datagram.size() != nonceRevealSize || !isMessage(datagram, Type::nonceReveal)) return;
        return deriveKeys(datagram.last(WirelessHandshake::nonceByteCount));
    }
    if (keys_) {
        const platform::SecureBytes& peerFinish = expected_ ? keys_->serverFinish : keys_->clientFinish;
        if (platform::constantTimeEquals(datagram, peerFinish)) {
            peerConfirmed_ = true;
            return finishHandshake();
        }
        if (platform::constantTimeEquals(datagram, keys_->cancel)) {
            prompt_.reset();
            return cancel();
        }
    }
    // Anything else is ignored.
}

void WirelessLink::sendHandshake() {
    nextSend_ = now() + handshakeResendInterval;
    if (expected_ && request_) {
        if (!keys_) return io_->sendRaw(*request_);
        io_->sendRaw(nonceReveal(handshake_.nonce()));
        if (confirmed_) io_->sendRaw(copyOf(keys_->clientFinish));
    } else if (!expected_ && response_ && !keys_) {
        io_->sendRaw(*response_);
    }
}

void WirelessLink::deriveKeys(ByteView clientNonce) {
    if (!peer_ || !request_ || !response_) throw WirelessError(WirelessError::Kind::invalidHandshake);
    keys_ = handshake_.keys(*peer_, *request_, *response_, clientNonce);
    if (peer_->trust) {
        confirmed_ = true;
    } else {
        confirmed_ = false;
        deadline_ = now() + QuillcastConstants::pairingPromptSeconds;
        prompt_ = Prompt{
            .id = Bytes(keys_->transcript.begin(), keys_->transcript.end()),
            .code = keys_->code,
            .expires = platform::Date::fromTimeIntervalSince1970(clock_.wallTime() +
                                                                 QuillcastConstants::pairingPromptSeconds),
        };
        const Prompt shown = *prompt_;
        call(onPrompt, shown);
    }
    if (!closed_) sendHandshake();
}

void WirelessLink::confirm(ByteView id) {
    if (closed_ || !prompt_ || !std::ranges::equal(prompt_->id, id)) return;
    if (deadline_ <= now()) return;  // the tick cancels
    confirmed_ = true;
    sendHandshake();
    finishHandshake();
}

void WirelessLink::finishHandshake() {
    if (!confirmed_ || !peerConfirmed_ || !peer_ || !keys_ || !persist || established_ || closed_ ||
        deadline_ <= now())
        return;
    if (!peer_->trust || *peer_->trust != keys_->trust) {
        try {
            Persist store = persist;
            store(peer_->id, keys_->trust);
        } catch (...) {
            return cancel();
        }
        if (closed_) return;  // the store's caller ended the link meanwhile
    }
    if (!expected_) io_->sendRaw(copyOf(keys_->serverFinish));
    established_ = true;
    prompt_.reset();
    const bool initiator = expected_.has_value();
    std::optional<DatagramIO::FinishRetry> retry;
    if (!initiator) retry = DatagramIO::FinishRetry{keys_->clientFinish, keys_->serverFinish};
    io_->install(initiator ? keys_->client : keys_->server, initiator ? keys_->server : keys_->client,
                 std::move(retry));
    call(onReady);
}

}  // namespace quillcast
