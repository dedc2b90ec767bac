// The plain-text diagnostics report the settings page copies or exports for support staff: versions,
// permission states, the connection picture and the mapping settings, with fixed labels and value
// spellings. It holds no secret, key, trust material or identifier beyond the iPad model. Built from a
// snapshot of values the coordinator reads in one pass on the main thread; building cannot fail.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "Quillcast_Mac/Bluetooth/BluetoothAvailability.hpp"
#include "Quillcast_Mac/Input/DisplayMappingMode.hpp"
#include "Quillcast_Mac/Input/DrawClutchKey.hpp"
#include "Quillcast_Mac/Input/IPadOrientation.hpp"
#include "Quillcast_Mac/Input/PencilMappingMode.hpp"
#include "Quillcast_Mac/Model/ConnectedDevice.hpp"
#include "Quillcast_Mac/Model/ConnectionState.hpp"
#include "Quillcast_Mac/Model/TransportKind.hpp"
#include "platform/CoreGraphics/CGDisplays.hpp"
#include "platform/Foundation/OperatingSystemVersion.hpp"

namespace quillcast {

struct DiagnosticsReport {
    // Everything the report shows, as read at one moment.
    struct Facts {
        double wallTime = 0;     // seconds since 1970-01-01 UTC
        std::string appVersion;  // "Version 1.2 (34)"
        platform::OperatingSystemVersion osVersion;
        std::string architecture;
        std::string accessibilityPaneName;  // for osVersion, localized
        bool accessibilityGranted = false;
        bool hasInputMonitoring = false;
        ConnectionState state;
        std::optional<TransportKind> activeTransportKind;
        BluetoothAvailability bluetoothAvailability = BluetoothAvailability::unknown;
        std::size_t pairedIPads = 0;
        std::size_t availableIPads = 0;        // offered for connection (Bluetooth or Wi-Fi)
        std::optional<std::string> lastIssue;  // the connection issue's message
        std::optional<ConnectedDevice> device;
        platform::CGDirectDisplayID outputDisplayID = platform::kCGNullDirectDisplay;
        IPadOrientation orientation = IPadOrientation::landscape;
        DisplayMappingMode displayMappingMode = DisplayMappingMode::full;
        PencilMappingMode pencilMappingMode = PencilMappingMode::absolute;
        double pencilRelativeSpeed = 1;
        float gamma = 1;
        double fingerRelativeSpeed = 1;
        bool fingerTapEnabled = false;
        bool fingerScrollEnabled = false;
        bool drawClutchEnabled = true;
        DrawClutchKey drawClutchKey = DrawClutchKey::leftShift;
    };

    // The report: "Quillcast Diagnostics\nGenerated: <time>\n\nApp: ..." through "Finger draw key: <key>",
    // with no line feed after the last value.
    static std::string text(const Facts& facts);

    // What the report writes for values that have no fixed spelling elsewhere; locale-independent.
    // "2027-01-15T08:00:00Z": UTC, whole seconds (rounded down); the epoch for a time out of range.
    static std::string iso8601(double unixSeconds);
    // The shortest decimal that reads back as the same float, with ".0" after a whole number ("1.0").
    static std::string shortestFloat(float value);
    // "%.1fx" ("3.0x").
    static std::string speed(double value);
    // "Version 27.1" or "Version 27.1.2", as the process information writes the system's version.
    static std::string operatingSystemVersionText(const platform::OperatingSystemVersion& version);
    // The processor architecture this program was built for ("x86_64", "aarch64").
    static std::string_view buildArchitecture();
};

// "unknown", "available", "automatic reconnect paused", "powered off", "unauthorized" or "unsupported".
std::string_view diagnosticDescription(BluetoothAvailability availability);

}  // namespace quillcast
