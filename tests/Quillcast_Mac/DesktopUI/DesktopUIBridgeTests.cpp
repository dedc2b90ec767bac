/*
 * Drives the desktop UI bridge through fakes and checks the snapshot it builds, both as a struct
 * and as JSON text. A test writes a reading into the fake coordinator or the simulated screens,
 * calls makeSnapshot() or makeSnapshotText(), and compares the result. The fixture and the bridge
 * share the fakes through shared pointers, so a change made between two calls shows up in the next
 * snapshot without building a new bridge. Tests that look at displayIDs() or display() take a
 * snapshot first, because the ids they look up come from it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <set>
#include <string>

#include "Quillcast_Mac/DesktopUI/DesktopUIBridge.hpp"
#include "platform/Accessibility/SimulatedAccessibility.hpp"
#include "platform/AppKit/SimulatedScreens.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Foundation/OperatingSystemVersion.hpp"
#include "platform/Foundation/UUID.hpp"
#include "platform/Security/SecRandom.hpp"
#include "shared/ProductLinks.hpp"
#include "tests/Quillcast_Mac/DesktopUI/FakeDesktopCoordinator.hpp"

namespace quillcast {
namespace {

using platform::CGRect;
using platform::SimulatedDisplays;
using Reading = DesktopCoordinator::Reading;

using Size = std::pair<std::int64_t, std::int64_t>;
// Width comes first, so one comparison covers both dimensions and a swapped pair fails.
Size size(const DesktopDisplay& row) {
    return {row.width, row.height};
}

// Only the id and bounds matter to most tests. The bounds are also the size a row falls back to
// when no mode applies.
ActiveDisplay display(platform::CGDirectDisplayID id, CGRect bounds, bool builtIn = false) {
    return {id, std::nullopt, bounds, builtIn, 0};
}

class DesktopUIBridgeTest : public ::testing::Test {
  protected:
    DesktopUIBridgeTest() {
        platform::PropertyList::Dictionary info;
        info.emplace("CFBundleShortVersionString", "1.4.2");
        info.emplace("NSHumanReadableCopyright", "© Quillcast");
        bridge = DesktopUIBridge::make(dependencies(platform::BundleInfo(std::move(info))));
    }

    // Every call starts a new random source from the same seed, while the coordinator, screens and
    // accessibility fakes are shared. Two bridges made here therefore see the same state and draw
    // the same random sequence.
    DesktopUIBridge::Dependencies dependencies(platform::BundleInfo info) {
        DesktopUIBridge::Dependencies d;
        d.coordinator = coordinator;
        d.languages = {"de-DE", "en"};
        d.screens = screens;
        d.displayModes = screens;
        d.accessibility = accessibility;
        d.random = std::make_shared<platform::SeededSecRandom>(7);
        d.info = std::move(info);
        d.center = std::make_shared<platform::NotificationCenter>();
        return d;
    }

    // Shows `list` both to the screens and in the coordinator's mapping snapshot, the first as primary.
    void setDisplays(const std::vector<ActiveDisplay>& list) {
        std::vector<SimulatedDisplays::Display> system;
        for (const auto& d : list) system.push_back({d.id, std::nullopt, d.bounds, d.isBuiltIn, d.rotation});
        // An empty list passes 0 as the primary id, since front() on an empty vector is undefined.
        // The same guard is needed for the coordinator's snapshot below.
        displays->configure(system, list.empty() ? 0 : list.front().id);
        coordinator->value.displaySnapshot = ActiveDisplaySnapshot(list, list.empty() ? 0 : list.front().id);
    }

    std::shared_ptr<FakeDesktopCoordinator> coordinator = std::make_shared<FakeDesktopCoordinator>();
    // Must stay declared before screens, which is built from this pointer; members are initialised
    // in declaration order.
    std::shared_ptr<SimulatedDisplays> displays = std::make_shared<SimulatedDisplays>();
    std::shared_ptr<platform::SimulatedScreens> screens =
        std::make_shared<platform::SimulatedScreens>(displays);
    std::shared_ptr<platform::SimulatedAccessibility> accessibility =
        std::make_shared<platform::SimulatedAccessibility>([] { return 0.0; });
    // Null until the constructor body assigns it.
    std::shared_ptr<DesktopUIBridge> bridge;
};

TEST_F(DesktopUIBridgeTest, NoDisplaysGiveAnEmptyListAndTable) {
    setDisplays({display(1, {0, 0, 1512, 982})});
    coordinator->value.mappingTarget = coordinator->value.displaySnapshot.displays().front();
    EXPECT_TRUE(bridge->makeSnapshot().settings.display.has_value());

    // The mapping target from the first half is left in place on purpose, so the missing
    // settings.display below comes from the target no longer being among the displays, not from an
    // unset target.
    setDisplays({});
    const DesktopSnapshot snapshot = bridge->makeSnapshot();
    EXPECT_TRUE(snapshot.displays.empty());
    EXPECT_TRUE(bridge->displayIDs().empty());
    EXPECT_EQ(snapshot.settings.display, std::nullopt);
    // The key must hold an empty array, not null.
    EXPECT_EQ(platform::parseJSON(snapshot.encoded())["displays"], platform::JSON::array());
}

TEST_F(DesktopUIBridgeTest, DisplayRowsTakePixelsNamesAndOrigin) {
    // The displays are listed out of horizontal order: by x they are 3 (-1080), 1 (0), 2 (1512)
    // and 4 (3432). With the primary moved to the front, the rows come out as 1, 3, 2, 4.
    setDisplays({display(1, {0, 0, 1512, 982}, true), display(2, {1512, -200, 1920, 1080}),
                 display(3, {-1080, 0, 1080, 1920}), display(4, {3432, 0, 1600, 900})});
    screens->setName(1, "Built-in Retina Display");
    screens->setMode(1, {3024, 1964});
    screens->setName(2, "LG UltraFine");
    screens->setMode(2, {2160, 3840});  // the mode reports the panel's rotated size
    screens->setMode(3, {1080, 1920});
    screens->hideScreen(4);
    screens->setMode(4, {3200, 1800});  // ignored: the display has no screen

    const DesktopSnapshot snapshot = bridge->makeSnapshot();
    ASSERT_EQ(snapshot.displays.size(), 4u);
    const auto& rows = snapshot.displays;
    EXPECT_EQ(rows[0].name, "Built-in Retina Display");
    EXPECT_EQ(size(rows[0]), Size(3024, 1964));
    EXPECT_TRUE(rows[0].builtIn);
    EXPECT_TRUE(rows[0].primary);
    // Primary first, then left to right.
    EXPECT_EQ(rows[1].x, -1080);
    EXPECT_EQ(size(rows[1]), Size(1080, 1920));
    // No name was set for display 3, so its row carries one made from its number.
    EXPECT_EQ(rows[1].name, "Display 3");
    // Display 2 has landscape bounds of 1920 by 1080 but a portrait mode of 2160 by 3840, so the
    // row swaps the mode to 3840 by 2160. Display 3 is portrait in both and keeps its mode as it
    // is.
    EXPECT_EQ(size(rows[2]), Size(3840, 2160));
    EXPECT_EQ(std::pair(rows[2].x, rows[2].y), std::pair(1512.0, -200.0));
    EXPECT_EQ(rows[2].name, "LG UltraFine");
    EXPECT_FALSE(rows[2].primary);
    // A hidden screen still gets a row, with an empty name and its bounds of 1600 by 900 as the
    // size.
    EXPECT_EQ(rows[3].name, "");
    EXPECT_EQ(size(rows[3]), Size(1600, 900));

    std::set<std::string> ids;
    for (const auto& row : rows) {
        ids.insert(row.id);
        EXPECT_TRUE(platform::UUID::parse(row.id).has_value());
        // Parsing and printing again must give the same text, so the id is already in canonical
        // form.
        EXPECT_EQ(platform::UUID::parse(row.id)->uuidString(), row.id);  // upper case
    }
    // The set drops duplicates, so a size of four proves that the ids differ.
    EXPECT_EQ(ids.size(), 4u);
}

TEST_F(DesktopUIBridgeTest, IdsStayWhileADisplayIsUnchanged) {
    setDisplays({display(1, {0, 0, 1512, 982}), display(2, {1512, 0, 1920, 1080})});
    const auto first = bridge->makeSnapshot().displays;
    const auto again = bridge->makeSnapshot().displays;
    EXPECT_EQ(again[0].id, first[0].id);
    EXPECT_EQ(again[1].id, first[1].id);
    // The lookup goes the other way, from the row's id back to the system display number.
    EXPECT_EQ(bridge->display(first[1].id)->id, 2u);

    setDisplays({display(1, {0, 0, 1512, 982}), display(2, {1512, 0, 2560, 1440})});  // new resolution
    // The target has to be the resized display; settings.display is then given as that display's
    // new row id.
    coordinator->value.mappingTarget = coordinator->value.displaySnapshot.displays()[1];
    const DesktopSnapshot changed = bridge->makeSnapshot();
    EXPECT_EQ(changed.displays[0].id, first[0].id);
    EXPECT_NE(changed.displays[1].id, first[1].id);
    EXPECT_EQ(changed.settings.display, changed.displays[1].id);
    EXPECT_EQ(bridge->display(first[1].id), std::nullopt);  // the old id is gone with its table
    // Stops the test here if the table is short, because the next line indexes its second entry.
    ASSERT_EQ(bridge->displayIDs().size(), 2u);
    EXPECT_EQ(bridge->displayIDs()[1].first, changed.displays[1].id);

    setDisplays({display(1, {0, 0, 1512, 982})});
    // The target is still set, but display 2 is no longer attached, so no id can stand for it.
    coordinator->value.mappingTarget = display(2, {1512, 0, 2560, 1440});
    EXPECT_EQ(bridge->makeSnapshot().settings.display, std::nullopt);
}

TEST_F(DesktopUIBridgeTest, SameRandomSourceGivesTheSameText) {
    setDisplays({display(1, {0, 0, 1512, 982}), display(2, {1512, 0, 1920, 1080})});
    const auto twin = DesktopUIBridge::make(dependencies(platform::BundleInfo()));
    const auto first = twin->makeSnapshotText();
    ASSERT_TRUE(first.has_value());
    // A second call must not draw new ids for unchanged displays, or the two texts would differ.
    EXPECT_EQ(twin->makeSnapshotText(), first);
    // Only the displays are compared, because the twin was made with empty bundle info and its
    // full text would differ. The fixture's bridge draws its first ids here and still matches,
    // since both started from the same seed.
    EXPECT_EQ(twin->makeSnapshot().displays, bridge->makeSnapshot().displays);
}

TEST_F(DesktopUIBridgeTest, CapabilitiesFollowTheSystemVersion) {
    struct Case {
        platform::OperatingSystemVersion version;
        bool deviceControl;
        bool protectionOverride;
    };
    // Device control starts at 27.0 and the protection override at 27.3. The 27.2.9 row shows that
    // a high patch number does not reach the next minor version.
    const Case cases[] = {
        {{26, 4, 0}, false, false}, {{27, 0, 0}, true, false}, {{27, 2, 9}, true, false},
        {{27, 3, 0}, true, true},   {{28, 0, 0}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version.majorVersion * 100 + c.version.minorVersion);
        // Needs a name so that it lives until the end of the iteration; an unnamed temporary would
        // be destroyed before the snapshot is made.
        platform::ScopedOperatingSystemVersion scoped(c.version);
        const DesktopCapabilities capabilities = bridge->makeSnapshot().capabilities;
        EXPECT_EQ(capabilities.deviceControl, c.deviceControl);
        EXPECT_EQ(capabilities.protectionOverride, c.protectionOverride);
    }
    // Unlike the two above, this capability follows a coordinator flag and not the system version.
    coordinator->value.isPencilActivationCompatibilitySupported = true;
    EXPECT_TRUE(bridge->makeSnapshot().capabilities.activation);
}

TEST_F(DesktopUIBridgeTest, ActivationAccessNeedsEveryPermissionOnlyWhileTheSettingIsOn) {
    // A reference into the fake, so each write below is seen by the next snapshot.
    Reading& r = coordinator->value;
    EXPECT_TRUE(bridge->makeSnapshot().activationAccess);  // off, with no permission at all

    r.pencilActivationCompatibilityEnabled = true;
    EXPECT_FALSE(bridge->makeSnapshot().activationAccess);
    r.cursorControlGranted = true;
    r.hasInputMonitoring = true;
    EXPECT_FALSE(bridge->makeSnapshot().activationAccess);  // not trusted for accessibility
    accessibility->setTrusted(true);
    EXPECT_TRUE(bridge->makeSnapshot().activationAccess);
    // Taking away one of the three permissions is enough to lose access again.
    r.hasInputMonitoring = false;
    EXPECT_FALSE(bridge->makeSnapshot().activationAccess);
}

TEST_F(DesktopUIBridgeTest, SettingsAndStatusComeFromTheCoordinator) {
    Reading& r = coordinator->value;
    r.pencilMappingMode = PencilMappingMode::relative;
    r.orientation = IPadOrientation::portrait;
    r.areaMode = DisplayMappingMode::matchAspect;
    r.iPadRegion = {0.1, 0.2, 0.5, 0.6};
    r.gamma = 1.25f;
    r.drawClutchKey = DrawClutchKey::rightOption;
    r.pencilRevision = 4;
    r.fingerTapEnabled = false;
    r.loginStatus = platform::SMAppService::Status::requiresApproval;
    r.loginIsChanging = true;
    r.loginErrorMessage = "Launch at login could not be changed: denied";
    r.updateState = UpdateChecker::State::of(UpdateChecker::State::Kind::installing);
    r.isCheckEnabled = true;
    r.cursorControlGranted = true;
    r.didRequestInputMonitoring = true;

    const DesktopSnapshot s = bridge->makeSnapshot();
    EXPECT_EQ(s.settings.pencilMappingMode, "relative");
    EXPECT_EQ(s.settings.orientation, "portrait");
    EXPECT_EQ(s.settings.areaMode, "matchAspect");
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(s.settings.iPadRegion, (NormalizedRect{0.1, 0.2, 0.5, 0.6}));
    EXPECT_EQ(s.settings.displayRegion, NormalizedRect::full);
    EXPECT_EQ(s.settings.drawKey, "rightOption");
    EXPECT_EQ(s.settings.pencilRevision, 4);
    EXPECT_FALSE(s.settings.tap);
    // Login waiting for approval counts as off, and the approval is reported in its own field.
    EXPECT_FALSE(s.settings.login);
    EXPECT_TRUE(s.loginApproval);
    EXPECT_TRUE(s.loginBusy);
    EXPECT_EQ(s.loginError, r.loginErrorMessage);
    EXPECT_EQ(s.update, (DesktopUpdate{"installing", ""}));
    // One installing state is reported in two shapes: update names it directly, while updateState
    // says "checking" and raises a separate installing flag.
    EXPECT_EQ(s.updateState.status, "checking");
    EXPECT_TRUE(s.updateState.installing);
    EXPECT_TRUE(s.canCheck);
    EXPECT_TRUE(s.updateState.canCheckForUpdates);
    EXPECT_TRUE(s.updateState.supported);
    r.updatesSupported = false;
    EXPECT_FALSE(bridge->makeSnapshot().updateState.supported);
    // Follows cursorControlGranted; the simulated accessibility was not set to trusted in this
    // test.
    EXPECT_TRUE(s.accessibility);
    EXPECT_TRUE(s.requestedMonitoring);
    EXPECT_EQ(s.version, 1);
    EXPECT_EQ(s.preferredLanguages, (std::vector<std::string>{"de-DE", "en"}));
    EXPECT_EQ(s.appVersion, "1.4.2");
    EXPECT_EQ(s.build, "?");
    EXPECT_EQ(s.copyright, "© Quillcast");
    EXPECT_EQ(s.website, ProductLinks::website());
    EXPECT_EQ(s.pencilCatalog, PencilCatalog::shared());
}

TEST_F(DesktopUIBridgeTest, TabletOutlineFollowsTheBodyStyle) {
    struct Case {
        MappingTablet tablet;
        const char* model;
        double bezel;
        double radius;
    };
    const Case cases[] = {
        {{"iPad13,4", 1.43}, "iPad Pro M1", 0.06, 0.11},
        {{"iPad14,1", 1.52}, "iPad mini 6", 0.083, 0.18},
        {{"iPad mini (A17 Pro)", 1.52}, "iPad mini 7", 0.083, 0.18},  // a stored name, not an identifier
        {{"iPad11,3", 1.43}, "iPad Air 3", 0.13, 0.025},
        {{"Surface", 1.5}, "iPad", 0.06, 0.11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tablet.identifier);
        coordinator->value.mappingTablet = c.tablet;
        const DesktopSnapshot s = bridge->makeSnapshot();
        EXPECT_EQ(s.tabletModel, c.model);
        EXPECT_EQ(s.aspect, c.tablet.aspect);
        EXPECT_EQ(s.bezel, c.bezel);
        EXPECT_EQ(s.radius, c.radius);
    }
}

TEST_F(DesktopUIBridgeTest, ConnectionStatusMembers) {
    Reading& r = coordinator->value;
    DesktopConnection c = bridge->makeSnapshot().connection;
    EXPECT_FALSE(c.connected);
    EXPECT_EQ(c.availability, "unknown");
    EXPECT_EQ(c.model, "iPad");
    EXPECT_TRUE(c.devices.empty());
    EXPECT_EQ(c.pairing, std::nullopt);

    r.state = ConnectionState::connected("Ann's iPad");
    r.connectedDevice = ConnectedDevice{.connectionSpeedBps = 5'000'000'000,
                                        .ipadSize = {1194, 834},
                                        .modelIdentifier = "iPad13,4",
                                        .osVersion = "18.2",
                                        .batteryLevel = 0.875f,
                                        .isCharging = true};
    r.activeTransportKind = TransportKind::usb;
    // The largest 64-bit value checks that the generation is carried as text with all 20 digits,
    // which a double could not hold exactly.
    r.usbGeneration = std::numeric_limits<std::uint64_t>::max();
    r.activeWirelessSessionGeneration = 3;
    r.connectionIssue = ConnectionIssue{TransportKind::usb, "Handshake failed"};
    r.bluetoothAvailability = BluetoothAvailability::reconnectPaused;
    r.usbAttachments = {{platform::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").value(), "Ann's iPad",
                         std::nullopt, USBPhysicalAttachment::State::connecting}};
    c = bridge->makeSnapshot().connection;
    EXPECT_TRUE(c.connected);
    EXPECT_EQ(c.model, "iPad Pro M1");
    EXPECT_EQ(c.transport, "usb");
    EXPECT_EQ(c.speed, "USB 3.0");
    EXPECT_EQ(c.battery, 88);  // 87.5 rounds away from zero
    EXPECT_TRUE(c.charging);
    EXPECT_EQ(c.generation, "18446744073709551615");
    EXPECT_EQ(c.issue, std::nullopt);  // no issue while connected
    EXPECT_EQ(c.availability, "reconnectPaused");
    EXPECT_EQ(c.usbAttached,
              (DesktopUSBDevice{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "Ann's iPad", "connecting"}));
    EXPECT_FALSE(c.canForget);

    // The device, issue and USB generation from the connected phase stay set, so the checks below
    // show which of them the new state uses.
    r.state = ConnectionState::handshaking();
    r.activeTransportKind = TransportKind::wifi;
    r.activeWirelessTrustKey = BluetoothTrustKey{BluetoothEndpoint::lab, Bytes(16, 1)};
    // Outside 0 to 1, so the battery is left out rather than clamped to 100.
    r.connectedDevice->batteryLevel = 1.5f;
    r.pendingDeviceName = "iPad Air (5th generation)";
    c = bridge->makeSnapshot().connection;
    EXPECT_TRUE(c.connecting);
    // With Wi-Fi active the wireless generation is used instead of the USB one.
    EXPECT_EQ(c.generation, "3");
    EXPECT_EQ(c.battery, std::nullopt);
    EXPECT_TRUE(c.canForget);
    EXPECT_TRUE(c.lab);
    // During the handshake the pending name decides the model, even though the stored device still
    // has the iPad Pro identifier.
    EXPECT_EQ(c.model, "iPad Air 5");
    EXPECT_EQ(c.issue, "handshake");

    r.connectionIssue.reset();
    r.wifiAccessIssue = "localNetwork";
    EXPECT_EQ(bridge->makeSnapshot().connection.issue, "localNetwork");
    // The access issue is still set, but deferring to USB hides it and reports blocked instead.
    r.bluetoothDeferredForUSB = true;
    c = bridge->makeSnapshot().connection;
    EXPECT_EQ(c.issue, std::nullopt);
    EXPECT_TRUE(c.blocked);
}

TEST_F(DesktopUIBridgeTest, InvalidUTF8FromAnIPadStillEncodesAndLaterPushesFollow) {
    // The name ends in the first two bytes of a four-byte UTF-8 sequence. The text must hold a
    // single replacement character, EF BF BD, in their place.
    coordinator->value.usbAttachments = {{platform::UUID(), std::string("iPad \xF0\x9F"), std::nullopt,
                                          USBPhysicalAttachment::State::waitingForApp}};
    const auto text = bridge->makeSnapshotText();
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("\"name\":\"iPad \xEF\xBF\xBD\""), std::string::npos);

    coordinator->value.usbAttachments.front().name = "iPad";
    const auto next = bridge->makeSnapshotText();
    ASSERT_TRUE(next.has_value());
    EXPECT_NE(*next, *text);
}

TEST_F(DesktopUIBridgeTest, NonFiniteValueDropsOnlyThatSnapshot) {
    // JSON has no NaN, so encoding gives no text at all. Restoring a finite value must bring the
    // text back from the same bridge.
    coordinator->value.fingerRelativePointerSpeed = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(bridge->makeSnapshotText(), std::nullopt);
    coordinator->value.fingerRelativePointerSpeed = 1.0;
    EXPECT_TRUE(bridge->makeSnapshotText().has_value());
}

}  // namespace
}  // namespace quillcast
