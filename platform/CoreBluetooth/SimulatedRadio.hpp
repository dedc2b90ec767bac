// The Bluetooth world of a test: the radio's state, the peripherals in the air (SimulatedDevice) and the
// centrals made on it (SimulatedCentralManager). Latencies, advertising intervals and connection
// events run in virtual time on the executor's queues; the device side (advertising, write hooks) runs
// on the radio's own queue. Every call a central receives and every callback it delivers is written to
// one call log, prefixed with the virtual time, so one script run twice gives the same log.
// Made for the manual executor: use it, its devices and centrals from the test thread only. On the live
// executor, give it the queue its centrals run on: the whole radio then lives on that queue, and a test
// reaches it (its devices, centrals and call log) only from blocks on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/CoreBluetooth/CBCentralManager.hpp"
#include "platform/CoreBluetooth/CBManagerState.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/UUID.hpp"

namespace quillcast::platform {

class SimulatedCentralManager;
class SimulatedDevice;

class SimulatedRadio : public std::enable_shared_from_this<SimulatedRadio> {
  public:
    // The radio starts poweredOn. `seed` fixes the connection-event jitter. The devices' side runs on
    // `queue` (none: a queue of the radio's own).
    static std::shared_ptr<SimulatedRadio> make(std::uint64_t seed = 1,
                                                std::shared_ptr<DispatchQueue> queue = nullptr);
    SimulatedRadio(std::uint64_t seed, std::shared_ptr<DispatchQueue> queue);
    SimulatedRadio(const SimulatedRadio&) = delete;
    SimulatedRadio& operator=(const SimulatedRadio&) = delete;

    // How long after its creation, or after a change of the radio's state, a central reports the state.
    double stateReportDelay = 0.005;

    CBManagerState state() const { return state_; }
    // Each central reports the new state after stateReportDelay. A central leaving poweredOn stops its
    // scan and loses its links without disconnect callbacks (as the system does).
    void setState(CBManagerState state);

    // A central in the unknown state, which reports the radio's state after stateReportDelay.
    std::shared_ptr<SimulatedCentralManager> makeCentral(std::weak_ptr<CBCentralManagerDelegate> delegate,
                                                         std::shared_ptr<DispatchQueue> queue);
    CBCentralManagerMaker maker();
    // Centrals made here that are still alive.
    std::size_t centralCount() const;
    // The most recently made central that is still alive, or null.
    std::shared_ptr<SimulatedCentralManager> latestCentral() const;

    // A peripheral in range, not advertising, with no services.
    std::shared_ptr<SimulatedDevice> addDevice(const UUID& identifier);
    // The device that currently has this identifier, or null.
    std::shared_ptr<SimulatedDevice> device(const UUID& identifier) const;

    const std::vector<std::string>& callLog() const { return callLog_; }
    void clearCallLog() { callLog_.clear(); }

    // The queue of the peripherals' side: advertising and the devices' hooks run here.
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

  private:
    friend class SimulatedCentralManager;
    friend class SimulatedDevice;
    friend class SimulatedPeripheral;

    void log(const std::string& who, const std::string& what);
    // Hands one advertisement of the device to every central.
    void broadcast(SimulatedDevice& device);
    // A device is reachable under this identifier: pending connects to it go on.
    void resumePendingConnects(const UUID& identifier);
    std::uint64_t seed() const { return seed_; }
    std::uint64_t nextLinkSerial() { return ++linkSerials_; }

    std::uint64_t seed_;
    CBManagerState state_ = CBManagerState::poweredOn;
    std::shared_ptr<DispatchQueue> queue_;
    std::vector<std::weak_ptr<SimulatedCentralManager>> centrals_;
    std::vector<std::shared_ptr<SimulatedDevice>> devices_;
    std::vector<std::string> callLog_;
    int centralsMade_ = 0;
    std::uint64_t linkSerials_ = 0;
};

}  // namespace quillcast::platform
