/*
 * Checks the plain-text report that DiagnosticsReport::text builds from a Facts value. Most tests
 * start from idleFacts, change one or more fields, and compare either the whole text or the one
 * row that the row helper cuts out by its label. The whole-text test pins the order, labels and
 * blank lines, so the table tests need to look at only one value per case. The functions that
 * format Bluetooth availability, times and floats are also called directly, because their edge
 * cases are easier to reach that way.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Quillcast_Mac/App/DiagnosticsReport.hpp"
#include "shared/IPadModelDB.hpp"

namespace quillcast {
namespace {

using Facts = DiagnosticsReport::Facts;

// No iPad, nothing routed, every setting at its default, on macOS 27.1.
Facts idleFacts() {
    // Fields not assigned here keep the defaults of Facts. The whole-text test spells those
    // defaults out, so a changed default also changes its expected text.
    Facts f;
    // The fraction must not show up in the report: the Generated row reads 2027-01-15T08:00:00Z,
    // in whole seconds.
    f.wallTime = 1'800'000'000.75;
    f.appVersion = "Version 1.4 (88)";
    f.osVersion = {27, 1, 0};
    f.architecture = "x86_64";
    // This text becomes the label of the permission row, which is why tests look for a row
    // starting with "Device Control and Data Access: ".
    f.accessibilityPaneName = "Device Control and Data Access";
    f.accessibilityGranted = true;
    f.state = ConnectionState::discovering();
    return f;
}

// The value written after `label` on its own line; nothing when no line starts with it.
std::optional<std::string> row(const std::string& text, std::string_view label) {
    std::size_t start = 0;
    // With `<=` an empty last line is looked at too. For "a\n" the second round starts at 2, the
    // size, sees an empty line, and then start becomes 3 and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line has no line feed. Without this step, end + 1 would wrap from npos to 0 and
        // the search would start over for ever.
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        // The first matching line wins and the rest of it is returned as it stands, so a label has
        // to include its colon and space. That also keeps "Device: " from matching the "Device OS:
        // " row.
        if (line.starts_with(label)) return std::string(line.substr(label.size()));
        start = end + 1;
    }
    return std::nullopt;
}

TEST(DiagnosticsReport, IdleReportReadsEveryRowInOrderWithoutATrailingLineFeed) {
    // The whole text is compared, so a renamed, moved or added row fails here even when the row
    // tests pass. The patch number 0 of {27, 1, 0} is left out and gives "Version 27.1".
    EXPECT_EQ(DiagnosticsReport::text(idleFacts()),
              "Quillcast Diagnostics\n"
              "Generated: 2027-01-15T08:00:00Z\n"
              "\n"
              "App: Version 1.4 (88)\n"
              "macOS: Version 27.1\n"
              "Architecture: x86_64\n"
              "Device Control and Data Access: granted\n"
              "Input Monitoring: not granted\n"
              "\n"
              "Connection: discovering\n"
              "Active transport: none\n"
              "Bluetooth: unknown\n"
              "Paired iPads: 0\n"
              "Available iPads: 0\n"
              "Last issue: none\n"
              "\n"
              "Device: none\n"
              "Device identifier: none\n"
              "Device OS: unknown\n"
              "\n"
              "Output display ID: 0\n"
              "iPad orientation: landscape\n"
              "Match display proportions: false\n"
              "Pencil mapping mode: absolute\n"
              "Pencil relative speed: 1.0x\n"
              "Pressure response: 1.0\n"
              "Finger relative speed: 1.0x\n"
              "Finger tap to click: false\n"
              "Finger two-finger scroll: false\n"
              "Finger draw key enabled: true\n"
              "Finger draw key: leftShift");
}

// Speeds are rounded to one decimal and get an "x", so 2.26 reads "2.3x". The pressure response
// keeps the digits it needs instead, so 1.35 stays "1.35" and 2 reads "2.0".
TEST(DiagnosticsReport, RowsFollowTheFacts) {
    ConnectedDevice known;
    known.modelIdentifier = "iPad13,4";
    known.osVersion = "18.2";
    // This identifier has no entry in the model list, so the Device row falls back to plain
    // "iPad".
    ConnectedDevice unlisted;
    unlisted.modelIdentifier = "iPad99,1";
    struct Case {
        const char* name;
        // Applied to a fresh idleFacts, so a case differs from the idle report only by what its
        // lambda sets.
        std::function<void(Facts&)> change;
        std::string_view label;
        std::string value;
    } cases[] = {
        {"connected", [](Facts& f) { f.state = ConnectionState::connected("Studio"); },
         "Connection: ", "connected (Studio)"},
        {"error", [](Facts& f) { f.state = ConnectionState::error("Link lost"); },
         "Connection: ", "error (Link lost)"},
        {"USB", [](Facts& f) { f.activeTransportKind = TransportKind::usb; }, "Active transport: ", "USB"},
        {"Wi-Fi", [](Facts& f) { f.activeTransportKind = TransportKind::wifi; },
         "Active transport: ", "Wi-Fi"},
        {"Bluetooth", [](Facts& f) { f.activeTransportKind = TransportKind::bluetooth; },
         "Active transport: ", "Bluetooth"},
        {"paired", [](Facts& f) { f.pairedIPads = 2; }, "Paired iPads: ", "2"},
        {"available", [](Facts& f) { f.availableIPads = 13; }, "Available iPads: ", "13"},
        {"issue", [](Facts& f) { f.lastIssue = "Version mismatch"; }, "Last issue: ", "Version mismatch"},
        {"listed model", [&](Facts& f) { f.device = known; },
         "Device: ", IPadModelDB::entry("iPad13,4").name},
        {"listed model id", [&](Facts& f) { f.device = known; }, "Device identifier: ", "iPad13,4"},
        {"device OS", [&](Facts& f) { f.device = known; }, "Device OS: ", "18.2"},
        {"unlisted model", [&](Facts& f) { f.device = unlisted; }, "Device: ", "iPad"},
        {"largest display id", [](Facts& f) { f.outputDisplayID = 4294967295u; },
         "Output display ID: ", "4294967295"},
        {"portrait", [](Facts& f) { f.orientation = IPadOrientation::portrait; },
         "iPad orientation: ", "portrait"},
        {"match aspect", [](Facts& f) { f.displayMappingMode = DisplayMappingMode::matchAspect; },
         "Match display proportions: ", "true"},
        {"custom mapping", [](Facts& f) { f.displayMappingMode = DisplayMappingMode::custom; },
         "Match display proportions: ", "false"},
        {"relative pencil", [](Facts& f) { f.pencilMappingMode = PencilMappingMode::relative; },
         "Pencil mapping mode: ", "relative"},
        {"pencil 3.0", [](Facts& f) { f.pencilRelativeSpeed = 3.0; }, "Pencil relative speed: ", "3.0x"},
        {"pencil 0.5", [](Facts& f) { f.pencilRelativeSpeed = 0.5; }, "Pencil relative speed: ", "0.5x"},
        {"pencil rounds", [](Facts& f) { f.pencilRelativeSpeed = 2.26; }, "Pencil relative speed: ", "2.3x"},
        {"finger 0.5", [](Facts& f) { f.fingerRelativeSpeed = 0.5; }, "Finger relative speed: ", "0.5x"},
        {"gamma 0.1", [](Facts& f) { f.gamma = 0.1f; }, "Pressure response: ", "0.1"},
        {"gamma 2", [](Facts& f) { f.gamma = 2.0f; }, "Pressure response: ", "2.0"},
        {"gamma 1.35", [](Facts& f) { f.gamma = 1.35f; }, "Pressure response: ", "1.35"},
        {"tap", [](Facts& f) { f.fingerTapEnabled = true; }, "Finger tap to click: ", "true"},
        {"scroll", [](Facts& f) { f.fingerScrollEnabled = true; }, "Finger two-finger scroll: ", "true"},
        {"clutch off", [](Facts& f) { f.drawClutchEnabled = false; }, "Finger draw key enabled: ", "false"},
        {"clutch key", [](Facts& f) { f.drawClutchKey = DrawClutchKey::rightOption; },
         "Finger draw key: ", "rightOption"},
        {"accessibility", [](Facts& f) { f.accessibilityGranted = false; },
         "Device Control and Data Access: ", "not granted"},
        {"input monitoring", [](Facts& f) { f.hasInputMonitoring = true; }, "Input Monitoring: ", "granted"},
        {"patch version",
         [](Facts& f) {
             // A patch number other than 0 is printed, unlike the 0 in idleFacts.
             f.osVersion = {26, 4, 1};
         },
         "macOS: ", "Version 26.4.1"},
    };
    for (const Case& c : cases) {
        // All cases share one EXPECT line, so the name is what tells which of them failed.
        SCOPED_TRACE(c.name);
        Facts f = idleFacts();
        c.change(f);
        // row gives an optional, so a report without the row fails as well and is not mistaken for
        // one with an empty value.
        EXPECT_EQ(row(DiagnosticsReport::text(f), c.label), c.value);
    }
}

// A device can be present with none of its fields filled in. Its name then falls back to "iPad"
// while identifier and system stay empty after their labels; with no device at all these rows read
// "none", "none" and "unknown".
TEST(DiagnosticsReport, ADeviceBeforeItsInfoLeavesTheSystemRowEmpty) {
    Facts f = idleFacts();
    f.device = ConnectedDevice{};
    const std::string text = DiagnosticsReport::text(f);
    // The leading line feed ties the match to the start of a row. Running on to the display row
    // proves that the three rows are adjacent and that one blank line follows them.
    EXPECT_NE(text.find("\nDevice: iPad\nDevice identifier: \nDevice OS: \n\nOutput display ID: "),
              std::string::npos)
        << text;
}

TEST(DiagnosticsReport, BluetoothAvailabilityDescriptions) {
    const std::pair<BluetoothAvailability, std::string_view> cases[] = {
        {BluetoothAvailability::unknown, "unknown"},
        {BluetoothAvailability::available, "available"},
        {BluetoothAvailability::reconnectPaused, "automatic reconnect paused"},
        {BluetoothAvailability::poweredOff, "powered off"},
        {BluetoothAvailability::unauthorized, "unauthorized"},
        {BluetoothAvailability::unsupported, "unsupported"},
    };
    // The wording is checked twice, from the function and from the report, so the Bluetooth row
    // cannot drift away from diagnosticDescription.
    for (const auto& [availability, text] : cases) {
        EXPECT_EQ(diagnosticDescription(availability), text);
        Facts f = idleFacts();
        f.bluetoothAvailability = availability;
        EXPECT_EQ(row(DiagnosticsReport::text(f), "Bluetooth: "), std::string(text));
    }
}

TEST(DiagnosticsReport, TimesAreUTCInWholeSecondsAndOddValuesStillFormat) {
    // Seconds are rounded down, not toward zero: -0.5 falls in the last second of 1969, and .999
    // does not reach the next second. NaN and 1e300 have no usable calendar date and give the
    // epoch. The third value is the leap day of 2000, a century year that has one.
    const std::pair<double, std::string_view> cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1'800'000'000.999, "2027-01-15T08:00:00Z"},
        {951'782'400, "2000-02-29T00:00:00Z"},
        {-0.5, "1969-12-31T23:59:59Z"},
        {std::numeric_limits<double>::quiet_NaN(), "1970-01-01T00:00:00Z"},
        {1e300, "1970-01-01T00:00:00Z"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(DiagnosticsReport::iso8601(seconds), text) << seconds;
}

TEST(DiagnosticsReport, GammaReadsBackAsTheSameFloat) {
    // The values mix short decimals, a third that has no finite decimal form, and very small and
    // large magnitudes.
    for (float g : {0.1f, 0.3f, 1.0f / 3, 1.7f, 3.0f, 1e-10f, 123456789.0f}) {
        const std::string text = DiagnosticsReport::shortestFloat(g);
        // Exact equality is meant here: the text has to lead back to the very same float, not to a
        // near one.
        EXPECT_EQ(std::stof(text), g) << text;
        // A dot or an exponent must be present, so 3.0f may not come out as a bare "3".
        EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
    }
    EXPECT_EQ(DiagnosticsReport::shortestFloat(-2.0f), "-2.0");
}

}  // namespace
}  // namespace quillcast
