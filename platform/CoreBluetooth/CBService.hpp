// A GATT service as a peripheral hands it out, with its discovered characteristics. The peripheral
// owns it and fills it in; callers only read. Identity is object identity. Used on the central's queue.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/CoreBluetooth/CBCharacteristic.hpp"
#include "platform/CoreBluetooth/CBUUID.hpp"

namespace quillcast::platform {

class CBPeripheral;

class CBService {
  public:
    CBService(CBUUID uuid, bool isPrimary, std::weak_ptr<CBPeripheral> peripheral)
        : uuid_(uuid), isPrimary_(isPrimary), peripheral_(std::move(peripheral)) {}
    CBService(const CBService&) = delete;
    CBService& operator=(const CBService&) = delete;

    const CBUUID& uuid() const { return uuid_; }
    bool isPrimary() const { return isPrimary_; }
    // The peripheral it belongs to; null once that peripheral object is gone.
    std::shared_ptr<CBPeripheral> peripheral() const { return peripheral_.lock(); }
    // None until characteristics were discovered for it.
    const std::optional<std::vector<std::shared_ptr<CBCharacteristic>>>& characteristics() const {
        return characteristics_;
    }

    // For the central implementation.
    void setCharacteristics(std::optional<std::vector<std::shared_ptr<CBCharacteristic>>> characteristics) {
        characteristics_ = std::move(characteristics);
    }

  private:
    CBUUID uuid_;
    bool isPrimary_;
    std::weak_ptr<CBPeripheral> peripheral_;
    std::optional<std::vector<std::shared_ptr<CBCharacteristic>>> characteristics_;
};

}  // namespace quillcast::platform
