// The iPad's description of itself, sent as JSON in a deviceInfo frame once a connection is up. Plain
// value; decoding failures are the JSON layer's typed errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Foundation/JSONCodingFwd.hpp"

namespace quillcast {

struct DeviceInfo {
    std::string modelIdentifier;  // "iPad13,4"; names come from IPadModelDB
    std::int64_t storageGB = 0;
    std::optional<std::string> osVersion;
    std::optional<float> batteryLevel;  // as the iPad reports it
    std::optional<bool> isCharging;

    static DeviceInfo fromJSON(const platform::JSONDecoder& d);
    platform::JSON toJSON() const;

    friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

}  // namespace quillcast
