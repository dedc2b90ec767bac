// The GATT profile of one Bluetooth endpoint: its service and characteristic UUIDs and the Hello
// version spoken on it. Each endpoint has a current profile and a legacy one (production's legacy
// profile uses the older characteristics and Hello version 2; lab has one profile for both). The four
// profiles are compile-time constants, so they are usable from any static initialiser and any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "shared/BluetoothEndpoint.hpp"
#include "shared/FrameType.hpp"
#include "shared/Hello.hpp"
#include "shared/QuillcastConstants.hpp"

namespace quillcast {

struct BluetoothEndpointProfile {
    BluetoothEndpoint endpoint = BluetoothEndpoint::production;
    std::string_view serviceUUID;  // upper-case UUID texts of QuillcastConstants
    std::string_view eventCharacteristicUUID;
    std::string_view controlCharacteristicUUID;
    std::uint16_t helloVersion = 0;

    static constexpr BluetoothEndpointProfile current(BluetoothEndpoint endpoint);
    static constexpr BluetoothEndpointProfile legacy(BluetoothEndpoint endpoint);
    // The current production profile.
    static const BluetoothEndpointProfile production;

    // The profile speaks Hello version 3.
    constexpr bool isVersion3() const { return helloVersion == Hello::bluetoothV3Version; }
    // Whether a frame of `type` may arrive on the event characteristic: secure frames always, event
    // frames only below version 3, no other type ever.
    bool acceptsOnEventCharacteristic(FrameType type) const;

    friend constexpr bool operator==(const BluetoothEndpointProfile&,
                                     const BluetoothEndpointProfile&) = default;
};

namespace detail {
inline constexpr BluetoothEndpointProfile labBluetoothProfile{
    BluetoothEndpoint::lab, QuillcastConstants::labServiceUUID,
    QuillcastConstants::labEventCharacteristicUUID, QuillcastConstants::labControlCharacteristicUUID,
    Hello::protocolVersion};
inline constexpr BluetoothEndpointProfile legacyProductionBluetoothProfile{
    BluetoothEndpoint::production, QuillcastConstants::serviceUUID,
    QuillcastConstants::legacyEventCharacteristicUUID, QuillcastConstants::legacyControlCharacteristicUUID,
    Hello::protocolVersion};
}  // namespace detail

inline constexpr BluetoothEndpointProfile BluetoothEndpointProfile::production{
    BluetoothEndpoint::production, QuillcastConstants::serviceUUID,
    QuillcastConstants::eventCharacteristicUUID, QuillcastConstants::controlCharacteristicUUID,
    Hello::bluetoothV3Version};

constexpr BluetoothEndpointProfile BluetoothEndpointProfile::current(BluetoothEndpoint endpoint) {
    return endpoint == BluetoothEndpoint::lab ? detail::labBluetoothProfile : production;
}

constexpr BluetoothEndpointProfile BluetoothEndpointProfile::legacy(BluetoothEndpoint endpoint) {
    return endpoint == BluetoothEndpoint::lab ? detail::labBluetoothProfile
                                              : detail::legacyProductionBluetoothProfile;
}

}  // namespace quillcast
