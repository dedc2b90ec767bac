// The central on Linux. There is no Bluetooth backend: the system speaks the Mac's central model, not
// BlueZ's, and there is no iPad here to prove one against. The state is reported once as unsupported
// and never changes; scanning, connecting and retrieving do nothing.
#pragma once

#include <memory>

#include "platform/CoreBluetooth/CBCentralManager.hpp"

namespace quillcast::platform {

class LiveCentralManager final : public CBCentralManager,
                                 public std::enable_shared_from_this<LiveCentralManager> {
  public:
    static std::shared_ptr<LiveCentralManager> make(std::weak_ptr<CBCentralManagerDelegate> delegate,
                                                    std::shared_ptr<DispatchQueue> queue);
    // A maker for code that takes a CBCentralManagerMaker.
    static CBCentralManagerMaker maker();

    explicit LiveCentralManager(std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}

    CBManagerState state() const override { return CBManagerState::unsupported; }
    bool isScanning() const override { return false; }
    void scanForPeripherals(std::optional<std::vector<CBUUID>>, CBScanOptions) override {}
    void stopScan() override {}
    void connect(const std::shared_ptr<CBPeripheral>&) override {}
    void cancelPeripheralConnection(const std::shared_ptr<CBPeripheral>&) override {}
    std::vector<std::shared_ptr<CBPeripheral>> retrievePeripherals(const std::vector<UUID>&) override {
        return {};
    }

  private:
    std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace quillcast::platform
