/*
 * Checks how USBMuxDeviceSnapshot asks the usbmuxd daemon for its device list and reads the
 * answer. The tests follow the exchange in pieces: the fixed request bytes, the 16-byte reply
 * header that gives the payload size, the XML payload that gives the devices, and the parsing of a
 * single entry. No socket is opened; replies are built in memory with PropertyList and
 * FakeUSBMuxDaemon. The parsers answer nullopt for input they refuse, so the tables pair each
 * input with a value or nullopt.
 */
#include <gtest/gtest.h>

#include <optional>

#include "Quillcast_Mac/Transports/USB/USBMuxDeviceSnapshot.hpp"
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "tests/peer/FakeUSBMuxDaemon.hpp"

namespace quillcast {
namespace {

using platform::PropertyList;
using Device = USBMuxDeviceSnapshot::Device;
using Dictionary = USBMuxDeviceSnapshot::Dictionary;

// An entry needs a DeviceID that is a whole number fitting in int64. Properties are optional: when
// missing or of the wrong type they become nullopt and the device is still kept. An entry whose
// properties say Network is refused although its ID is valid.
TEST(USBMuxDeviceSnapshot, ParsesOneEntryOfTheHubsTable) {
    const Dictionary usb{{"ConnectionType", PropertyList("USB")}, {"SerialNumber", PropertyList("X")}};
    const Dictionary network{{"ConnectionType", PropertyList("Network")}};
    struct Case {
        const char* name;
        PropertyList entry;
        // Holds nullopt where the entry must be refused.
        std::optional<Device> device;
    };
    // The ID cases separate number types: the real 7.0 is taken as 7, but 7.5 has a fraction and
    // 1e19 lies above INT64_MAX (about 9.22e18). A Boolean or the text "7" is not converted to a
    // number.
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

// A device counts as wired unless ConnectionType is exactly the string "Network". Absent
// properties, a missing key, lower-case "network" and a non-string value all leave it wired, so
// incomplete data does not hide a device.
TEST(USBMuxDeviceSnapshot, OnlyTheNetworkStringMarksANetworkDevice) {
    const std::pair<std::optional<Dictionary>, bool> cases[] = {
        {std::nullopt, true},
        {Dictionary{}, true},
        {Dictionary{{"ConnectionType", PropertyList("USB")}}, true},
        {Dictionary{{"ConnectionType", PropertyList("network")}}, true},
        {Dictionary{{"ConnectionType", PropertyList(1)}}, true},
        {Dictionary{{"ConnectionType", PropertyList("Network")}}, false},
    };
    // These cases carry no name, so a failure is identified by its index.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(USBTransport::isWiredDevice(cases[i].first), cases[i].second) << "case " << i;
}

TEST(USBMuxDeviceSnapshot, TheRequestIsThe244BytePacketAskingForTheDeviceList) {
    const std::string payload =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plist version=\"1.0\"><dict>\n"
        "<key>MessageType</key><string>ListDevices</string>\n"
        "<key>ProgName</key><string>Quillcast</string>\n"
        "<key>kLibUSBMuxVersion</key><integer>3</integer>\n"
        "</dict></plist>";
    // The header is four little-endian 32-bit words: total length 0xF4 = 244, version 1, type 8
    // and tag 1. The length includes the header, so 244 is 16 header bytes plus 228 bytes of XML.
    Bytes expected{0xF4, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0};
    expected.insert(expected.end(), payload.begin(), payload.end());
    // Ties the hand-written length byte to the text above: if the XML is edited, this stops the
    // test before the byte comparison.
    ASSERT_EQ(expected.size(), 244u);
    EXPECT_EQ(USBMuxDeviceSnapshot::request(), expected);
    // Comparing addresses shows that both calls return a reference to the same object, not merely
    // equal bytes.
    EXPECT_EQ(&USBMuxDeviceSnapshot::request(), &USBMuxDeviceSnapshot::request());  // built once
}

// The header is accepted only at exactly 16 bytes, with version 1, type 8, tag 1 and a total
// length from 17 bytes to 1 MiB. The result is the payload size, which is the length minus 16.
TEST(USBMuxDeviceSnapshot, TheReplyHeaderIsTakenOnlyWithItsExactFields) {
    using peer::FakeUSBMuxDaemon;
    // Builds a packet with an empty payload, which is just the 16-byte header, then overwrites its
    // length field so that sizes can be claimed without supplying the data.
    const auto header = [](std::uint32_t length, std::uint32_t version, std::uint32_t type,
                           std::uint32_t tag) {
        Bytes bytes = FakeUSBMuxDaemon::packetWithPayload(tag, {}, version, type);
        // Least significant byte first: 300 is 0x012C and becomes 2C 01 00 00.
        bytes[0] = static_cast<std::uint8_t>(length);
        bytes[1] = static_cast<std::uint8_t>(length >> 8);
        bytes[2] = static_cast<std::uint8_t>(length >> 16);
        bytes[3] = static_cast<std::uint8_t>(length >> 24);
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::size_t> payload;
    };
    // Both ends of the length range are covered: 17 leaves 1 byte of payload, and 1,048,576 leaves
    // 1,048,560. Lengths of 16 or less must be refused before 16 is subtracted, as 3 - 16 would
    // wrap to a huge unsigned size.
    const Case cases[] = {
        {"smallest", header(17, 1, 8, 1), 1},
        {"largest", header(1'048'576, 1, 8, 1), 1'048'560},
        {"length of exactly 16", header(16, 1, 8, 1), std::nullopt},
        {"length below 16", header(3, 1, 8, 1), std::nullopt},
        {"longer than 1 MiB", header(1'048'577, 1, 8, 1), std::nullopt},
        {"tag 2", header(300, 1, 8, 2), std::nullopt},
        {"broadcast tag", header(300, 1, 8, 0), std::nullopt},
        {"type 7", header(300, 1, 7, 1), std::nullopt},
        {"version 0", header(300, 0, 8, 1), std::nullopt},
        {"short",
         [&] {
             // Fifteen bytes with otherwise valid fields; the 17-byte case below is the opposite
             // error.
             Bytes b = header(300, 1, 8, 1);
             b.pop_back();
             return b;
         }(),
         std::nullopt},
        {"long",
         [&] {
             Bytes b = header(300, 1, 8, 1);
             b.push_back(0);
             return b;
         }(),
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(USBMuxDeviceSnapshot::parseHeader(c.bytes), c.payload) << c.name;
}

// One unusable entry does not spoil the list: it is skipped and the rest are kept. Only a payload
// without a DeviceList array at its top level is refused as a whole.
TEST(USBMuxDeviceSnapshot, TheReplyPayloadGivesTheWiredDevicesInItsOrder) {
    const Dictionary usb{{"ConnectionType", PropertyList("USB")}};
    const Dictionary network{{"ConnectionType", PropertyList("Network")}};
    // Of the six entries only IDs 9 and 2 survive; the others are a network device, a text ID, a
    // missing ID and a bare number. Having 9 before 2 shows that the reply's order is kept and not
    // sorted.
    const PropertyList::Array entries{
        PropertyList(Dictionary{{"DeviceID", PropertyList(9)}, {"Properties", PropertyList(usb)}}),
        PropertyList(Dictionary{{"DeviceID", PropertyList(4)}, {"Properties", PropertyList(network)}}),
        PropertyList(Dictionary{{"DeviceID", PropertyList("5")}}),
        PropertyList(Dictionary{{"Properties", PropertyList(usb)}}),
        PropertyList(7),
        PropertyList(Dictionary{{"DeviceID", PropertyList(2)}}),
    };
    const PropertyList reply(Dictionary{{"DeviceList", PropertyList(entries)}});
    const std::vector<Device> wired{{9, usb}, {2, std::nullopt}};
    EXPECT_EQ(USBMuxDeviceSnapshot::parseDeviceList(reply.encodeXML()), wired);
    // An empty array is a valid answer meaning no devices, so it gives an empty vector and not
    // nullopt.
    EXPECT_EQ(USBMuxDeviceSnapshot::parseDeviceList(
                  PropertyList(Dictionary{{"DeviceList", PropertyList(PropertyList::Array{})}}).encodeXML()),
              std::vector<Device>{});

    struct Refused {
        const char* name;
        Bytes payload;
    };
    const Refused refused[] = {
        {"not a property list", Bytes{'<', 'x'}},
        {"empty", Bytes{}},
        {"top level an array", PropertyList(entries).encodeXML()},
        {"no DeviceList", PropertyList(Dictionary{{"Devices", PropertyList(entries)}}).encodeXML()},
        {"DeviceList not an array", PropertyList(Dictionary{{"DeviceList", PropertyList(usb)}}).encodeXML()},
    };
    for (const auto& r : refused)
        EXPECT_EQ(USBMuxDeviceSnapshot::parseDeviceList(r.payload), std::nullopt) << r.name;
}

}  // namespace
}  // namespace quillcast
