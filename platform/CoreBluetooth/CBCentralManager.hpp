// The Bluetooth LE central role: the radio state, scanning for advertising peripherals, connecting and
// cancelling. A central is made with a delegate (held weakly) and the queue on which every delegate
// call arrives; each call arrives later, never inside the request that caused it, and the first one
// reports the radio state. Releasing the central ends its links, and nothing reaches its delegate
// afterwards. Use it on its queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/CoreBluetooth/CBAdvertisementData.hpp"
#include "platform/CoreBluetooth/CBError.hpp"
#include "platform/CoreBluetooth/CBManagerState.hpp"
#include "platform/CoreBluetooth/CBPeripheral.hpp"
#include "platform/CoreBluetooth/CBUUID.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/UUID.hpp"

namespace quillcast::platform {

class CBCentralManagerDelegate;

struct CBScanOptions {
    // Report every advertisement of a peripheral, not only the first one of the scan.
    bool allowDuplicates = false;
};

class CBCentralManager {
  public:
    CBCentralManager() = default;
    CBCentralManager(const CBCentralManager&) = delete;
    CBCentralManager& operator=(const CBCentralManager&) = delete;
    virtual ~CBCentralManager() = default;

    virtual CBManagerState state() const = 0;
    virtual bool isScanning() const = 0;

    // Reports advertisements of peripherals that advertise any of the services (every peripheral
    // without a list). Replaces a scan already running. Ignored unless poweredOn.
    virtual void scanForPeripherals(std::optional<std::vector<CBUUID>> serviceUUIDs,
                                    CBScanOptions options) = 0;
    virtual void stopScan() = 0;
    // Answered by didConnect or didFailToConnect; a peripheral out of reach stays pending. Ignored
    // unless poweredOn or while the peripheral is already connecting or connected.
    // REQUIRES: a peripheral of this central.
    virtual void connect(const std::shared_ptr<CBPeripheral>& peripheral) = 0;
    // Ends a pending or open link; didDisconnectPeripheral follows. Nothing for a disconnected one.
    // REQUIRES: a peripheral of this central.
    virtual void cancelPeripheralConnection(const std::shared_ptr<CBPeripheral>& peripheral) = 0;
    // The peripheral objects of the identifiers this central can reach, in the order asked; unknown
    // identifiers are left out.
    virtual std::vector<std::shared_ptr<CBPeripheral>> retrievePeripherals(
        const std::vector<UUID>& identifiers) = 0;

    std::shared_ptr<CBCentralManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<CBCentralManagerDelegate> delegate) { delegate_ = std::move(delegate); }

  private:
    std::weak_ptr<CBCentralManagerDelegate> delegate_;
};

class CBCentralManagerDelegate {
  public:
    virtual ~CBCentralManagerDelegate() = default;

    virtual void centralManagerDidUpdateState(CBCentralManager& central) = 0;
    virtual void centralManagerDidDiscoverPeripheral(CBCentralManager& central,
                                                     const std::shared_ptr<CBPeripheral>& peripheral,
                                                     const CBAdvertisementData& advertisementData, int rssi) {
        (void)central, (void)peripheral, (void)advertisementData, (void)rssi;
    }
    virtual void centralManagerDidConnectPeripheral(CBCentralManager& central,
                                                    const std::shared_ptr<CBPeripheral>& peripheral) {
        (void)central, (void)peripheral;
    }
    virtual void centralManagerDidFailToConnectPeripheral(CBCentralManager& central,
                                                          const std::shared_ptr<CBPeripheral>& peripheral,
                                                          const std::optional<CBError>& error) {
        (void)central, (void)peripheral, (void)error;
    }
    virtual void centralManagerDidDisconnectPeripheral(CBCentralManager& central,
                                                       const std::shared_ptr<CBPeripheral>& peripheral,
                                                       const std::optional<CBError>& error) {
        (void)central, (void)peripheral, (void)error;
    }
};

// Makes a central with its delegate and queue: the live one on a device, a simulated radio's in tests.
using CBCentralManagerMaker = std::function<std::shared_ptr<CBCentralManager>(
    std::weak_ptr<CBCentralManagerDelegate> delegate, std::shared_ptr<DispatchQueue> queue)>;

}  // namespace quillcast::platform
