#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "Quillcast_Mac/Model/BluetoothTrustKey.hpp"

namespace quillcast {

// What the USB transport asks of the coordinator about the cabled iPad's wireless link: hold it while
// the user has paused this cable (with the paused iPad's wireless identity when known), or not.
class USBWirelessHold {
  public:
    enum class Kind : std::uint8_t { paused, inactive };

    static USBWirelessHold paused(std::optional<BluetoothTrustKey> key) {
        return {Kind::paused, std::move(key)};
    }
    static USBWirelessHold inactive() { return {Kind::inactive, std::nullopt}; }

    Kind kind() const { return kind_; }
    // The paused iPad's identity; never present for inactive.
    const std::optional<BluetoothTrustKey>& key() const { return key_; }

    // Both inactive, or both paused with equal keys (two absent keys are equal).
    friend bool operator==(const USBWirelessHold&, const USBWirelessHold&) = default;

  private:
    USBWirelessHold(Kind kind, std::optional<BluetoothTrustKey> key) : kind_(kind), key_(std::move(key)) {}
    Kind kind_;
    std::optional<BluetoothTrustKey> key_;
};

}  // namespace quillcast
