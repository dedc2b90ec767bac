/*
 * Builds the one-shot device-list request and reads its reply in two steps. parseHeader() checks
 * the 16 header bytes and gives the payload length to read next; parseDeviceList() then decodes
 * that payload and passes its entries through Device::parse(), which drops those without a usable
 * id and those on the network. Malformed input gives an empty optional or a skipped entry.
 */
#include "Quillcast_Mac/Transports/USB/USBMuxDeviceSnapshot.hpp"

#include <string>
#include <string_view>

namespace quillcast {

using platform::PropertyList;

std::optional<USBMuxDeviceSnapshot::Device> USBMuxDeviceSnapshot::Device::parse(const PropertyList& entry) {
    return parse(entry.find("DeviceID"), entry.find("Properties"));
}

std::optional<USBMuxDeviceSnapshot::Device> USBMuxDeviceSnapshot::Device::parse(
    const PropertyList* deviceID, const PropertyList* properties) {
    if (!deviceID) return std::nullopt;
    auto id = deviceID->integralNumber();
    if (!id) return std::nullopt;
    Device device{*id, std::nullopt};
    // Properties of another kind are left absent, and the device is still returned, since absent
    // properties count as wired.
    if (properties && properties->dictionary()) device.properties = *properties->dictionary();
    if (!isWiredDevice(device.properties)) return std::nullopt;
    return device;
}

bool USBMuxDeviceSnapshot::isWiredDevice(const std::optional<Dictionary>& properties) {
    if (!properties) return true;
    auto type = properties->find("ConnectionType");
    // The comparison is exact and case-sensitive, so "network" would count as wired.
    return type == properties->end() || type->second.string() == nullptr ||
           *type->second.string() != "Network";
}

namespace {

// Lowest byte first: 244 (0xF4) is written as F4 00 00 00. The cast keeps the low eight bits of
// each shifted value.
void appendWord(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The reverse of appendWord(), starting from the highest byte: F4 00 00 00 gives 244. REQUIRES:
// four bytes from `at`, which parseHeader() ensures by checking the size first.
std::uint32_t wordAt(ByteView bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

Bytes makeRequest() {
    constexpr std::string_view lines[] = {
        R"(<?xml version="1.0" encoding="UTF-8"?>)",
        R"(<plist version="1.0"><dict>)",
        R"(<key>MessageType</key><string>ListDevices</string>)",
        R"(<key>ProgName</key><string>Quillcast</string>)",
        R"(<key>kLibUSBMuxVersion</key><integer>3</integer>)",
        R"(</dict></plist>)",
    };
    std::string body;
    for (std::string_view line : lines) {
        if (!body.empty()) body.push_back('\n');
        body.append(line);
    }
    Bytes packet;
    packet.reserve(USBMuxDeviceSnapshot::headerSize + body.size());
    // The length counts the header too: 223 characters of text and 5 newlines make 228, plus 16
    // gives 244. The word order here is the one parseHeader() reads back.
    appendWord(packet, static_cast<std::uint32_t>(USBMuxDeviceSnapshot::headerSize + body.size()));
    appendWord(packet, USBMuxDeviceSnapshot::version);
    appendWord(packet, USBMuxDeviceSnapshot::propertyListType);
    appendWord(packet, USBMuxDeviceSnapshot::tag);
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

}  // namespace

const Bytes& USBMuxDeviceSnapshot::request() {
    static const Bytes packet = makeRequest();
    return packet;
}

std::optional<std::size_t> USBMuxDeviceSnapshot::parseHeader(ByteView header) {
    if (header.size() != headerSize) return std::nullopt;
    const std::uint32_t length = wordAt(header, 0);
    // A length of 16 would mean no payload and is refused; 17 gives 1, and 1,048,576 gives
    // 1,048,560. The limit bounds what a caller reads for one reply.
    if (length <= headerSize || length > maximumReplyLength) return std::nullopt;
    if (wordAt(header, 4) != version || wordAt(header, 8) != propertyListType || wordAt(header, 12) != tag)
        return std::nullopt;
    return length - headerSize;
}

std::optional<std::vector<USBMuxDeviceSnapshot::Device>> USBMuxDeviceSnapshot::parseDeviceList(
    ByteView payload) {
    auto decoded = PropertyList::decode(payload);
    if (!decoded || !decoded->dictionary()) return std::nullopt;
    const PropertyList* list = decoded->find("DeviceList");
    // An empty array is a valid answer and gives an empty list, unlike a payload of the wrong
    // shape, which gives nothing.
    if (!list || !list->array()) return std::nullopt;
    std::vector<Device> devices;
    for (const PropertyList& entry : *list->array()) {
        if (!entry.dictionary()) continue;
        if (auto device = Device::parse(entry)) devices.push_back(std::move(*device));
    }
    return devices;
}

}  // namespace quillcast
