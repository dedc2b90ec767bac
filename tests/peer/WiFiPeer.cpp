/*
 * Listens for hosts and gives each arriving connection its own responder link, whose callbacks
 * record into the peer's public members. Trusts and counters belong to the peer rather than the
 * link, so a host that reconnects is looked up among the trusts stored earlier. Outgoing frames go
 * through the current link, except raw datagrams, which use the connection directly. Timed samples
 * are sent by a chain of main-queue timers, each sending one sample and scheduling the next.
 */
#include "tests/peer/WiFiPeer.hpp"

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "shared/EventCodec.hpp"
#include "shared/FrameType.hpp"
#include "tests/peer/WiFiFixtures.hpp"

namespace quillcast {

using Lane = WirelessLink::Lane;

Hello WiFiPeer::defaultHello() {
    Hello hello;
    hello.side = Side::iPad;
    hello.ipadW = 1180;
    hello.ipadH = 820;
    return hello;
}

DeviceInfo WiFiPeer::defaultDeviceInfo() {
    DeviceInfo info;
    info.modelIdentifier = "iPad13,4";
    info.storageGB = 256;
    info.osVersion = "26.0";
    // A fraction of full charge, so 0.8 is 80 %.
    info.batteryLevel = 0.8f;
    info.isCharging = true;
    return info;
}

WiFiPeer::WiFiPeer(WirelessIdentity identity, AppleKeychainStore random, Options options)
    : identity_(std::move(identity)), random_(std::move(random)), options_(std::move(options)) {
    listener_ =
        WirelessDiscovery::makeListener(options_.serviceType, identity_.id(), options_.model, options_.route);
    // Set before start(), so no connection arrives without a handler. The weak `alive_` is checked
    // before `this` is used: once the peer is gone the lock fails and a late call does nothing.
    listener_->setNewConnectionHandler(
        [this, alive = std::weak_ptr<bool>(alive_)](std::shared_ptr<platform::NWConnection> connection) {
            if (alive.lock()) accept(std::move(connection));
        });
    listener_->start(platform::DispatchQueue::main());
}

WiFiPeer::~WiFiPeer() {
    listener_->cancel();
    if (link_) {
        link_->onEnd = nullptr;
        link_->cancel();
    }
}

platform::NWEndpoint WiFiPeer::endpoint() const {
    auto service = listener_->service();
    return platform::NWEndpoint::service(service->name, service->type, service->domain);
}

void WiFiPeer::accept(std::shared_ptr<platform::NWConnection> connection) {
    if (link_) link_->cancel();  // one host at a time, the newest wins
    ++connectionCount;
    connection_ = connection;
    // No expected id is passed (nullopt), since the peer can't know beforehand which host will
    // dial; the lookup below finds the trust by the id the link asks for.
    link_ = WirelessLink::make(connection, identity_, options_.serviceType, std::nullopt, false, random_);
    WirelessLink& link = *link_;
    // Every closure runs on the main queue while this peer exists (the destructor cancels the link).
    link.lookup = [this](ByteView id) { return WiFiFixtures::findTrust(trusts, id); };
    link.persist = [this](ByteView id, const WirelessTrust& trust) {
        WiFiFixtures::storeTrust(trusts, id, trust);
        ++persistCount;
    };
    link.onPrompt = [this, weak = std::weak_ptr<WirelessLink>(link_)](const WirelessLink::Prompt& prompt) {
        prompts.push_back(prompt);
        if (options_.answer == PromptAnswer::none) return;
        // Answered after the prompt's report, as a user would.
        platform::DispatchQueue::main()->async(
            [weak, id = prompt.id, accept = options_.answer == PromptAnswer::accept] {
                if (auto l = weak.lock()) l->answerPrompt(id, accept);
            });
    };
    link.onReady = [this] {
        ++readyCount;
        // Read each time a link becomes ready, so a change through options() applies from the next
        // one.
        if (!options_.greet) return;
        auto hello = options_.hello.encode();
        send(rawValue(FrameType::hello), hello, Lane::reliable);
        send(rawValue(FrameType::deviceInfo), platform::encodeJSON(options_.deviceInfo), Lane::reliable);
    };
    link.onFrame = [this](std::uint8_t type, const Bytes& body, Lane lane) {
        frames.push_back({type, body, lane});
    };
    link.onRTT = [this](double ms) { roundTrips.push_back(ms); };
    link.onPeerClose = [this] { ++peerCloseCount; };
    link.onEnd = [this] { ++endCount; };
    // Started last, once every callback is in place.
    link.start();
}

// Takes the id from the prompt pending now, so the caller needs none; meant for
// PromptAnswer::none, where no answer is queued automatically.
bool WiFiPeer::answerPrompt(bool accept) {
    if (!link_ || !link_->prompt()) return false;
    return link_->answerPrompt(link_->prompt()->id, accept);
}

void WiFiPeer::send(std::uint8_t type, ByteView body, Lane lane) {
    if (link_) link_->send(type, body, lane);
}

// A touch down, for example, goes on edge, while the moves after it go on latest.
Lane WiFiPeer::laneOf(const PencilEvent& event) {
    return event.type == EventType::move || event.type == EventType::fingerScroll ? Lane::latest : Lane::edge;
}

void WiFiPeer::sendSample(const PencilEvent& event) {
    send(rawValue(FrameType::events), EventCodec::encode(event), laneOf(event));
}

// Replaces whatever list was being paced and sends the first sample before returning. Three events
// at 0.01 s leave at about 0, 10 and 20 ms.
void WiFiPeer::sendSamples(std::vector<PencilEvent> events, double interval) {
    pacing_ = std::move(events);
    paced_ = 0;
    interval_ = interval;
    paceNext();
}

void WiFiPeer::paceNext() {
    if (paced_ >= pacing_.size()) return;
    sendSample(pacing_[paced_++]);
    // Checked again after sending, so the last sample schedules no timer: three events need two.
    if (paced_ >= pacing_.size()) return;
    platform::DispatchQueue::main()->asyncAfter(interval_, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) paceNext();
    });
}

void WiFiPeer::sendRaw(ByteView datagram) {
    if (connection_) connection_->send(datagram, platform::NWSendCompletion::idempotent());
}

void WiFiPeer::goSilent() {
    // A timer may still be pending; with the list empty, paceNext() finds `paced_` at or past the
    // size 0 and ends the chain.
    pacing_.clear();
    if (link_) link_->cancel();
}

void WiFiPeer::close() {
    if (link_) link_->close();
}

void WiFiPeer::closeNow() {
    if (link_) link_->closeNow();
}

}  // namespace quillcast
