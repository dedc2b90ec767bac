/*
 * Checks how one entry of the hub's device table becomes a Device, and which connection types
 * count as wired. Both tests run tables of inputs through pure functions, with no hub, queue or
 * transport object. They meet at the "Network" connection type, which makes parse return nothing
 * and isWiredDevice return false.
 */
#include <gtest/gtest.h>

#include <optional>

#include "Quillcast_Mac/Transports/USBMuxDeviceSnapshot.hpp"
#include "Quillcast_Mac/Transports/USBTransport.hpp"

namespace quillcast {
namespace {

using platform::PropertyList;
using Device = USBMuxDeviceSnapshot::Device;
using Dictionary = USBMuxDeviceSnapshot::Dictionary;

TEST(USBMuxDeviceSnapshot, ParsesOneEntryOfTheHubsTable) {
    const Dictionary usb{{"ConnectionType", PropertyList("USB")}, {"SerialNumber", PropertyList("X")}};
    const Dictionary network{{"ConnectionType", PropertyList("Network")}};
    struct Case {
        const char* name;
        PropertyList entry;
        std::optional<Device> device;
    };
    // The ID decides most cases: 7.0 is accepted as 7, while 7.5 has no integer value and 1e19
    // lies beyond INT64_MAX, about 9.22e18. Missing or malformed properties don't reject an entry;
    // they only leave the device without any.
    const Case cases[] = {
        {"integer id with properties",
         Dictionary{{"DeviceID", PropertyList(7)}, {"Properties", PropertyList(usb)}}, Device{7, usb}},
        {"no properties", Dictionary{{"DeviceID", PropertyList(7)}}, Device{7, std::nullopt}},
        {"properties not a dictionary",
         Dictionary{{"DeviceID", PropertyList(7)}, {"Properties", PropertyList(Bytes{1})}},
         Device{7, std::nullopt}},
        {"integral real id", Dictionary{{"DeviceID", PropertyList(7.0)}}, Device{7, std::nullopt}},
        {"largest id", Dictionary{{"DeviceID", PropertyList(INT64_MAX)}}, Device{INT64_MAX, std::nullopt}},
        {"Boolean id", Dictionary{{"DeviceID", PropertyList(true)}}, std::nullopt},
        {"text id", Dictionary{{"DeviceID", PropertyList("7")}}, std::nullopt},
        {"fractional id", Dictionary{{"DeviceID", PropertyList(7.5)}}, std::nullopt},
        {"real id out of range", Dictionary{{"DeviceID", PropertyList(1e19)}}, std::nullopt},
        {"no id", Dictionary{{"Properties", PropertyList(usb)}}, std::nullopt},
        {"network device", Dictionary{{"DeviceID", PropertyList(7)}, {"Properties", PropertyList(network)}},
         std::nullopt},
        {"entry not a dictionary", PropertyList::Array{PropertyList(7)}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Device::parse(c.entry), c.device) << c.name;
}

// Wired is the default: absent properties, an absent type, a number and even lowercase "network"
// all pass, since the match is exact and case-sensitive.
TEST(USBMuxDeviceSnapshot, OnlyTheNetworkStringMarksANetworkDevice) {
    const std::pair<std::optional<Dictionary>, bool> cases[] = {
        {std::nullopt, true},
        {Dictionary{}, true},
        {Dictionary{{"ConnectionType", PropertyList("USB")}}, true},
        {Dictionary{{"ConnectionType", PropertyList("network")}}, true},
        {Dictionary{{"ConnectionType", PropertyList(1)}}, true},
        {Dictionary{{"ConnectionType", PropertyList("Network")}}, false},
    };
    // These cases have no names, so the index identifies the one that failed.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(USBTransport::isWiredDevice(cases[i].first), cases[i].second) << "case " << i;
}

}  // namespace
}  // namespace quillcast
