// The contents of one advertisement as the central reports it: a dictionary keyed by text whose values
// may have any of several types. Readers must check the type (get<T> answers null for a missing key or
// another type), because a peer or a test can put any value under any key. A value type.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/CoreBluetooth/CBUUID.hpp"
#include "platform/Foundation/Bytes.hpp"

namespace quillcast::platform {

inline constexpr std::string_view CBAdvertisementDataLocalNameKey = "CBAdvertisementDataLocalNameKey";
inline constexpr std::string_view CBAdvertisementDataServiceUUIDsKey = "CBAdvertisementDataServiceUUIDsKey";
inline constexpr std::string_view CBAdvertisementDataOverflowServiceUUIDsKey =
    "CBAdvertisementDataOverflowServiceUUIDsKey";
inline constexpr std::string_view CBAdvertisementDataManufacturerDataKey =
    "CBAdvertisementDataManufacturerDataKey";

using CBAdvertisementValue =
    std::variant<std::string, std::vector<CBUUID>, Bytes, std::int64_t, bool, std::vector<std::string>>;

class CBAdvertisementData {
  public:
    CBAdvertisementData() = default;

    // The usual advertisement: service UUIDs, optionally overflow UUIDs and a local name.
    static CBAdvertisementData make(std::vector<CBUUID> serviceUUIDs,
                                    std::optional<std::string> localName = {},
                                    std::vector<CBUUID> overflowServiceUUIDs = {});

    void set(std::string_view key, CBAdvertisementValue value) {
        values_[std::string(key)] = std::move(value);
    }
    void remove(std::string_view key) { values_.erase(std::string(key)); }

    // The value under the key if it holds a T; null otherwise. Valid until the data changes.
    template <class T>
    const T* get(std::string_view key) const {
        auto it = values_.find(std::string(key));
        return it == values_.end() ? nullptr : std::get_if<T>(&it->second);
    }
    bool contains(std::string_view key) const { return values_.count(std::string(key)) != 0; }
    const std::map<std::string, CBAdvertisementValue>& values() const { return values_; }

    // Every service UUID advertised under either UUID key (values of another type count as none).
    std::vector<CBUUID> allServiceUUIDs() const;

    friend bool operator==(const CBAdvertisementData&, const CBAdvertisementData&) = default;

  private:
    std::map<std::string, CBAdvertisementValue> values_;
};

}  // namespace quillcast::platform
