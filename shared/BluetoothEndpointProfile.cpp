/*
 * Decides from the frame type and the profile's Hello version whether the event characteristic
 * takes a frame.
 */
#include "shared/BluetoothEndpointProfile.hpp"

namespace quillcast {

bool BluetoothEndpointProfile::acceptsOnEventCharacteristic(FrameType type) const {
    switch (type) {
        case FrameType::secure:
            return true;
        case FrameType::events:
            return !isVersion3();  // version 3 seals its events
        default:
            return false;
    }
}

}  // namespace quillcast
