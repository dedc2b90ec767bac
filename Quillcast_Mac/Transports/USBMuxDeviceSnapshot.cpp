/*
 * Turns a usbmux entry into a device, or into nothing: the first parse looks up the two values,
 * the second reads the id and properties, and isWiredDevice has the last word.
 */
#include "Quillcast_Mac/Transports/USBMuxDeviceSnapshot.hpp"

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
    // Properties of another kind, say an array, stay absent without dropping the entry, so the
    // device still counts as wired.
    if (properties && properties->dictionary()) device.properties = *properties->dictionary();
    if (!isWiredDevice(device.properties)) return std::nullopt;
    return device;
}

bool USBMuxDeviceSnapshot::isWiredDevice(const std::optional<Dictionary>& properties) {
    if (!properties) return true;
    auto type = properties->find("ConnectionType");
    return type == properties->end() || type->second.string() == nullptr ||
           *type->second.string() != "Network";
}

}  // namespace quillcast
