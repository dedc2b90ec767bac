// The shapes in which usbmux describes attached iPads: one device entry ("DeviceID", "Properties") as
// the hub's table and notifications carry it, and as the daemon's device list does; and the one-shot
// device-list query the transport sends the daemon directly (its request packet, the reply's header
// and payload). Entries and replies come from outside the process and are read without trust: anything
// of the wrong kind is dropped or treated as absent, never thrown. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/PropertyList.hpp"

namespace quillcast {

struct USBMuxDeviceSnapshot {
    USBMuxDeviceSnapshot() = delete;

    // The usbmux "DeviceID"; ordered by value.
    using DeviceID = std::int64_t;
    using Dictionary = platform::PropertyList::Dictionary;

    // The reply header: four little-endian 32-bit words (length, version, type, tag).
    static constexpr std::size_t headerSize = 16;
    // The longest reply taken, header included: 1 MiB.
    static constexpr std::uint32_t maximumReplyLength = 1'048'576;
    static constexpr std::uint32_t version = 1;
    static constexpr std::uint32_t propertyListType = 8;
    static constexpr std::uint32_t tag = 1;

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

    // The ListDevices request: a 16-byte header (length 244, version 1, type 8, tag 1) and the XML
    // property list asking for the device list as "Quillcast", library version 3. Built once.
    static const Bytes& request();

    // The payload length the reply header announces. Nothing unless exactly 16 bytes hold version 1,
    // type 8 and tag 1 with a length L where 16 < L <= 1 MiB.
    static std::optional<std::size_t> parseHeader(ByteView header);

    // The wired devices of the reply payload, in its order: a property list (XML or binary) whose top
    // level is a dictionary holding a "DeviceList" array. Entries that are not dictionaries, lack a
    // numeric "DeviceID" or describe a network device are skipped. Nothing when the payload is not of
    // that shape.
    static std::optional<std::vector<Device>> parseDeviceList(ByteView payload);
};

}  // namespace quillcast
