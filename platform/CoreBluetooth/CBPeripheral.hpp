// A remote GATT peripheral as one central manager sees it: one object per central and identifier, so
// pointer identity is peripheral identity. Every request is answered later through the delegate on the
// central's queue, never inside the call; requests made while not connected are ignored. The delegate
// is held weakly. Use it on the central's queue only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CoreBluetooth/CBCharacteristic.hpp"
#include "platform/CoreBluetooth/CBError.hpp"
#include "platform/CoreBluetooth/CBService.hpp"
#include "platform/CoreBluetooth/CBUUID.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/UUID.hpp"

namespace quillcast::platform {

class CBPeripheralDelegate;

enum class CBPeripheralState { disconnected, connecting, connected, disconnecting };

class CBPeripheral {
  public:
    CBPeripheral() = default;
    CBPeripheral(const CBPeripheral&) = delete;
    CBPeripheral& operator=(const CBPeripheral&) = delete;
    virtual ~CBPeripheral() = default;

    virtual UUID identifier() const = 0;
    // The peripheral's own (GAP) name, if it has told one; not the advertised local name.
    virtual std::optional<std::string> name() const = 0;
    virtual CBPeripheralState state() const = 0;
    // None until services were discovered on this connection.
    virtual const std::optional<std::vector<std::shared_ptr<CBService>>>& services() const = 0;

    // Answered by peripheralDidDiscoverServices. No list asks for every service.
    virtual void discoverServices(std::optional<std::vector<CBUUID>> serviceUUIDs) = 0;
    // Answered by peripheralDidDiscoverCharacteristics for that service.
    virtual void discoverCharacteristics(std::optional<std::vector<CBUUID>> characteristicUUIDs,
                                         const std::shared_ptr<CBService>& service) = 0;
    // Answered by peripheralDidUpdateNotificationState.
    virtual void setNotifyValue(bool enabled, const std::shared_ptr<CBCharacteristic>& characteristic) = 0;
    // With response: answered by peripheralDidWriteValue. Without response: no answer; only allowed
    // while canSendWriteWithoutResponse() is true, and at most maximumWriteValueLength(withoutResponse)
    // bytes long (a write that breaks either rule is dropped).
    virtual void writeValue(Bytes value, const std::shared_ptr<CBCharacteristic>& characteristic,
                            CBCharacteristicWriteType type) = 0;
    virtual std::size_t maximumWriteValueLength(CBCharacteristicWriteType type) const = 0;
    // False while the link's send buffer is full; peripheralIsReadyToSendWriteWithoutResponse follows
    // when it has room again.
    virtual bool canSendWriteWithoutResponse() const = 0;

    std::shared_ptr<CBPeripheralDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<CBPeripheralDelegate> delegate) { delegate_ = std::move(delegate); }

  private:
    std::weak_ptr<CBPeripheralDelegate> delegate_;
};

class CBPeripheralDelegate {
  public:
    virtual ~CBPeripheralDelegate() = default;

    virtual void peripheralDidModifyServices(const std::shared_ptr<CBPeripheral>& peripheral,
                                             const std::vector<std::shared_ptr<CBService>>& invalidated) {
        (void)peripheral, (void)invalidated;
    }
    virtual void peripheralDidDiscoverServices(const std::shared_ptr<CBPeripheral>& peripheral,
                                               const std::optional<CBError>& error) {
        (void)peripheral, (void)error;
    }
    virtual void peripheralDidDiscoverCharacteristics(const std::shared_ptr<CBPeripheral>& peripheral,
                                                      const std::shared_ptr<CBService>& service,
                                                      const std::optional<CBError>& error) {
        (void)peripheral, (void)service, (void)error;
    }
    virtual void peripheralDidUpdateNotificationState(const std::shared_ptr<CBPeripheral>& peripheral,
                                                      const std::shared_ptr<CBCharacteristic>& characteristic,
                                                      const std::optional<CBError>& error) {
        (void)peripheral, (void)characteristic, (void)error;
    }
    virtual void peripheralDidUpdateValue(const std::shared_ptr<CBPeripheral>& peripheral,
                                          const std::shared_ptr<CBCharacteristic>& characteristic,
                                          const std::optional<CBError>& error) {
        (void)peripheral, (void)characteristic, (void)error;
    }
    virtual void peripheralDidWriteValue(const std::shared_ptr<CBPeripheral>& peripheral,
                                         const std::shared_ptr<CBCharacteristic>& characteristic,
                                         const std::optional<CBError>& error) {
        (void)peripheral, (void)characteristic, (void)error;
    }
    virtual void peripheralIsReadyToSendWriteWithoutResponse(
        const std::shared_ptr<CBPeripheral>& peripheral) {
        (void)peripheral;
    }
};

}  // namespace quillcast::platform
