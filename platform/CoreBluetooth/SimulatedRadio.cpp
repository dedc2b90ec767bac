#include "platform/CoreBluetooth/SimulatedRadio.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/CoreBluetooth/SimulatedCentralManager.hpp"
#include "platform/CoreBluetooth/SimulatedDevice.hpp"
#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Precondition.hpp"

namespace quillcast::platform {

std::shared_ptr<SimulatedRadio> SimulatedRadio::make(std::uint64_t seed,
                                                     std::shared_ptr<DispatchQueue> queue) {
    return std::make_shared<SimulatedRadio>(seed, std::move(queue));
}

SimulatedRadio::SimulatedRadio(std::uint64_t seed, std::shared_ptr<DispatchQueue> queue)
    : seed_(seed), queue_(queue ? std::move(queue) : DispatchQueue::make("com.quillcast.simulated-radio")) {}

void SimulatedRadio::setState(CBManagerState state) {
    state_ = state;
    for (const auto& weak : centrals_) {
        auto central = weak.lock();
        if (!central) continue;
        std::weak_ptr<SimulatedCentralManager> target = central;
        central->queue()->asyncAfter(stateReportDelay, [target, state] {
            if (auto c = target.lock()) c->applyState(state, false);
        });
    }
}

std::shared_ptr<SimulatedCentralManager> SimulatedRadio::makeCentral(
    std::weak_ptr<CBCentralManagerDelegate> delegate, std::shared_ptr<DispatchQueue> queue) {
    QC_PRECONDITION(queue != nullptr, "a central needs a queue");
    std::erase_if(centrals_, [](const auto& weak) { return weak.expired(); });
    std::string name = "central" + std::to_string(++centralsMade_);
    auto central = std::make_shared<SimulatedCentralManager>(weak_from_this(), queue, name);
    central->setDelegate(std::move(delegate));
    centrals_.push_back(central);
    log(name, "init");
    std::weak_ptr<SimulatedCentralManager> target = central;
    std::weak_ptr<SimulatedRadio> radio = weak_from_this();
    queue->asyncAfter(stateReportDelay, [target, radio] {
        auto c = target.lock();
        auto r = radio.lock();
        if (c && r) c->applyState(r->state_, true);
    });
    return central;
}

CBCentralManagerMaker SimulatedRadio::maker() {
    std::weak_ptr<SimulatedRadio> radio = weak_from_this();
    return [radio](std::weak_ptr<CBCentralManagerDelegate> delegate,
                   std::shared_ptr<DispatchQueue> queue) -> std::shared_ptr<CBCentralManager> {
        auto r = radio.lock();
        QC_PRECONDITION(r != nullptr, "the simulated radio is gone");
        return r->makeCentral(std::move(delegate), std::move(queue));
    };
}

std::size_t SimulatedRadio::centralCount() const {
    return static_cast<std::size_t>(
        std::count_if(centrals_.begin(), centrals_.end(), [](const auto& weak) { return !weak.expired(); }));
}

std::shared_ptr<SimulatedCentralManager> SimulatedRadio::latestCentral() const {
    for (auto it = centrals_.rbegin(); it != centrals_.rend(); ++it)
        if (auto central = it->lock()) return central;
    return nullptr;
}

std::shared_ptr<SimulatedDevice> SimulatedRadio::addDevice(const UUID& identifier) {
    QC_PRECONDITION(device(identifier) == nullptr, "a device with this identifier exists");
    auto device = std::make_shared<SimulatedDevice>(weak_from_this(), identifier);
    devices_.push_back(device);
    resumePendingConnects(identifier);
    return device;
}

std::shared_ptr<SimulatedDevice> SimulatedRadio::device(const UUID& identifier) const {
    for (const auto& device : devices_)
        if (device->identifier() == identifier) return device;
    return nullptr;
}

void SimulatedRadio::log(const std::string& who, const std::string& what) {
    char time[32];
    std::snprintf(time, sizeof time, "%.6f", systemUptime());
    callLog_.push_back(std::string(time) + " " + who + " " + what);
}

void SimulatedRadio::broadcast(SimulatedDevice& device) {
    // Copy first: a central released while this runs must not change the list under the loop.
    std::vector<std::shared_ptr<SimulatedCentralManager>> live;
    for (const auto& weak : centrals_)
        if (auto central = weak.lock()) live.push_back(std::move(central));
    for (const auto& central : live) central->receiveAdvertisement(device);
}

void SimulatedRadio::resumePendingConnects(const UUID& identifier) {
    std::vector<std::shared_ptr<SimulatedCentralManager>> live;
    for (const auto& weak : centrals_)
        if (auto central = weak.lock()) live.push_back(std::move(central));
    for (const auto& central : live) central->resumePendingConnect(identifier);
}

}  // namespace quillcast::platform
