/*
 * Checks the coordinator's diagnostics report as text: splits it into rows and looks values up by
 * the label that starts them. The tests bring the coordinator into a state through the fixture's
 * fake transports, its settings or its cursor grant, and then ask for a report. Since a report is
 * a string made at the moment of the call, a test that changes state afterwards must ask for a new
 * one. Row positions are checked in one test; the others depend on labels alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quillcast_Mac/App/DesktopLinks.hpp"
#include "platform/Foundation/OperatingSystemVersion.hpp"
#include "tests/Quillcast_Mac/App/CoordinatorSettingsFixture.hpp"

namespace quillcast::settingstest {
namespace {

// Starts with one empty row, so `back()` is valid from the first character and an empty text gives
// one empty row. A newline at the end opens a further empty row: "a\n" gives "a" and "".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == '\n')
            out.emplace_back();
        else
            out.back().push_back(c);
    }
    return out;
}

// Returns the rest of the first row that starts with `label`. Labels are passed with their colon
// and space, so "Device: " can't match the "Device OS: " or "Device identifier: " rows. The "<no
// row>" result tells a missing row from one whose value is empty.
std::string valueOf(const std::string& text, std::string_view label) {
    for (const std::string& line : lines(text))
        if (line.starts_with(label)) return line.substr(label.size());
    return "<no row>";
}

using DiagnosticsFixture = SettingsFixture;

// The pane name passed in becomes the label of row 6, counted from 0, so the caller decides how
// that permission is called. The size is asserted first because the indexing below would otherwise
// read past the end of a short report.
TEST_F(DiagnosticsFixture, ReadsTheCoordinatorsStateWithThePaneNameOnTheSeventhLine) {
    const platform::ScopedOperatingSystemVersion version({27, 1, 0});
    auto coordinator = make();
    coordinator->hasInputMonitoring.set(true);
    const std::string text = coordinator->diagnosticsReport("Device Control and Data Access");
    const auto rows = lines(text);
    ASSERT_GE(rows.size(), 7u);
    EXPECT_EQ(rows[0], "Quillcast Diagnostics");
    EXPECT_EQ(rows[1], "Generated: 2027-01-15T08:00:00Z");  // the manual executor's wall clock
    EXPECT_EQ(rows[2], "");
    EXPECT_EQ(rows[3], "App: " + appVersionDisplayText());
    EXPECT_EQ(rows[4], "macOS: Version 27.1");
    EXPECT_EQ(rows[5], "Architecture: " + std::string(DiagnosticsReport::buildArchitecture()));
    EXPECT_EQ(rows[6], "Device Control and Data Access: granted");
    EXPECT_EQ(valueOf(text, "Input Monitoring: "), "granted");
    EXPECT_EQ(valueOf(text, "Active transport: "), "none");
    EXPECT_EQ(valueOf(text, "Device: "), "none");
    EXPECT_EQ(valueOf(text, "Device OS: "), "unknown");
    EXPECT_EQ(valueOf(text, "Output display ID: "), "1");
    // The report ends with its last row, without a newline after it.
    EXPECT_NE(text.back(), '\n');
}

// The values are set on the coordinator after it was built, so the rows must come from its current
// state. Speeds and gamma keep one decimal: 3.0 reads "3.0x" and 1.5 reads "1.5".
TEST_F(DiagnosticsFixture, FollowsTheRouteTheDeviceAndTheSettings) {
    auto coordinator = make();
    ConnectedDevice device = iPad();
    device.osVersion = "18.1";
    connectUSB(*coordinator, device);
    coordinator->pencilRelativePointerSpeed.set(3.0);
    coordinator->fingerRelativePointerSpeed.set(0.5);
    coordinator->gamma.set(1.5f);
    coordinator->drawClutchKey.set(DrawClutchKey::leftControl);
    // Custom mode on the current target is what makes the row on matching proportions read
    // "false".
    coordinator->setAreaMode(DisplayMappingMode::custom, *coordinator->displayMapping.get().target);
    const std::string text = coordinator->diagnosticsReport("Accessibility");
    EXPECT_EQ(valueOf(text, "Connection: "), "connected (iPad)");
    EXPECT_EQ(valueOf(text, "Active transport: "), "USB");
    EXPECT_EQ(valueOf(text, "Device identifier: "), "iPad13,4");
    EXPECT_EQ(valueOf(text, "Device OS: "), "18.1");
    EXPECT_EQ(valueOf(text, "Pencil relative speed: "), "3.0x");
    EXPECT_EQ(valueOf(text, "Finger relative speed: "), "0.5x");
    EXPECT_EQ(valueOf(text, "Pressure response: "), "1.5");
    EXPECT_EQ(valueOf(text, "Match display proportions: "), "false");
    EXPECT_EQ(valueOf(text, "Finger draw key: "), "leftControl");
}

// A report must only look at the grant. Each case sets the expiry and the pending renewal by hand,
// asks for a report, and then checks that both are as they were set and that the change callback
// never ran.
TEST_F(DiagnosticsFixture, TheAccessibilityStatusReadsTheGrantWithoutRenewingIt) {
    auto coordinator = make();
    auto& access = coordinator->cursorAccess();
    int grantChanges = 0;
    access.onGrantChanged = [&](double) { ++grantChanges; };
    struct Case {
        const char* name;
        double expiry;
        bool refreshPending;
        const char* status;
    } cases[] = {
        {"grant runs", executor.now() + 5, true, "granted"},
        {"lapsed, the check passes", 0, false, "granted"},
        {"lapsed while a renewal is pending", 0, true, "not granted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        access.validUntil = c.expiry;
        // A pending renewal is marked by the generation it belongs to, so the current generation
        // is used for one that is still awaited.
        access.pending = c.refreshPending ? std::optional<std::uint64_t>(access.generation) : std::nullopt;
        EXPECT_EQ(valueOf(coordinator->diagnosticsReport("Accessibility"), "Accessibility: "), c.status);
        EXPECT_EQ(access.validUntil, c.expiry);
        EXPECT_EQ(access.pending.has_value(), c.refreshPending);
    }
    EXPECT_EQ(grantChanges, 0);
}

TEST_F(DiagnosticsFixture, TellsTheStoryThePageTellsFromTheSameLists) {
    auto coordinator = make();
    // Sixteen equal bytes make the peer id, so different numbers stand for different iPads.
    const auto key = [](std::uint8_t n) {
        return BluetoothTrustKey{BluetoothEndpoint::production, Bytes(16, n)};
    };
    const auto peripheral = [](std::uint8_t n) {
        platform::UUID::ByteArray bytes{};
        bytes.back() = n;
        return BluetoothDiscoveryKey{BluetoothEndpoint::production, platform::UUID(bytes)};
    };
    bluetooth->reports.onAvailabilityChanged(BluetoothAvailability::unsupported);
    // Two trust entries of one iPad (one discovery key) and another iPad: two paired iPads.
    bluetooth->reports.onTrustedDevicesChanged({{key(1), peripheral(1), "Studio iPad", 0, false},
                                                {key(2), peripheral(1), "Studio iPad", 0, false},
                                                {key(3), peripheral(3), "Anna's iPad", 0, false}});
    // One advertisement and one iPad found over Wi-Fi only: two iPads offered.
    bluetooth->reports.onDevicesChanged({{peripheral(4), "Desk iPad", -50, {}, std::nullopt}});
    // The peer id of sixteen nines agrees with `key(9)` below. It matches no paired key and the
    // advertisement carries no hint, so this iPad gets a row of its own.
    WirelessDiscovery::Device service{platform::NWEndpoint::service("QC-ipad", "_quillcast._udp"),
                                      Bytes(16, 9),
                                      "iPad13,4",
                                      std::nullopt,
                                      std::nullopt,
                                      std::uint16_t{7000}};
    coordinator->wifi()->onDevices({WiFiDevice{key(9), service, false}});
    // The lists themselves are checked before the report: three trust entries over two peripherals
    // give 2, and one advertisement plus one Wi-Fi iPad give 2.
    ASSERT_EQ(coordinator->pairedDevices().size(), 2u);
    ASSERT_EQ(coordinator->availableDevices().size(), 2u);

    std::string text = coordinator->diagnosticsReport("Accessibility");
    EXPECT_EQ(valueOf(text, "Bluetooth: "), "unsupported");
    EXPECT_EQ(valueOf(text, "Paired iPads: "), "2");
    EXPECT_EQ(valueOf(text, "Available iPads: "), "2");

    // Once the iPad has named its model, every later route computation keeps that name.
    connectUSB(*coordinator);
    // The device info arrives after the connection, and the connected state then takes the model's
    // name in place of the earlier one.
    DeviceInfo info;
    info.modelIdentifier = "iPad13,4";
    usb->fireDeviceInfo(info);
    ASSERT_EQ(coordinator->state.get(), ConnectionState::connected("11-inch iPad Pro (M1)"));
    // A Bluetooth state change makes the coordinator work out its route again while USB stays the
    // active one. The name would fall back here if it were kept only in the state that the device
    // info had replaced.
    bluetooth->fireState(ConnectionState::discovering());
    EXPECT_EQ(coordinator->state.get(), ConnectionState::connected("11-inch iPad Pro (M1)"));
    text = coordinator->diagnosticsReport("Accessibility");
    EXPECT_EQ(valueOf(text, "Connection: "), "connected (11-inch iPad Pro (M1))");
    EXPECT_EQ(valueOf(text, "Device: "), "11-inch iPad Pro (M1)");
}

}  // namespace
}  // namespace quillcast::settingstest
