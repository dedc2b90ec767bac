/*
 * Builds the simulated iPad's GATT services, advertisement and name hints on one SimulatedDevice.
 * The endpoint list given at construction drives it: the same list picks the services published,
 * the services advertised and the control writes accepted. A write is matched to its endpoint,
 * recorded and then passed to the hook; values for the Mac go the other way through the notify
 * calls. UUIDs come from the endpoint's profile, so publishing, matching and notifying agree.
 */
#include "tests/peer/BluetoothPeer.hpp"

#include <algorithm>

#include "platform/Foundation/Base64.hpp"
#include "platform/Foundation/IntegerParsing.hpp"
#include "platform/Precondition.hpp"
#include "shared/BluetoothEndpointProfile.hpp"

namespace quillcast {

using platform::CBCharacteristicProperties;
using platform::CBUUID;

namespace {

// The two numbers of "iPad13,4", or (0, 0) when there are not exactly two from 0 to 255.
std::pair<std::uint8_t, std::uint8_t> modelNumbers(std::string_view model) {
    // For "iPad13,4" the first digit is at 4 and the comma at 6, so major is "13" and minor is
    // "4".
    std::size_t start = model.find_first_of("0123456789");
    std::size_t comma = model.find(',');
    // A comma before the first digit, as in "iPad,13", would make the length below wrap around, so
    // it is turned away here.
    if (start == std::string_view::npos || comma == std::string_view::npos || comma < start) return {0, 0};
    auto digitsOnly = [](std::string_view text) {
        // Empty text fails as well, which covers "iPad13,". A second comma fails through the minor
        // part: "13,4,5" leaves "4,5".
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::string_view major = model.substr(start, comma - start), minor = model.substr(comma + 1);
    if (!digitsOnly(major) || !digitsOnly(minor)) return {0, 0};
    auto a = platform::parseInteger<std::uint8_t>(major), b = platform::parseInteger<std::uint8_t>(minor);
    // Text made of digits can still be too large for a byte, such as 256.
    if (!a || !b) return {0, 0};
    return {*a, *b};
}

}  // namespace

CBUUID BluetoothPeer::serviceUUID(BluetoothEndpoint endpoint) {
    return CBUUID(BluetoothEndpointProfile::current(endpoint).serviceUUID);
}
CBUUID BluetoothPeer::eventUUID(BluetoothEndpoint endpoint) {
    return CBUUID(BluetoothEndpointProfile::current(endpoint).eventCharacteristicUUID);
}
CBUUID BluetoothPeer::controlUUID(BluetoothEndpoint endpoint) {
    return CBUUID(BluetoothEndpointProfile::current(endpoint).controlCharacteristicUUID);
}

std::vector<platform::SimulatedDevice::ServiceSpec> BluetoothPeer::gattServices(
    const std::vector<BluetoothEndpoint>& endpoints) {
    std::vector<platform::SimulatedDevice::ServiceSpec> services;
    for (BluetoothEndpoint endpoint : endpoints) {
        services.push_back({serviceUUID(endpoint),
                            {{eventUUID(endpoint), {CBCharacteristicProperties::notify}, {}},
                             {controlUUID(endpoint),
                              {CBCharacteristicProperties::writeWithoutResponse |
                               CBCharacteristicProperties::write | CBCharacteristicProperties::notify},
                              {}}}});
    }
    return services;
}

BluetoothPeer::BluetoothPeer(std::shared_ptr<platform::SimulatedRadio> radio,
                             const platform::UUID& identifier, std::vector<BluetoothEndpoint> endpoints)
    : radio_(radio), device_(radio->addDevice(identifier)), endpoints_(std::move(endpoints)) {
    device_->setName("iPad");
    device_->setServices(gattServices(endpoints_));
    // The hook holds a bare pointer to this peer, which is why the destructor has to clear it and
    // the class cannot be copied.
    device_->setWriteHook([this](const platform::SimulatedDevice::WriteRequest& request) {
        for (BluetoothEndpoint endpoint : endpoints_) {
            // Both UUIDs must match. A write to anything but a served endpoint's control
            // characteristic is neither recorded nor passed on.
            if (request.service != serviceUUID(endpoint) || request.characteristic != controlUUID(endpoint))
                continue;
            ControlWrite write{endpoint, request.value, request.type};
            // Recorded before the hook runs, so a hook that reads controlWrites() finds the
            // current write at the end.
            writes_.push_back(write);
            // From copies: the hook may replace itself or release this peer while it runs.
            if (ControlWriteHook hook = hook_) hook(write);
            return;
        }
    });
}

std::string BluetoothPeer::fullHint(ByteView peerID, std::string_view modelIdentifier) {
    QC_PRECONDITION(peerID.size() >= 4, "a hint needs 4 peer ID bytes");
    auto [major, minor] = modelNumbers(modelIdentifier);
    Bytes bytes(peerID.begin(), peerID.begin() + 4);
    bytes.push_back(major);
    bytes.push_back(minor);
    // Six bytes encode to exactly 8 characters with no padding. Peer ID bytes 01 02 03 04 with
    // "iPad13,4" give 01 02 03 04 0d 04, and so "WAQIDBA0E".
    std::string hint = "W";
    hint += platform::Base64::encode(bytes);
    return hint;
}

std::string BluetoothPeer::compactHint(ByteView peerID, ByteView hostID, std::uint8_t wake) {
    QC_PRECONDITION(peerID.size() >= 2 && hostID.size() >= 4,
                    "a compact hint needs 2 peer and 4 host ID bytes");
    Bytes bytes(peerID.begin(), peerID.begin() + 2);
    bytes.insert(bytes.end(), hostID.begin(), hostID.begin() + 4);
    bytes.push_back(wake);
    std::string text = platform::Base64::encode(bytes);
    // The input is always 2 + 4 + 1 = 7 bytes, which encode to 12 characters ending in "==", so
    // cutting two leaves 10.
    return text.substr(0, text.size() - 2);
}

void BluetoothPeer::advertise(std::optional<std::string> localName) {
    std::vector<CBUUID> services;
    for (BluetoothEndpoint endpoint : endpoints_) services.push_back(serviceUUID(endpoint));
    device_->setAdvertisement(platform::CBAdvertisementData::make(std::move(services), std::move(localName)));
    device_->startAdvertising();
}

void BluetoothPeer::retireServices(double seconds) {
    device_->setServices({});
    // The services are built now and the device is held weakly, so the delayed call needs nothing
    // from this peer and may run after it is gone.
    radio_->queue()->asyncAfter(seconds, [weak = std::weak_ptr<platform::SimulatedDevice>(device_),
                                          services = gattServices(endpoints_)] {
        if (auto device = weak.lock()) device->setServices(services);
    });
}

std::size_t BluetoothPeer::notifyEvent(BluetoothEndpoint endpoint, Bytes value) {
    return device_->notify(serviceUUID(endpoint), eventUUID(endpoint), std::move(value));
}

std::size_t BluetoothPeer::notifyControl(BluetoothEndpoint endpoint, Bytes value) {
    return device_->notify(serviceUUID(endpoint), controlUUID(endpoint), std::move(value));
}

bool BluetoothPeer::isSubscribed(BluetoothEndpoint endpoint) const {
    return device_->isSubscribed(serviceUUID(endpoint), eventUUID(endpoint)) &&
           device_->isSubscribed(serviceUUID(endpoint), controlUUID(endpoint));
}

}  // namespace quillcast
