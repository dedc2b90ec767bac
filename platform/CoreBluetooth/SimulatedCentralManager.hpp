// A central made by a SimulatedRadio. It holds one SimulatedPeripheral per identifier for its whole
// life, so the same identifier always gives the same object. Requests and callbacks go to the radio's
// call log under this central's name ("central1", "central2", ... in order of creation). Releasing it
// drops its links; nothing reaches its delegate afterwards. Use it on its queue (the test thread).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/CoreBluetooth/CBCentralManager.hpp"

namespace quillcast::platform {

class SimulatedDevice;
class SimulatedPeripheral;
class SimulatedRadio;

class SimulatedCentralManager final : public CBCentralManager,
                                      public std::enable_shared_from_this<SimulatedCentralManager> {
  public:
    SimulatedCentralManager(std::weak_ptr<SimulatedRadio> radio, std::shared_ptr<DispatchQueue> queue,
                            std::string name);
    ~SimulatedCentralManager() override;

    CBManagerState state() const override { return state_; }
    bool isScanning() const override { return scanning_; }
    void scanForPeripherals(std::optional<std::vector<CBUUID>> serviceUUIDs, CBScanOptions options) override;
    void stopScan() override;
    void connect(const std::shared_ptr<CBPeripheral>& peripheral) override;
    void cancelPeripheralConnection(const std::shared_ptr<CBPeripheral>& peripheral) override;
    std::vector<std::shared_ptr<CBPeripheral>> retrievePeripherals(
        const std::vector<UUID>& identifiers) override;

    const std::string& name() const { return name_; }
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }
    // The scan's service filter and duplicate option while scanning.
    const std::optional<std::vector<CBUUID>>& scanServices() const { return scanServices_; }
    bool scanAllowsDuplicates() const { return allowDuplicates_; }
    // The peripheral objects handed out so far.
    std::size_t peripheralCount() const { return peripherals_.size(); }

  private:
    friend class SimulatedRadio;
    friend class SimulatedPeripheral;

    void applyState(CBManagerState state, bool initial);
    void receiveAdvertisement(const SimulatedDevice& device);
    void resumePendingConnect(const UUID& identifier);
    std::shared_ptr<SimulatedPeripheral> peripheralFor(const UUID& identifier);
    SimulatedPeripheral& own(const std::shared_ptr<CBPeripheral>& peripheral) const;
    void log(const std::string& what) const;

    std::weak_ptr<SimulatedRadio> radio_;
    std::shared_ptr<DispatchQueue> queue_;
    std::string name_;
    CBManagerState state_ = CBManagerState::unknown;
    bool scanning_ = false;
    std::uint64_t scanEpoch_ = 0;
    std::optional<std::vector<CBUUID>> scanServices_;
    bool allowDuplicates_ = false;
    std::set<UUID> reportedThisScan_;
    std::map<UUID, std::shared_ptr<SimulatedPeripheral>> peripherals_;
};

}  // namespace quillcast::platform
