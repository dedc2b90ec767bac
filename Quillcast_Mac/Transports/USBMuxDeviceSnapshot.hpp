// The shapes in which usbmux describes attached iPads: one device entry ("DeviceID", "Properties") as
// the hub's table and notifications carry it, and as the daemon's device list does. Entries come from
// outside the process and are read without trust: anything of the wrong kind is dropped or treated as
// absent, never thrown. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/Foundation/PropertyList.hpp"

namespace quillcast {

struct USBMuxDeviceSnapshot {
    USBMuxDeviceSnapshot() = delete;

    // The usbmux "DeviceID"; ordered by value.
    using DeviceID = std::int64_t;
    using Dictionary = platform::PropertyList::Dictionary;

    struct Device {
        DeviceID id = 0;
        std::optional<Dictionary> properties;

        // One entry: "DeviceID" must be a number (an integer, or a real with an integral value; a
        // Boolean is not one); "Properties" is taken only when it is a dictionary. Nothing without a
        // numeric id, and nothing for a device on the network rather than the cable.
        static std::optional<Device> parse(const platform::PropertyList& entry);
        static std::optional<Device> parse(const platform::PropertyList* deviceID,
                                           const platform::PropertyList* properties);

        friend bool operator==(const Device&, const Device&) = default;
    };

    // False only when the properties hold "ConnectionType" as the string "Network"; absent properties,
    // an absent key or a value of another kind count as wired.
    static bool isWiredDevice(const std::optional<Dictionary>& properties);
};

}  // namespace quillcast
