/*
 * Plays the central's side of a simulated Bluetooth link. Requests are logged first and then
 * either change the scan state here or pass to the peripheral object, which runs the link.
 * Advertisements come in from the radio, are filtered at once and reach the delegate through a
 * block on the queue. The scan epoch ties such a block to the scan that caused it, so starting,
 * stopping or losing power makes waiting reports void. Peripheral objects are created on first
 * need and kept in one map.
 */
#include "platform/CoreBluetooth/SimulatedCentralManager.hpp"

#include <algorithm>

#include "platform/CoreBluetooth/SimulatedDevice.hpp"
#include "platform/CoreBluetooth/SimulatedLogFormat.hpp"
#include "platform/CoreBluetooth/SimulatedPeripheral.hpp"
#include "platform/CoreBluetooth/SimulatedRadio.hpp"
#include "platform/Precondition.hpp"

namespace quillcast::platform {

SimulatedCentralManager::SimulatedCentralManager(std::weak_ptr<SimulatedRadio> radio,
                                                 std::shared_ptr<DispatchQueue> queue, std::string name)
    : radio_(std::move(radio)), queue_(std::move(queue)), name_(std::move(name)) {}

// Weak pointers to this central have already expired here, so a queued discovery block can no
// longer lock it.
SimulatedCentralManager::~SimulatedCentralManager() {
    // The transport may keep peripheral objects; their links end with the central.
    for (auto& [identifier, peripheral] : peripherals_) peripheral->dropLink();
    log("released");
}

void SimulatedCentralManager::log(const std::string& what) const {
    if (auto radio = radio_.lock()) radio->log(name_, what);
}

void SimulatedCentralManager::scanForPeripherals(std::optional<std::vector<CBUUID>> serviceUUIDs,
                                                 CBScanOptions options) {
    // Logged before the state check, so an ignored request still shows in the call log.
    log("scanForPeripherals services=" + simulatedlog::uuids(serviceUUIDs) +
        " allowDuplicates=" + (options.allowDuplicates ? "true" : "false"));
    if (state_ != CBManagerState::poweredOn) {
        log("ignored: not poweredOn");
        return;
    }
    scanning_ = true;
    // A scan started over a running one replaces it. A report queued under epoch 1 finds epoch 2
    // and is discarded, even though scanning_ is still true.
    ++scanEpoch_;
    scanServices_ = std::move(serviceUUIDs);
    allowDuplicates_ = options.allowDuplicates;
    // A new scan reports devices again that the previous one had already reported.
    reportedThisScan_.clear();
}

void SimulatedCentralManager::stopScan() {
    log("stopScan");
    scanning_ = false;
    ++scanEpoch_;
    scanServices_.reset();
}

// Gives the concrete object behind the interface pointer. A null pointer or another implementation
// fails the cast, and a peripheral of another central fails the address comparison.
SimulatedPeripheral& SimulatedCentralManager::own(const std::shared_ptr<CBPeripheral>& peripheral) const {
    auto* simulated = dynamic_cast<SimulatedPeripheral*>(peripheral.get());
    QC_PRECONDITION(simulated != nullptr && simulated->central_.lock().get() == this,
                    "the peripheral belongs to another central");
    return *simulated;
}

void SimulatedCentralManager::connect(const std::shared_ptr<CBPeripheral>& peripheral) {
    SimulatedPeripheral& target = own(peripheral);
    log("connect peripheral=" + target.identifier_.uuidString());
    if (state_ != CBManagerState::poweredOn) {
        log("ignored: not poweredOn");
        return;
    }
    target.beginConnect();
}

// Unlike connect(), this passes the request on in every state.
void SimulatedCentralManager::cancelPeripheralConnection(const std::shared_ptr<CBPeripheral>& peripheral) {
    SimulatedPeripheral& target = own(peripheral);
    log("cancelPeripheralConnection peripheral=" + target.identifier_.uuidString());
    target.beginCancel();
}

// Identifiers that are neither in the map nor on the radio are left out, so the result can be
// shorter than the request. The order is kept, and an identifier given twice yields the same
// object twice.
std::vector<std::shared_ptr<CBPeripheral>> SimulatedCentralManager::retrievePeripherals(
    const std::vector<UUID>& identifiers) {
    std::string asked;
    std::vector<std::shared_ptr<CBPeripheral>> found;
    auto radio = radio_.lock();
    for (const UUID& identifier : identifiers) {
        if (!asked.empty()) asked += ',';
        asked += identifier.uuidString();
        // A peripheral already in the map is found even when the radio no longer has a device
        // under that identifier.
        if (peripherals_.count(identifier) || (radio && radio->device(identifier)))
            found.push_back(peripheralFor(identifier));
    }
    log("retrievePeripherals identifiers=[" + asked + "] found=" + std::to_string(found.size()));
    return found;
}

// Looks up without creating: a central that never had an object for this identifier has no connect
// to resume.
void SimulatedCentralManager::resumePendingConnect(const UUID& identifier) {
    auto it = peripherals_.find(identifier);
    if (it != peripherals_.end()) it->second->attemptConnect();
}

std::shared_ptr<SimulatedPeripheral> SimulatedCentralManager::peripheralFor(const UUID& identifier) {
    // operator[] inserts a null slot for a new identifier, which the next line fills.
    auto& slot = peripherals_[identifier];
    if (!slot) slot = std::make_shared<SimulatedPeripheral>(weak_from_this(), radio_, queue_, identifier);
    return slot;
}

// The initial flag lets the first report through even if it equals the starting value, unknown.
// Later calls with an unchanged state are silent.
void SimulatedCentralManager::applyState(CBManagerState state, bool initial) {
    if (!initial && state == state_) return;
    CBManagerState old = state_;
    // Set before links drop and the delegate is called, so code that asks state() from there sees
    // the new value.
    state_ = state;
    // Only leaving poweredOn ends the scan and the links. Coming back does not restart the scan;
    // the caller must scan again.
    if (old == CBManagerState::poweredOn && state != CBManagerState::poweredOn) {
        scanning_ = false;
        ++scanEpoch_;
        scanServices_.reset();
        for (auto& [identifier, peripheral] : peripherals_) peripheral->dropLink();
    }
    log("-> didUpdateState " + std::string(caseName(state)));
    // Hold ourselves: the delegate may release this central inside the callback.
    auto self = shared_from_this();
    if (auto delegate = this->delegate()) delegate->centralManagerDidUpdateState(*self);
}

void SimulatedCentralManager::receiveAdvertisement(const SimulatedDevice& device) {
    if (state_ != CBManagerState::poweredOn || !scanning_) return;
    const CBAdvertisementData& data = device.advertisement();
    // One shared UUID is enough to match. Without a filter every device passes, while a filter
    // that is present but empty matches none.
    if (scanServices_) {
        std::vector<CBUUID> advertised = data.allServiceUUIDs();
        bool matches = std::any_of(advertised.begin(), advertised.end(), [&](const CBUUID& uuid) {
            return std::find(scanServices_->begin(), scanServices_->end(), uuid) != scanServices_->end();
        });
        if (!matches) return;
    }
    UUID identifier = device.identifier();
    // The identifier is recorded when the report is queued, not when it is delivered, so a second
    // advertisement arriving in between is not queued too. With duplicates allowed the set is left
    // untouched.
    if (!allowDuplicates_ && !reportedThisScan_.insert(identifier).second) return;
    std::weak_ptr<SimulatedCentralManager> weak = weak_from_this();
    std::uint64_t epoch = scanEpoch_;
    int rssi = device.rssi();
    // Advertisement data, identifier and signal strength are captured as copies, so the report
    // shows the device as it was when it advertised, even if a test changes it before the block
    // runs.
    queue_->async([weak, epoch, identifier, data, rssi] {
        auto self = weak.lock();
        if (!self || self->scanEpoch_ != epoch || !self->scanning_) return;
        // The peripheral object is made only now, so a report discarded above adds nothing to the
        // map.
        std::shared_ptr<CBPeripheral> peripheral = self->peripheralFor(identifier);
        self->log("-> didDiscover peripheral=" + identifier.uuidString() + " rssi=" + std::to_string(rssi));
        if (auto delegate = self->delegate())
            delegate->centralManagerDidDiscoverPeripheral(*self, peripheral, data, rssi);
    });
}

}  // namespace quillcast::platform
