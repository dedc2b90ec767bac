// The connected iPad as a transport reports it once its connection is authenticated: link speed,
// screen size, model, system version and battery. A plain value, safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/CoreGraphics/CGGeometry.hpp"

namespace quillcast {

struct ConnectedDevice {
    // Bits per second; the USB transport fills it from the cable's reported speed.
    std::optional<std::int64_t> connectionSpeedBps;
    platform::CGSize ipadSize;  // points
    std::string modelIdentifier;
    std::string osVersion;
    std::optional<float> batteryLevel;
    bool isCharging = false;

    // The link speed as a USB generation: "USB" with no speed, "USB 1.x" below 480 Mbit/s, "USB 2.0"
    // below 1 Gbit/s, "USB 3.0" below 6 Gbit/s, "USB 3.1" below 11 Gbit/s, else "USB <n> Gbps" with the
    // speed in Gbit/s rounded as printf's %.0f does, in any locale. The speed is read as unsigned.
    std::string speedLabel() const;

    friend bool operator==(const ConnectedDevice&, const ConnectedDevice&) = default;
};

}  // namespace quillcast
