/*
 * Codes an endpoint in JSON through one raw-value coding built from the header's two conversion
 * functions, so the texts are defined only there.
 */
#include "shared/BluetoothEndpoint.hpp"

#include "platform/Foundation/JSONCoding.hpp"

namespace quillcast::platform {

namespace {
using RawCoding = JSONRawValueCoding<BluetoothEndpoint, &bluetoothEndpointFromRaw, &rawValue>;
}  // namespace

BluetoothEndpoint JSONCoding<BluetoothEndpoint>::decode(const JSONDecoder& d) {
    return RawCoding::decode(d);
}

JSON JSONCoding<BluetoothEndpoint>::encode(BluetoothEndpoint value) {
    return RawCoding::encode(value);
}

}  // namespace quillcast::platform
