/*
 * Answers the calls an app makes on a Bluetooth peripheral from the settings of a simulated
 * device. Requests are checked against state_ and entries_, then answered later through post(),
 * which drops the answer once epoch_ has moved on. Writes and notifications wait in uplink_ and
 * downlink_ until scheduleEvent() brings about runEvent(), which hands writes to the device on the
 * radio's queue and posts notifications to the delegate. An app has to connect, discover services
 * and then characteristics before it can write or subscribe, because objects are looked up among
 * those made on the current link.
 */
#include "platform/CoreBluetooth/SimulatedPeripheral.hpp"

#include <algorithm>

#include "platform/CoreBluetooth/SimulatedCentralManager.hpp"
#include "platform/CoreBluetooth/SimulatedDevice.hpp"
#include "platform/CoreBluetooth/SimulatedLogFormat.hpp"
#include "platform/CoreBluetooth/SimulatedRadio.hpp"
#include "platform/Dispatch/DispatchTime.hpp"
#include "platform/Precondition.hpp"

namespace quillcast::platform {

namespace {

// A fixed pseudo-random value per (seed, link, event): the jitter does not depend on what ran before.
std::uint64_t splitmix64(std::uint64_t x) {
    // Adding a constant, xoring with a right shift and multiplying by an odd number can each be
    // undone modulo 2^64, so different inputs give different results. The mix relies on unsigned
    // overflow wrapping.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Adding a half before the cast rounds to the nearest nanosecond instead of cutting off, so a
// product that lands just under a whole number is not one short. 0.0075 seconds gives 7500000.
// Pass no negative durations, as the result is unsigned.
std::uint64_t nanoseconds(double seconds) {
    return static_cast<std::uint64_t>(seconds * 1e9 + 0.5);
}

// A missing filter lets every UUID through, while an empty list lets none through.
bool listed(const std::optional<std::vector<CBUUID>>& filter, const CBUUID& uuid) {
    return !filter || std::find(filter->begin(), filter->end(), uuid) != filter->end();
}

const char* writeTypeName(CBCharacteristicWriteType type) {
    return type == CBCharacteristicWriteType::withResponse ? "withResponse" : "withoutResponse";
}

}  // namespace

// Central and radio are held weakly, so each use has to lock them and cope with null. The queue is
// shared, so it stays usable even after the central is gone.
SimulatedPeripheral::SimulatedPeripheral(std::weak_ptr<SimulatedCentralManager> central,
                                         std::weak_ptr<SimulatedRadio> radio,
                                         std::shared_ptr<DispatchQueue> queue, UUID identifier)
    : central_(std::move(central)),
      radio_(std::move(radio)),
      queue_(std::move(queue)),
      identifier_(identifier) {}

std::optional<std::string> SimulatedPeripheral::name() const {
    auto device = this->device();
    return device ? device->name() : std::nullopt;
}

// Looks the device up by identifier on each call instead of keeping a pointer. The result can be
// null once the radio is gone, so callers test it, and delayed callbacks fetch it again when they
// run.
std::shared_ptr<SimulatedDevice> SimulatedPeripheral::device() const {
    auto radio = radio_.lock();
    return radio ? radio->device(identifier_) : nullptr;
}

// Without a radio there is no log and the text is dropped. A central that is already gone is shown
// as "central?".
void SimulatedPeripheral::log(const std::string& what) const {
    auto radio = radio_.lock();
    auto central = central_.lock();
    if (radio) radio->log(central ? central->name() : "central?", what);
}

void SimulatedPeripheral::post(double delay,
                               std::function<void(SimulatedPeripheral&, SimulatedCentralManager&)> body) {
    std::weak_ptr<SimulatedPeripheral> weak = weak_from_this();
    // The epoch is taken at the time of the call, so code that starts or ends a link must raise
    // epoch_ before it posts. Posted first, its own callback would be thrown away.
    std::uint64_t epoch = epoch_;
    queue_->asyncAfter(delay, [weak, epoch, body = std::move(body)] {
        // The weak pointer keeps a waiting callback from prolonging the peripheral's life. Once
        // locked, self and central both stay alive until the body returns, even if the delegate
        // lets go of them.
        auto self = weak.lock();
        if (!self || self->epoch_ != epoch) return;
        auto central = self->central_.lock();
        if (!central) return;
        body(*self, *central);
    });
}

// The log line is written even when no delegate is set, so the log shows what was due, not what an
// app received.
void SimulatedPeripheral::deliver(const std::string& what,
                                  const std::function<void(CBPeripheralDelegate&)>& call) {
    log("-> " + what + " peripheral=" + identifier_.uuidString());
    if (auto delegate = this->delegate()) call(*delegate);
}

// --- Link lifetime ---------------------------------------------------------------------------------

void SimulatedPeripheral::beginConnect() {
    // A repeated connect is ignored, but one made while disconnecting goes ahead. Raising epoch_
    // then discards the disconnect callback still waiting, so the app sees only the outcome of the
    // new connect.
    if (state_ == CBPeripheralState::connecting || state_ == CBPeripheralState::connected) return;
    endLink();
    state_ = CBPeripheralState::connecting;
    ++epoch_;
    attemptConnect();
}

void SimulatedPeripheral::attemptConnect() {
    if (state_ != CBPeripheralState::connecting || connectAttemptInFlight_) return;
    auto device = this->device();
    // A device out of reach leaves the request pending, as the system does; it goes on when the
    // device is back.
    if (!device || !device->isInRange()) return;
    const auto& behaviour = device->behaviour();
    // Set before the test for a reply of never, so such a connect stays in connecting and later
    // attempts return early. The flag is cleared when the attempt's callback runs or by endLink().
    connectAttemptInFlight_ = true;
    if (behaviour.connectReply == SimulatedDevice::Reply::never) return;
    bool succeeds = behaviour.connectReply == SimulatedDevice::Reply::ok;
    CBError error = behaviour.connectError;
    // The outcome and error are copied here, so changing the device's behaviour during the latency
    // does not alter an attempt already under way. Whether the device is in range is checked again
    // on arrival.
    post(behaviour.connectLatency,
         [succeeds, error](SimulatedPeripheral& self, SimulatedCentralManager& central) {
             self.connectAttemptInFlight_ = false;
             auto device = self.device();
             if (!device || !device->isInRange()) return;  // gone meanwhile: still pending
             auto peripheral = self.shared_from_this();
             if (!succeeds) {
                 // State and epoch change before the delegate is called, so a delegate that
                 // connects again at once finds a disconnected peripheral and starts a new
                 // attempt. No endLink() is needed, since discovery and queueing are refused
                 // before the link is connected.
                 self.state_ = CBPeripheralState::disconnected;
                 ++self.epoch_;
                 self.log("-> didFailToConnect peripheral=" + self.identifier_.uuidString() + " " +
                          simulatedlog::error(error));
                 if (auto delegate = central.delegate())
                     delegate->centralManagerDidFailToConnectPeripheral(central, peripheral, error);
                 return;
             }
             // The epoch stays as beginConnect() set it, so the whole link, from request to end,
             // shares one value.
             self.state_ = CBPeripheralState::connected;
             auto radio = self.radio_.lock();
             // The serial feeds the jitter and the anchor is time zero for the connection events.
             // With lastEventIndex_ at 0, the first event of the link has index 1 or higher.
             self.linkSerial_ = radio ? radio->nextLinkSerial() : 0;
             self.anchorNs_ = DispatchTime::now().uptimeNanoseconds;
             self.lastEventIndex_ = 0;
             // A link made during a stall starts out unable to send without response, so it is
             // owed the ready signal once the stall ends.
             self.owesReadiness_ = device->writesStalled();
             // The link is registered before the delegate hears of it, so the device already knows
             // it when the delegate begins to use it.
             device->addLink(peripheral);
             self.log("-> didConnect peripheral=" + self.identifier_.uuidString());
             if (auto delegate = central.delegate())
                 delegate->centralManagerDidConnectPeripheral(central, peripheral);
         });
}

// Also withdraws a connect that is still pending, which then ends in didDisconnect as well. A
// second cancel while disconnecting raises epoch_ again, so the first callback is dropped and the
// latency starts over.
void SimulatedPeripheral::beginCancel() {
    if (state_ == CBPeripheralState::disconnected) return;
    auto device = this->device();
    endLink();
    state_ = CBPeripheralState::disconnecting;
    ++epoch_;
    // Copied because the device may be gone by now; default settings then decide how the cancel
    // goes.
    SimulatedDevice::Behaviour behaviour = device ? device->behaviour() : SimulatedDevice::Behaviour{};
    // A later beginConnect() or dropLink() still gets the peripheral out of this state.
    if (!behaviour.cancelDisconnects) return;  // hangs in disconnecting
    post(behaviour.cancelLatency, [](SimulatedPeripheral& self, SimulatedCentralManager& central) {
        self.state_ = CBPeripheralState::disconnected;
        ++self.epoch_;
        self.log("-> didDisconnect peripheral=" + self.identifier_.uuidString() + " ok");
        auto peripheral = self.shared_from_this();
        if (auto delegate = central.delegate())
            delegate->centralManagerDidDisconnectPeripheral(central, peripheral, std::nullopt);
    });
}

void SimulatedPeripheral::dropLink() {
    if (state_ == CBPeripheralState::disconnected) return;
    endLink();
    state_ = CBPeripheralState::disconnected;
    // Raising the epoch silences everything still waiting from the link, including a disconnect
    // callback posted by beginCancel().
    ++epoch_;
}

// The state changes at once but the callback goes through the queue, so the app can read
// disconnected before it is told. The callback carries the new epoch; a connect begun before it
// runs makes it stale and it is dropped.
void SimulatedPeripheral::remoteDisconnect(std::optional<CBError> error) {
    if (state_ != CBPeripheralState::connected) return;
    endLink();
    state_ = CBPeripheralState::disconnected;
    ++epoch_;
    post(0, [error](SimulatedPeripheral& self, SimulatedCentralManager& central) {
        self.log("-> didDisconnect peripheral=" + self.identifier_.uuidString() + " " +
                 simulatedlog::error(error));
        auto peripheral = self.shared_from_this();
        if (auto delegate = central.delegate())
            delegate->centralManagerDidDisconnectPeripheral(central, peripheral, error);
    });
}

// Clears what belongs to the link but leaves state_ and epoch_ to the caller, which must change
// both. Resetting eventScheduled_ depends on that: the event block already queued is stopped only
// by its old epoch, and without the change it would run beside the new link's events.
void SimulatedPeripheral::endLink() {
    if (auto device = this->device()) device->removeLink(this);
    // An app may keep characteristic objects after the link ends, so they are switched off before
    // the entries are let go.
    for (auto& entry : entries_)
        for (auto& characteristic : entry.characteristics) characteristic.object->setNotifying(false);
    entries_.clear();
    services_.reset();
    downlink_.clear();
    uplink_.clear();
    queuedWithoutResponse_ = 0;
    owesReadiness_ = false;
    eventScheduled_ = false;
    connectAttemptInFlight_ = false;
}

// --- Discovery -------------------------------------------------------------------------------------

SimulatedPeripheral::ServiceEntry* SimulatedPeripheral::entryFor(const CBService* service) {
    for (auto& entry : entries_)
        if (entry.object.get() == service) return &entry;
    return nullptr;
}

std::pair<SimulatedPeripheral::ServiceEntry*, SimulatedPeripheral::CharacteristicEntry*>
SimulatedPeripheral::entryFor(const CBCharacteristic* characteristic) {
    for (auto& entry : entries_)
        for (auto& c : entry.characteristics)
            if (c.object.get() == characteristic) return {&entry, &c};
    return {nullptr, nullptr};
}

// Gives one object per position in the device's service list, so repeated discovery hands out the
// same object and two services with equal UUIDs stay apart. A new entry may move the others in
// memory, so pointers and references into entries_ taken earlier must be looked up again.
SimulatedPeripheral::ServiceEntry& SimulatedPeripheral::serviceEntry(std::size_t specIndex) {
    for (auto& entry : entries_)
        if (entry.specIndex == specIndex) return entry;
    auto device = this->device();
    // The index is a position in the device's current list, and making an entry needs the device
    // itself.
    QC_PRECONDITION(device && specIndex < device->services().size(), "no such service");
    auto object = std::make_shared<CBService>(device->services()[specIndex].uuid, true, weak_from_this());
    entries_.push_back(ServiceEntry{specIndex, std::move(object), {}});
    return entries_.back();
}

void SimulatedPeripheral::discoverServices(std::optional<std::vector<CBUUID>> serviceUUIDs) {
    // Logged before the checks, so requests that are then ignored still show up in the log.
    log("discoverServices peripheral=" + identifier_.uuidString() +
        " services=" + simulatedlog::uuids(serviceUUIDs));
    auto device = this->device();
    if (state_ != CBPeripheralState::connected || !device) return;
    const auto& behaviour = device->behaviour();
    // No callback is posted, so the request simply stays unanswered.
    if (behaviour.serviceDiscoveryReply == SimulatedDevice::Reply::never) return;
    std::optional<CBError> error;
    if (behaviour.serviceDiscoveryReply == SimulatedDevice::Reply::error)
        error = behaviour.serviceDiscoveryError;
    if (behaviour.ignoresServiceFilter) serviceUUIDs.reset();
    post(behaviour.discoveryLatency,
         [error, serviceUUIDs](SimulatedPeripheral& self, SimulatedCentralManager&) {
             auto device = self.device();
             if (!device) return;
             if (!error) {
                 std::vector<std::shared_ptr<CBService>> found;
                 // The list is read when the answer is due, and results follow the device's order,
                 // not the filter's. With services A and B and a filter of [B], only i = 1 passes
                 // and services_ becomes {B}.
                 for (std::size_t i = 0; i < device->services().size(); ++i)
                     if (listed(serviceUUIDs, device->services()[i].uuid))
                         found.push_back(self.serviceEntry(i).object);
                 // Each successful answer replaces the list, so a narrower search shortens it, yet
                 // entries of services found before stay usable. After an error the former list is
                 // kept.
                 self.services_ = std::move(found);
             }
             auto peripheral = self.shared_from_this();
             self.deliver("didDiscoverServices " + simulatedlog::error(error), [&](CBPeripheralDelegate& d) {
                 d.peripheralDidDiscoverServices(peripheral, error);
             });
         });
}

void SimulatedPeripheral::discoverCharacteristics(std::optional<std::vector<CBUUID>> characteristicUUIDs,
                                                  const std::shared_ptr<CBService>& service) {
    log("discoverCharacteristics peripheral=" + identifier_.uuidString() +
        " service=" + (service ? service->uuid().uuidString() : "none") +
        " characteristics=" + simulatedlog::uuids(characteristicUUIDs));
    auto device = this->device();
    // The service must have an entry on this link, otherwise the request is logged and then
    // dropped without a callback.
    if (state_ != CBPeripheralState::connected || !device || !service || !entryFor(service.get())) return;
    const auto& behaviour = device->behaviour();
    if (behaviour.characteristicDiscoveryReply == SimulatedDevice::Reply::never) return;
    std::optional<CBError> error;
    if (behaviour.characteristicDiscoveryReply == SimulatedDevice::Reply::error)
        error = behaviour.characteristicDiscoveryError;
    if (behaviour.ignoresCharacteristicFilter) characteristicUUIDs.reset();
    // Held weakly and looked up again on arrival, so a service invalidated during the latency
    // yields no callback at all, not even an error.
    std::weak_ptr<CBService> weakService = service;
    post(behaviour.discoveryLatency, [error, characteristicUUIDs, weakService](SimulatedPeripheral& self,
                                                                               SimulatedCentralManager&) {
        auto service = weakService.lock();
        auto device = self.device();
        ServiceEntry* entry = service ? self.entryFor(service.get()) : nullptr;
        if (!device || !entry) return;  // invalidated meanwhile
        if (!error && entry->specIndex < device->services().size()) {
            const auto specs = device->services()[entry->specIndex].characteristics;
            std::vector<std::shared_ptr<CBCharacteristic>> found;
            for (std::size_t j = 0; j < specs.size(); ++j) {
                if (!listed(characteristicUUIDs, specs[j].uuid)) continue;
                // Looked up afresh in each round, because serviceEntry() further down may have
                // moved the entries and left the pointer taken before the loop dangling.
                ServiceEntry* owner = self.entryFor(service.get());
                // Matching by position in the spec list returns the object handed out before, with
                // its notifying state, and keeps characteristics of equal UUID apart.
                auto existing = std::find_if(owner->characteristics.begin(), owner->characteristics.end(),
                                             [j](const CharacteristicEntry& c) { return c.specIndex == j; });
                if (existing != owner->characteristics.end()) {
                    found.push_back(existing->object);
                    continue;
                }
                // A characteristic can name another service as its owner, but its entry stays
                // under the service it was found in. If one in service 0 reports index 2, the
                // object refers to service 2, while its writes still reach the device under the
                // UUID of service 0. An index outside the list is ignored.
                std::shared_ptr<CBService> claimed = service;
                if (specs[j].reportedServiceIndex &&
                    *specs[j].reportedServiceIndex < device->services().size())
                    claimed = self.serviceEntry(*specs[j].reportedServiceIndex).object;  // may grow entries_
                auto object = std::make_shared<CBCharacteristic>(specs[j].uuid, specs[j].properties, claimed);
                // A new lookup again, since the line above may just have added an entry.
                self.entryFor(service.get())->characteristics.push_back(CharacteristicEntry{j, object});
                found.push_back(std::move(object));
            }
            service->setCharacteristics(std::move(found));
        }
        auto peripheral = self.shared_from_this();
        self.deliver("didDiscoverCharacteristics service=" + service->uuid().uuidString() + " " +
                         simulatedlog::error(error),
                     [&](CBPeripheralDelegate& d) {
                         d.peripheralDidDiscoverCharacteristics(peripheral, service, error);
                     });
    });
}

// Does nothing unless the service is in the list the app last received. Equal UUIDs all go
// together, and finding the service again later creates new objects, so the old ones stay refused.
void SimulatedPeripheral::invalidate(const CBUUID& service) {
    if (state_ != CBPeripheralState::connected || !services_) return;
    std::vector<std::shared_ptr<CBService>> gone;
    for (const auto& object : *services_)
        if (object->uuid() == service) gone.push_back(object);
    if (gone.empty()) return;
    std::erase_if(*services_, [&](const auto& object) { return object->uuid() == service; });
    std::erase_if(entries_, [&](ServiceEntry& entry) {
        if (entry.object->uuid() != service) return false;
        // The app may still hold these objects, so they must not go on claiming to notify.
        for (auto& c : entry.characteristics) c.object->setNotifying(false);
        return true;
    });
    // Has to come after the entries are erased, since a notification counts as orphaned when its
    // characteristic no longer has an entry.
    std::size_t dropped = std::erase_if(
        downlink_, [&](const Notification& n) { return !entryFor(n.characteristic.get()).first; });
    if (auto device = this->device()) device->droppedNotifications_ += dropped;
    // The copied list keeps the removed service objects alive until the delegate has seen them.
    post(0, [gone](SimulatedPeripheral& self, SimulatedCentralManager&) {
        auto peripheral = self.shared_from_this();
        self.deliver("didModifyServices invalidated=" + std::to_string(gone.size()),
                     [&](CBPeripheralDelegate& d) { d.peripheralDidModifyServices(peripheral, gone); });
    });
}

// --- Notifications ---------------------------------------------------------------------------------

void SimulatedPeripheral::setNotifyValue(bool enabled,
                                         const std::shared_ptr<CBCharacteristic>& characteristic) {
    log("setNotifyValue peripheral=" + identifier_.uuidString() +
        " characteristic=" + (characteristic ? characteristic->uuid().uuidString() : "none") +
        " enabled=" + (enabled ? "true" : "false"));
    auto device = this->device();
    if (state_ != CBPeripheralState::connected || !device || !characteristic ||
        !entryFor(characteristic.get()).first)
        return;
    SimulatedDevice::NotifyRule rule = device->notifyRule(characteristic->uuid());
    // A characteristic without notify or indicate is refused whatever the device's rule says. This
    // also replaces a rule of none, so the app does get an answer here.
    if (!characteristic->properties().contains(CBCharacteristicProperties::notify) &&
        !characteristic->properties().contains(CBCharacteristicProperties::indicate))
        rule = {SimulatedDevice::NotifyReply::error, CBError::att(CBATTErrorCode::requestNotSupported)};
    if (rule.reply == SimulatedDevice::NotifyReply::none) return;
    std::weak_ptr<CBCharacteristic> weak = characteristic;
    post(device->behaviour().notifyLatency,
         [enabled, rule, weak](SimulatedPeripheral& self, SimulatedCentralManager&) {
             auto characteristic = weak.lock();
             auto [entry, ignored] = characteristic
                                         ? self.entryFor(characteristic.get())
                                         : std::pair<ServiceEntry*, CharacteristicEntry*>{nullptr, nullptr};
             if (!entry) return;  // invalidated meanwhile
             std::optional<CBError> error;
             if (rule.reply == SimulatedDevice::NotifyReply::error) {
                 error = rule.error;
             } else {
                 // Only a reply of ok can turn notifying on. With another reply that is not an
                 // error, the callback carries no error but the characteristic reads as not
                 // notifying.
                 bool on = enabled && rule.reply == SimulatedDevice::NotifyReply::ok;
                 bool changed = characteristic->isNotifying() != on;
                 characteristic->setNotifying(on);
                 auto device = self.device();
                 // Values queued before the switch-off must not arrive after it, so they are
                 // removed and counted as dropped.
                 if (!on) {
                     std::size_t dropped = std::erase_if(self.downlink_, [&](const Notification& n) {
                         return n.characteristic == characteristic;
                     });
                     if (device) device->droppedNotifications_ += dropped;
                 }
                 auto radio = self.radio_.lock();
                 // The device is told only of real changes: enabling twice gives the app two
                 // callbacks but the device one. The call runs on the radio's queue, so it takes
                 // copies of the UUIDs and a weak device pointer.
                 if (changed && device && radio) {
                     std::weak_ptr<SimulatedDevice> weakDevice = device;
                     CBUUID service = entry->object->uuid();
                     CBUUID uuid = characteristic->uuid();
                     radio->queue()->async([weakDevice, service, uuid, on] {
                         if (auto d = weakDevice.lock()) d->deliverSubscription(service, uuid, on);
                     });
                 }
             }
             auto peripheral = self.shared_from_this();
             self.deliver("didUpdateNotificationState characteristic=" + characteristic->uuid().uuidString() +
                              " notifying=" + (characteristic->isNotifying() ? "true " : "false ") +
                              simulatedlog::error(error),
                          [&](CBPeripheralDelegate& d) {
                              d.peripheralDidUpdateNotificationState(peripheral, characteristic, error);
                          });
         });
}

// Goes by UUID, as the device knows no link objects. The search carries on past a match that is
// not notifying, since another entry may have the same UUIDs.
bool SimulatedPeripheral::isSubscribed(const CBUUID& service, const CBUUID& characteristic) const {
    if (state_ != CBPeripheralState::connected) return false;
    for (const auto& entry : entries_) {
        if (entry.object->uuid() != service) continue;
        for (const auto& c : entry.characteristics)
            if (c.object->uuid() == characteristic && c.object->isNotifying()) return true;
    }
    return false;
}

// True means the value was queued, not that it has arrived. Only the first notifying match takes
// it, so the value is moved at most once. Without a connected link or a subscriber the result is
// false and nothing is kept.
bool SimulatedPeripheral::enqueueNotification(const CBUUID& service, const CBUUID& characteristic,
                                              Bytes value) {
    if (state_ != CBPeripheralState::connected) return false;
    for (const auto& entry : entries_) {
        if (entry.object->uuid() != service) continue;
        for (const auto& c : entry.characteristics) {
            if (c.object->uuid() != characteristic || !c.object->isNotifying()) continue;
            downlink_.push_back(Notification{c.object, std::move(value)});
            scheduleEvent();
            return true;
        }
    }
    return false;
}

// --- Writes ----------------------------------------------------------------------------------------

std::size_t SimulatedPeripheral::maximumWriteValueLength(CBCharacteristicWriteType type) const {
    if (type == CBCharacteristicWriteType::withResponse) return maximumWriteWithResponseLength;
    auto device = this->device();
    std::size_t mtu = device ? device->behaviour().mtu : 23;
    return mtu > attHeaderLength ? mtu - attHeaderLength : 0;
}

// The budget is per connection event. With writePacketsPerEvent at 4, writes are allowed while 0
// to 3 are queued and refused from the fourth on until runEvent() resets the count.
bool SimulatedPeripheral::canSendWriteWithoutResponse() const {
    auto device = this->device();
    return state_ == CBPeripheralState::connected && device && !device->writesStalled() &&
           queuedWithoutResponse_ < device->behaviour().writePacketsPerEvent;
}

// The device must already report the new stall state when it calls this, because scheduleEvent()
// asks it again whether there is work.
void SimulatedPeripheral::setWritesStalled(bool stalled) {
    if (state_ != CBPeripheralState::connected) return;
    if (stalled)
        owesReadiness_ = true;  // the ready signal follows the end of the stall
    else
        scheduleEvent();
}

void SimulatedPeripheral::writeValue(Bytes value, const std::shared_ptr<CBCharacteristic>& characteristic,
                                     CBCharacteristicWriteType type) {
    log(std::string("writeValue peripheral=") + identifier_.uuidString() +
        " characteristic=" + (characteristic ? characteristic->uuid().uuidString() : "none") +
        " type=" + writeTypeName(type) + " value=" + simulatedlog::bytes(value));
    auto device = this->device();
    auto [entry, ignored] = characteristic ? entryFor(characteristic.get())
                                           : std::pair<ServiceEntry*, CharacteristicEntry*>{nullptr, nullptr};
    if (state_ != CBPeripheralState::connected || !device || !entry) return;
    CBUUID service = entry->object->uuid();
    // Refusals of this type reach the app through no callback, only through the log and the
    // device's counter. The order of the tests decides the reason given: a value that is too long
    // is called so even when the budget is used up.
    if (type == CBCharacteristicWriteType::withoutResponse) {
        const char* refusal = nullptr;
        if (!characteristic->properties().contains(CBCharacteristicProperties::writeWithoutResponse))
            refusal = "not writable without response";
        else if (value.size() > maximumWriteValueLength(type))
            refusal = "too long";
        else if (!canSendWriteWithoutResponse())
            refusal = "not allowed now";
        if (refusal) {
            ++device->droppedWrites_;
            // A refusal for lack of room earns a ready signal later. One for length or property
            // alone does not, as waiting would not help.
            owesReadiness_ = owesReadiness_ || !canSendWriteWithoutResponse();
            log(std::string("dropped write: ") + refusal);
            return;
        }
        // Counted before the test, so the write that takes the last place already records the
        // debt. With a budget of 2, the first write leaves room, the second sets owesReadiness_
        // and a third is refused.
        ++queuedWithoutResponse_;
        if (!canSendWriteWithoutResponse()) owesReadiness_ = true;
        uplink_.push_back(Write{characteristic, service, std::move(value), type});
        scheduleEvent();
        return;
    }
    std::optional<CBError> refusal;
    if (!characteristic->properties().contains(CBCharacteristicProperties::write))
        refusal = CBError::att(CBATTErrorCode::writeNotPermitted);
    else if (value.size() > maximumWriteWithResponseLength)
        refusal = CBError::att(CBATTErrorCode::invalidAttributeValueLength);
    // A refused write with response never enters uplink_. Its error comes after the response
    // latency alone, without waiting for a connection event.
    if (refusal) {
        std::weak_ptr<CBCharacteristic> weak = characteristic;
        post(device->behaviour().writeResponseLatency,
             [refusal, weak](SimulatedPeripheral& self, SimulatedCentralManager&) {
                 auto characteristic = weak.lock();
                 if (!characteristic) return;
                 auto peripheral = self.shared_from_this();
                 self.deliver("didWriteValue characteristic=" + characteristic->uuid().uuidString() + " " +
                                  simulatedlog::error(refusal),
                              [&](CBPeripheralDelegate& d) {
                                  d.peripheralDidWriteValue(peripheral, characteristic, refusal);
                              });
             });
        return;
    }
    // The service UUID travels with the write, because the entry may be gone by the time the event
    // runs. Writes with response do not use up the without-response budget.
    uplink_.push_back(Write{characteristic, service, std::move(value), type});
    scheduleEvent();
}

// --- Connection events -----------------------------------------------------------------------------

bool SimulatedPeripheral::hasEventWork() const {
    auto device = this->device();
    bool stalled = device && device->writesStalled();
    // A ready signal owed during a stall does not count as work, as it could not be sent; events
    // would otherwise repeat at every interval to no effect.
    return !downlink_.empty() || !uplink_.empty() || (owesReadiness_ && !stalled) ||
           queuedWithoutResponse_ != 0;
}

std::uint64_t SimulatedPeripheral::eventTime(std::uint64_t index) const {
    auto device = this->device();
    SimulatedDevice::Behaviour behaviour = device ? device->behaviour() : SimulatedDevice::Behaviour{};
    // At least 1, so that the interval can be divided by and the subtraction below cannot wrap.
    std::uint64_t interval = std::max<std::uint64_t>(nanoseconds(behaviour.connectionInterval), 1);
    // Jitter stays below one interval, which keeps event times in the order of their indexes. With
    // 15 ms and a jitter of 2 ms, event 4 falls between 60 and 62 ms after the anchor and event 5
    // not before 75.
    std::uint64_t jitter = std::min(nanoseconds(behaviour.connectionJitter), interval - 1);
    auto radio = radio_.lock();
    std::uint64_t seed = radio ? radio->seed() : 0;
    std::uint64_t offset =
        jitter ? splitmix64(seed ^ splitmix64(linkSerial_ ^ splitmix64(index))) % (jitter + 1) : 0;
    // Measured from the anchor and not from the previous event, so delays do not add up.
    return anchorNs_ + index * interval + offset;
}

void SimulatedPeripheral::scheduleEvent() {
    // One event at most is waiting at a time, and an idle link schedules none. Whoever adds work
    // calls this again.
    if (eventScheduled_ || state_ != CBPeripheralState::connected || !hasEventWork()) return;
    auto device = this->device();
    if (!device) return;
    std::uint64_t now = DispatchTime::now().uptimeNanoseconds;
    std::uint64_t interval = std::max<std::uint64_t>(nanoseconds(device->behaviour().connectionInterval), 1);
    // Jumps over the events an idle link had no use for. With a 10 ms interval, no jitter, last
    // index 3 and 57 ms elapsed, this gives max(4, 5) = 5; event 5 at 50 ms is past, so the loop
    // moves on to 6, at 60 ms. Starting from the last index plus one keeps an index from being
    // used twice.
    std::uint64_t index = std::max(lastEventIndex_ + 1, (now - anchorNs_) / interval);
    while (eventTime(index) <= now) ++index;
    lastEventIndex_ = index;
    eventScheduled_ = true;
    std::weak_ptr<SimulatedPeripheral> weak = weak_from_this();
    std::uint64_t epoch = epoch_;
    queue_->asyncAfter(DispatchTime{eventTime(index)}, [weak, epoch] {
        auto self = weak.lock();
        if (!self || self->epoch_ != epoch || !self->central_.lock()) return;
        // Cleared before the event runs, or the scheduleEvent() at its end would find it set and
        // the chain would stop. With a stale epoch the flag is left alone, since it then belongs
        // to a newer link.
        self->eventScheduled_ = false;
        self->runEvent();
    });
}

void SimulatedPeripheral::runEvent() {
    auto device = this->device();
    auto radio = radio_.lock();
    if (!device || !radio) return;
    const auto behaviour = device->behaviour();
    std::weak_ptr<SimulatedDevice> weakDevice = device;

    // Writes reach the device in the order they were sent; a with-response write is answered after it.
    while (!uplink_.empty()) {
        Write write = std::move(uplink_.front());
        uplink_.pop_front();
        SimulatedDevice::WriteRequest request{write.service, write.characteristic->uuid(),
                                              std::move(write.value), write.type};
        if (write.type == CBCharacteristicWriteType::withoutResponse) {
            radio->queue()->async([weakDevice, request] {
                if (auto d = weakDevice.lock()) d->deliverWrite(request);
            });
            continue;
        }
        SimulatedDevice::WriteRule rule = device->writeRule(request.characteristic);
        // The write is lost in both directions: the device does not see it and the app gets no
        // answer.
        if (rule.reply == SimulatedDevice::Reply::never) continue;
        std::optional<CBError> error;
        if (rule.reply == SimulatedDevice::Reply::error) error = rule.error;
        // A write answered with an error is not passed to the device, so what it receives matches
        // what the app is told was accepted.
        if (!error)
            radio->queue()->async([weakDevice, request] {
                if (auto d = weakDevice.lock()) d->deliverWrite(request);
            });
        std::weak_ptr<CBCharacteristic> weak = write.characteristic;
        post(behaviour.writeResponseLatency,
             [error, weak](SimulatedPeripheral& self, SimulatedCentralManager&) {
                 auto characteristic = weak.lock();
                 if (!characteristic) return;
                 auto peripheral = self.shared_from_this();
                 self.deliver("didWriteValue characteristic=" + characteristic->uuid().uuidString() + " " +
                                  simulatedlog::error(error),
                              [&](CBPeripheralDelegate& d) {
                                  d.peripheralDidWriteValue(peripheral, characteristic, error);
                              });
             });
    }
    // The refill must come before the readiness test, which reads this count.
    queuedWithoutResponse_ = 0;
    // During a stall the test fails and the debt stays for a later event. Clearing the flag before
    // posting gives one signal each time room ran out, not one per event.
    if (owesReadiness_ && canSendWriteWithoutResponse()) {
        owesReadiness_ = false;
        post(0, [](SimulatedPeripheral& self, SimulatedCentralManager&) {
            auto peripheral = self.shared_from_this();
            self.deliver("isReadyToSendWriteWithoutResponse", [&](CBPeripheralDelegate& d) {
                d.peripheralIsReadyToSendWriteWithoutResponse(peripheral);
            });
        });
    }

    // One burst of notifications at this instant; the value is set as each callback runs.
    for (std::size_t n = 0; n < behaviour.notificationsPerEvent && !downlink_.empty(); ++n) {
        Notification notification = std::move(downlink_.front());
        downlink_.pop_front();
        std::weak_ptr<CBCharacteristic> weak = notification.characteristic;
        Bytes value = std::move(notification.value);
        post(0, [weak, value](SimulatedPeripheral& self, SimulatedCentralManager&) {
            auto characteristic = weak.lock();
            // Checked once more, because a callback run since the event may have switched
            // notifying off or the service may have been invalidated. Such a value is counted as
            // dropped.
            if (!characteristic || !characteristic->isNotifying() ||
                !self.entryFor(characteristic.get()).first) {
                if (auto d = self.device()) ++d->droppedNotifications_;
                return;
            }
            // Set only now, so that in a burst the delegate reads the value its callback is about
            // and not the last one of the burst.
            characteristic->setValue(value);
            auto peripheral = self.shared_from_this();
            self.deliver("didUpdateValue characteristic=" + characteristic->uuid().uuidString() +
                             " value=" + simulatedlog::bytes(value),
                         [&](CBPeripheralDelegate& d) {
                             d.peripheralDidUpdateValue(peripheral, characteristic, std::nullopt);
                         });
        });
    }
    // Carries on while notifications or an owed ready signal remain. With nothing left it
    // schedules nothing, and the link rests until new work arrives.
    scheduleEvent();
}

}  // namespace quillcast::platform
