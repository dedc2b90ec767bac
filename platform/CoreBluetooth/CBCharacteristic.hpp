// A GATT characteristic as a peripheral hands it out. The peripheral that discovered it owns it and
// changes its state; callers only read. Identity is object identity: a rediscovery after a reconnect or
// an invalidation gives new objects. Used on the central's queue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/CoreBluetooth/CBUUID.hpp"
#include "platform/Foundation/Bytes.hpp"

namespace quillcast::platform {

class CBService;

// Characteristic property bits.
struct CBCharacteristicProperties {
    static constexpr std::uint32_t broadcast = 0x01;
    static constexpr std::uint32_t read = 0x02;
    static constexpr std::uint32_t writeWithoutResponse = 0x04;
    static constexpr std::uint32_t write = 0x08;
    static constexpr std::uint32_t notify = 0x10;
    static constexpr std::uint32_t indicate = 0x20;

    std::uint32_t rawValue = 0;

    constexpr bool contains(std::uint32_t bits) const { return (rawValue & bits) == bits; }
    friend constexpr bool operator==(CBCharacteristicProperties, CBCharacteristicProperties) = default;
};

enum class CBCharacteristicWriteType { withResponse, withoutResponse };

class CBCharacteristic {
  public:
    CBCharacteristic(CBUUID uuid, CBCharacteristicProperties properties, std::weak_ptr<CBService> service)
        : uuid_(uuid), properties_(properties), service_(std::move(service)) {}
    CBCharacteristic(const CBCharacteristic&) = delete;
    CBCharacteristic& operator=(const CBCharacteristic&) = delete;

    const CBUUID& uuid() const { return uuid_; }
    CBCharacteristicProperties properties() const { return properties_; }
    // The service it reports belonging to; null once that service object is gone.
    std::shared_ptr<CBService> service() const { return service_.lock(); }
    bool isNotifying() const { return isNotifying_; }
    // The latest value received; inside a value callback it is that callback's value.
    const std::optional<Bytes>& value() const { return value_; }

    // For the central implementation.
    void setNotifying(bool notifying) { isNotifying_ = notifying; }
    void setValue(std::optional<Bytes> value) { value_ = std::move(value); }

  private:
    CBUUID uuid_;
    CBCharacteristicProperties properties_;
    std::weak_ptr<CBService> service_;
    bool isNotifying_ = false;
    std::optional<Bytes> value_;
};

}  // namespace quillcast::platform
