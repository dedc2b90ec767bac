/*
 * Plays the remote side of the simulated link: it advertises through the radio and acts on the
 * links that connected peripherals register with it. Advertising is a chain of queue blocks, each
 * posting the next, and an epoch number ends a chain once it is outdated. Actions such as notify
 * or disconnect walk a snapshot of the live links, and each link does its own part. Radio and
 * links are held weakly, so the device keeps neither alive.
 */
#include "platform/CoreBluetooth/SimulatedDevice.hpp"

#include <algorithm>

#include "platform/CoreBluetooth/SimulatedPeripheral.hpp"
#include "platform/CoreBluetooth/SimulatedRadio.hpp"
#include "platform/Precondition.hpp"

namespace quillcast::platform {

SimulatedDevice::SimulatedDevice(std::weak_ptr<SimulatedRadio> radio, UUID identifier)
    : radio_(std::move(radio)), identifier_(identifier) {}

// Rules are kept per characteristic UUID, whatever the service, and a later call replaces the
// earlier rule.
void SimulatedDevice::setNotifyReply(const CBUUID& characteristic, NotifyReply reply, CBError error) {
    notifyRules_[characteristic] = NotifyRule{reply, std::move(error)};
}

void SimulatedDevice::setWriteReply(const CBUUID& characteristic, Reply reply, CBError error) {
    writeRules_[characteristic] = WriteRule{reply, std::move(error)};
}

// A characteristic without a rule is answered with ok; the error beside it is just a filler.
SimulatedDevice::NotifyRule SimulatedDevice::notifyRule(const CBUUID& characteristic) const {
    auto it = notifyRules_.find(characteristic);
    return it != notifyRules_.end() ? it->second : NotifyRule{NotifyReply::ok, CBError{}};
}

SimulatedDevice::WriteRule SimulatedDevice::writeRule(const CBUUID& characteristic) const {
    auto it = writeRules_.find(characteristic);
    return it != writeRules_.end() ? it->second : WriteRule{Reply::ok, CBError{}};
}

void SimulatedDevice::changeIdentifier(const UUID& identifier) {
    auto radio = radio_.lock();
    QC_PRECONDITION(!radio || !radio->device(identifier), "another device has this identifier");
    // Links are told to disconnect while the device still has its old identifier.
    disconnect(CBError::central(CBErrorCode::peripheralDisconnected));
    identifier_ = identifier;
    // A central may already have a connect waiting under the new identifier, which can now go on.
    if (radio && inRange_) radio->resumePendingConnects(identifier_);
}

void SimulatedDevice::setAdvertisingInterval(double seconds) {
    // Each tick posts the next after this delay, so zero would make the chain run without a pause.
    QC_PRECONDITION(seconds > 0, "the advertising interval must be positive");
    advertisingInterval_ = seconds;
}

void SimulatedDevice::startAdvertising() {
    // A second start while advertising would otherwise begin another chain.
    if (advertising_) return;
    advertising_ = true;
    auto radio = radio_.lock();
    if (!radio) return;
    std::weak_ptr<SimulatedDevice> weak = weak_from_this();
    std::uint64_t epoch = ++advertisingEpoch_;
    radio->queue()->async([weak, epoch] {
        if (auto self = weak.lock()) self->advertisingTick(epoch);
    });
}

void SimulatedDevice::stopAdvertising() {
    advertising_ = false;
    // Makes a tick that is already waiting outdated. After start (1), stop (2) and start (3), the
    // tick from epoch 1 returns at once, and only the chain of epoch 3 goes on.
    ++advertisingEpoch_;
}

void SimulatedDevice::advertisingTick(std::uint64_t epoch) {
    auto radio = radio_.lock();
    if (!radio || epoch != advertisingEpoch_ || !advertising_) return;
    // Out of range only the broadcast is skipped. The chain keeps ticking, so advertising resumes
    // by itself when the device returns.
    if (inRange_) radio->broadcast(*this);
    std::weak_ptr<SimulatedDevice> weak = weak_from_this();
    radio->queue()->asyncAfter(advertisingInterval_, [weak, epoch] {
        if (auto self = weak.lock()) self->advertisingTick(epoch);
    });
}

void SimulatedDevice::advertiseOnce() {
    auto radio = radio_.lock();
    if (radio && inRange_) radio->broadcast(*this);
}

void SimulatedDevice::setInRange(bool inRange) {
    // Taken before the field is overwritten. Only a change from false to true resumes connects;
    // setting true twice does not.
    bool cameBack = inRange && !inRange_;
    inRange_ = inRange;
    if (!inRange) disconnect(CBError::central(CBErrorCode::connectionTimeout));
    if (auto radio = radio_.lock(); radio && cameBack) radio->resumePendingConnects(identifier_);
}

void SimulatedDevice::invalidateServices(const CBUUID& service) {
    for (const auto& link : links()) link->invalidate(service);
}

// The count of dropped values rises by one per call that no link took, not per link: with three
// links of which one takes the value, it stays unchanged.
std::size_t SimulatedDevice::notify(const CBUUID& service, const CBUUID& characteristic, Bytes value) {
    std::size_t taken = 0;
    for (const auto& link : links())
        if (link->enqueueNotification(service, characteristic, value)) ++taken;
    if (taken == 0) ++droppedNotifications_;
    return taken;
}

void SimulatedDevice::disconnect(std::optional<CBError> error) {
    for (const auto& link : links()) link->remoteDisconnect(error);
}

void SimulatedDevice::setWritesStalled(bool stalled) {
    writesStalled_ = stalled;
    for (const auto& link : links()) link->setWritesStalled(stalled);
}

std::size_t SimulatedDevice::linkCount() const {
    return links().size();
}

bool SimulatedDevice::isSubscribed(const CBUUID& service, const CBUUID& characteristic) const {
    for (const auto& link : links())
        if (link->isSubscribed(service, characteristic)) return true;
    return false;
}

void SimulatedDevice::addLink(const std::shared_ptr<SimulatedPeripheral>& link) {
    links_.push_back(link);
}

// Also sweeps out entries whose peripheral is already gone, so expired links do not pile up.
void SimulatedDevice::removeLink(const SimulatedPeripheral* link) {
    std::erase_if(links_, [link](const auto& weak) {
        auto locked = weak.lock();
        return !locked || locked.get() == link;
    });
}

// Returns strong pointers in a separate vector, so a link stays alive while a caller loops over
// it, and links_ may be changed during the loop.
std::vector<std::shared_ptr<SimulatedPeripheral>> SimulatedDevice::links() const {
    std::vector<std::shared_ptr<SimulatedPeripheral>> live;
    for (const auto& weak : links_)
        if (auto link = weak.lock()) live.push_back(std::move(link));
    return live;
}

// The hooks run from copies: a hook may replace or clear itself, or release its owner, while it runs.
void SimulatedDevice::deliverWrite(WriteRequest request) {
    // An empty hook tests as false and the write is simply not reported.
    if (WriteHook hook = writeHook_) hook(request);
}

void SimulatedDevice::deliverSubscription(const CBUUID& service, const CBUUID& characteristic, bool on) {
    if (SubscriptionHook hook = subscriptionHook_) hook(service, characteristic, on);
}

}  // namespace quillcast::platform
