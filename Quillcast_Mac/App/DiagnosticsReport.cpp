/*
 * Turns a set of facts into the plain text diagnostics report, one labelled line per fact, in
 * groups parted by blank lines. The text function appends everything to one string and leaves
 * times, numbers and enum values to small formatters. Apart from the model name, which is looked
 * up from the device's identifier, the values come from the facts passed in, so the caller decides
 * which moment the report describes. Numbers go through to_chars, which ignores the locale.
 */
#include "Quillcast_Mac/App/DiagnosticsReport.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include "shared/IPadModelDB.hpp"

namespace quillcast {

namespace {

void appendInteger(std::string& text, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room. to_chars
    // writes no terminator, hence the length taken from result.ptr.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, result.ptr);
}

std::string_view yesNo(bool value) {
    return value ? "true" : "false";
}
std::string_view granted(bool value) {
    return value ? "granted" : "not granted";
}

}  // namespace

std::string_view diagnosticDescription(BluetoothAvailability availability) {
    switch (availability) {
        case BluetoothAvailability::unknown:
            return "unknown";
        case BluetoothAvailability::available:
            return "available";
        case BluetoothAvailability::reconnectPaused:
            return "automatic reconnect paused";
        case BluetoothAvailability::poweredOff:
            return "powered off";
        case BluetoothAvailability::unauthorized:
            return "unauthorized";
        case BluetoothAvailability::unsupported:
            return "unsupported";
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, which
    // lets the compiler warn when a new case is not handled.
    return "unknown";
}

std::string DiagnosticsReport::iso8601(double unixSeconds) {
    // time_t and gmtime cover years 0 to 9999 here; anything outside (or not a number) is the epoch.
    constexpr double earliest = -62167219200.0;  // 0000-01-01T00:00:00Z
    constexpr double latest = 253402300799.0;    // 9999-12-31T23:59:59Z
    // Rounds down, also before 1970: -0.5 becomes -1 and prints 1969-12-31T23:59:59Z, where
    // truncation would give the epoch.
    const double whole = std::floor(unixSeconds);
    // The range is tested before the cast, because converting a double that does not fit an
    // integer is undefined. NaN fails both comparisons and so takes the 0.
    const std::time_t seconds = whole >= earliest && whole <= latest ? static_cast<std::time_t>(whole) : 0;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

std::string DiagnosticsReport::shortestFloat(float value) {
    char digits[32];
    // Gives the fewest digits that read back as the same float: 1.2f prints "1.2", while widening
    // it to double first would bring out its rounding error.
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    std::string text(digits, result.ptr);
    // A whole number comes out bare, so "1" becomes "1.0". Forms with a point, an exponent or
    // letters, such as "1e+10", "inf" or "nan", are left alone.
    if (text.find_first_not_of("-0123456789") == std::string::npos) text.append(".0");
    return text;
}

std::string DiagnosticsReport::speed(double value) {
    char digits[400];  // the longest fixed form of a double with one decimal fits
    // Keeps one decimal even for whole speeds: 2 gives "2.0x". The largest double needs 309 digits
    // before the point, 312 characters with sign, point and decimal.
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1);
    std::string text(digits, result.ptr);
    text.push_back('x');
    return text;
}

std::string DiagnosticsReport::operatingSystemVersionText(const platform::OperatingSystemVersion& version) {
    std::string text = "Version ";
    // A negative part would wrap to a huge unsigned number, so it is raised to 0 first.
    appendInteger(text, static_cast<std::uint64_t>(std::max(version.majorVersion, 0)));
    text.push_back('.');
    appendInteger(text, static_cast<std::uint64_t>(std::max(version.minorVersion, 0)));
    // A zero patch is left out but a zero minor is not: 15.0.0 reads "Version 15.0", 14.5.1 reads
    // "Version 14.5.1".
    if (version.patchVersion > 0) {
        text.push_back('.');
        appendInteger(text, static_cast<std::uint64_t>(version.patchVersion));
    }
    return text;
}

// Settled by the preprocessor, so it names the architecture this code was compiled for, which
// under translation differs from the machine's own.
std::string_view DiagnosticsReport::buildArchitecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i386";
#elif defined(__arm__)
    return "arm";
#else
    return "unknown";
#endif
}

std::string DiagnosticsReport::text(const Facts& facts) {
    std::string text;
    text.reserve(1024);
    text.append("Quillcast Diagnostics\nGenerated: ").append(iso8601(facts.wallTime));
    text.append("\n\nApp: ").append(facts.appVersion);
    text.append("\nmacOS: ").append(operatingSystemVersionText(facts.osVersion));
    text.append("\nArchitecture: ").append(facts.architecture);
    // The pane name is the label of this line, so the label can vary between reports.
    text.append("\n").append(facts.accessibilityPaneName);
    text.append(": ").append(granted(facts.accessibilityGranted));
    text.append("\nInput Monitoring: ").append(granted(facts.hasInputMonitoring));

    text.append("\n\nConnection: ").append(facts.state.diagnosticDescription());
    text.append("\nActive transport: ")
        .append(facts.activeTransportKind ? displayName(*facts.activeTransportKind) : "none");
    text.append("\nBluetooth: ").append(diagnosticDescription(facts.bluetoothAvailability));
    text.append("\nPaired iPads: ");
    appendInteger(text, facts.pairedIPads);
    text.append("\nAvailable iPads: ");
    appendInteger(text, facts.availableIPads);
    text.append("\nLast issue: ").append(facts.lastIssue ? *facts.lastIssue : "none");

    // Without a device the three lines remain and read "none", "none" and "unknown".
    const auto& device = facts.device;
    text.append("\n\nDevice: ").append(device ? IPadModelDB::entry(device->modelIdentifier).name : "none");
    text.append("\nDevice identifier: ").append(device ? device->modelIdentifier : "none");
    text.append("\nDevice OS: ").append(device ? device->osVersion : "unknown");

    text.append("\n\nOutput display ID: ");
    appendInteger(text, facts.outputDisplayID);
    text.append("\niPad orientation: ")
        .append(facts.orientation == IPadOrientation::portrait ? "portrait" : "landscape");
    // Every mode other than matchAspect prints "false", so this line does not tell those modes
    // apart.
    text.append("\nMatch display proportions: ")
        .append(yesNo(facts.displayMappingMode == DisplayMappingMode::matchAspect));
    text.append("\nPencil mapping mode: ")
        .append(facts.pencilMappingMode == PencilMappingMode::relative ? "relative" : "absolute");
    text.append("\nPencil relative speed: ").append(speed(facts.pencilRelativeSpeed));
    // Printed in full, unlike the speeds: 1.04 shows here as "1.04", but as a speed it would be
    // "1.0x".
    text.append("\nPressure response: ").append(shortestFloat(facts.gamma));
    text.append("\nFinger relative speed: ").append(speed(facts.fingerRelativeSpeed));
    text.append("\nFinger tap to click: ").append(yesNo(facts.fingerTapEnabled));
    text.append("\nFinger two-finger scroll: ").append(yesNo(facts.fingerScrollEnabled));
    text.append("\nFinger draw key enabled: ").append(yesNo(facts.drawClutchEnabled));
    // Each line brings its own leading newline, so the report ends without one and a line added
    // after this must start with "\n".
    text.append("\nFinger draw key: ").append(rawValue(facts.drawClutchKey));
    return text;
}

}  // namespace quillcast
