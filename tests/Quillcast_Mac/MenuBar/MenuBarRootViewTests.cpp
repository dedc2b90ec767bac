/*
 * Runs the menu-bar menu against a fake coordinator whose reading the tests set by hand. Most
 * tests build a view, turn its body into text or run an item by index, and then look at the calls
 * the coordinator logged, the commands recorded by the fixture and the count of update checks. The
 * status item tests go further and follow changes into the native menu, where a rebuild waits
 * until the manual executor is run. The last test covers the label's start sequence and its stored
 * first-run flag.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/MenuBar/MenuBarIcon.hpp"
#include "Quillcast_Mac/MenuBar/MenuBarRootView.hpp"
#include "Quillcast_Mac/MenuBar/MenuBarStatusItem.hpp"
#include "Quillcast_Mac/MenuBar/QuillcastMenuBarLabel.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"

namespace quillcast {
namespace {

using Reading = MenuBarCoordinator::Reading;
using Attachment = USBPhysicalAttachment;

// The coordinator as the menu sees it: a reading that tests set, and every call the menu makes.
class FakeMenuBarCoordinator final : public MenuBarCoordinator, public platform::ObservableObject {
  public:
    // Tests may assign this directly, which sends no notice; change() is the way to edit it and
    // notify.
    Reading value;
    // One text entry per call, in call order, so a test can compare the whole sequence at once.
    std::vector<std::string> calls;

    // Announces the change, then stores it, as a published property does.
    void change(const std::function<void(Reading&)>& edit) {
        // A subscriber that read the value during this notice would still get the old one, so a
        // rebuild has to happen later to show the new state.
        sendObjectWillChange();
        edit(value);
    }

    // The fake is its own observable, so a notice sent by change() reaches whoever subscribed
    // through this method.
    platform::ObservableObject& observable() override { return *this; }
    Reading reading() override { return value; }
    // Logs the call and also stores the mode with a notice, so a menu built afterwards shows the
    // new choice.
    void setPencilMappingMode(PencilMappingMode mode) override {
        calls.push_back("mode " + std::string(rawValue(mode)));
        change([&](Reading& r) { r.pencilMappingMode = mode; });
    }
    void setSettingsTab(SettingsTab tab) override { calls.push_back("tab " + std::string(rawValue(tab))); }
    // Logs the generation and leaves the reading alone, so the menu goes on showing a connection
    // after this call.
    void disconnectActiveDevice(std::uint64_t generation) override {
        calls.push_back("disconnect " + std::to_string(generation));
    }
    void connectDevice(const std::optional<BluetoothTrustKey>& trust,
                       const BluetoothDiscoveryKey& discovery) override {
        // The log keeps the first byte of the peer ID, or "none" without a trust key. For
        // pairedDevice(), whose key is sixteen bytes of 7, the entry begins with "connect 7".
        calls.push_back(std::string("connect ") + (trust ? std::to_string(trust->peerID.at(0)) : "none") +
                        " " + discovery.peripheralID.uuidString());
    }
    void openAccessibilitySettings() override {
        calls.push_back("request access");
        // Storing the request lets a second press of the same button take its next branch.
        change([](Reading& r) { r.didRequestAccessibility = true; });
    }
    void openSettingsPane(std::string_view url) override { calls.push_back("open " + std::string(url)); }
    void relaunch() override { calls.push_back("relaunch"); }
};

// Counts the manual checks; the other two methods do nothing.
class FakeUpdateService final : public UpdateServicing {
  public:
    void start(std::optional<bool>) override {}
    void checkForUpdates() override { ++checks; }
    void setAutomaticallyChecks(bool) override {}
    int checks = 0;
};

// The first identifies the paired device in these tests, and the second stands for some other
// device.
const platform::UUID peripheralA = *platform::UUID::parse("00000000-0000-0000-0000-0000000000AA");
const platform::UUID peripheralB = *platform::UUID::parse("00000000-0000-0000-0000-0000000000BB");

// Both keys carry the same endpoint. Calls with the same endpoint give equal keys, so tests can
// call this again to fill pendingConnectionKey or an available device.
BluetoothTrustedDeviceSummary pairedDevice(BluetoothEndpoint endpoint = BluetoothEndpoint::production) {
    return {BluetoothTrustKey{endpoint, Bytes(16, 7)}, BluetoothDiscoveryKey{endpoint, peripheralA},
            "Studio iPad", -50, false};
}

Attachment attachment(Attachment::State state) {
    // The identifier is random on each call, so two attachments in one reading are distinct.
    return {platform::UUID::random(), "iPad", std::nullopt, state};
}

// Granted, disconnected, nothing on the cable and no device known: the plainest menu.
Reading idle() {
    Reading r;
    r.state = ConnectionState::discovering();
    // Without this grant, and with the permission error as state, the primary button turns into
    // the accessibility button.
    r.cursorControlGranted = true;
    r.accessibilitySettingsButtonTitle = "Open Accessibility Settings\u2026";
    // Disconnect over USB depends on this flag; one of the table cases clears it and gets the
    // connect button.
    r.usbTransportIsUSBTransport = true;
    return r;
}

// Builds a connection with the one generation that fits its transport: 3 for USB, 9 for a wireless
// kind. With no kind neither is set, and the menu then offers no Disconnect.
Reading connectedOver(std::optional<TransportKind> kind) {
    Reading r = idle();
    // This name differs from the one the menu should show, which comes from the model identifier
    // below: "iPad13,4" appears as "iPad Pro M1".
    r.state = ConnectionState::connected("Someone's iPad");
    ConnectedDevice device;
    device.modelIdentifier = "iPad13,4";
    r.connectedDevice = device;
    r.activeTransportKind = kind;
    if (kind == TransportKind::usb) r.usbGeneration = 3;
    // An empty optional compares unequal to usb, so the test for a value has to come first or a
    // reading without a transport would get a wireless generation.
    if (kind && kind != TransportKind::usb) r.activeWirelessSessionGeneration = 9;
    return r;
}

// The newline at the end of the text adds no empty last line, so the menu's text gives exactly one
// entry per item.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Members are built in declaration order and destroyed in reverse, so the executor outlives the
// objects declared after it, and the service is ready before the checker that hands it out.
struct MenuBarFixture : ::testing::Test {
    platform::ManualExecutor executor;
    std::shared_ptr<FakeMenuBarCoordinator> coordinator = std::make_shared<FakeMenuBarCoordinator>();
    std::shared_ptr<FakeUpdateService> service = std::make_shared<FakeUpdateService>();
    // The factory returns the fixture's own fake, so checks that go through the checker show up in
    // service->checks.
    std::shared_ptr<UpdateChecker> updates = std::make_shared<UpdateChecker>(
        std::make_shared<platform::UserDefaults>(), [this] { return service; });
    std::vector<std::string> commands;

    MenuBarFixture() {
        updates->prepareForInstallation = [] { return true; };
        // Starts as allowed, so the update item is enabled unless a test turns it off.
        updates->canCheckForUpdates = true;
        coordinator->value = idle();
    }
    // The callbacks append to the fixture's commands and hold a plain pointer to the fixture, so
    // they must not run after it is gone.
    MenuBarCommands recorder() {
        return {[this] { commands.push_back("settings"); }, [this] { commands.push_back("about"); },
                [this] { commands.push_back("quit"); }};
    }
    // Each call makes a new view on the current coordinator. A menu already built keeps its items,
    // so a test calls this again to see a change.
    MenuBarRootView view(ColorScheme scheme = ColorScheme::light) {
        return MenuBarRootView(coordinator, updates, recorder(), scheme);
    }
    // The button with this title in a freshly built menu, run.
    void click(const MenuBarMenu& menu, std::size_t index) {
        // The index counts separators too: 0 is the status line, 2 the primary button, 4 the mode
        // picker, 6 Settings, 7 the update check, 8 About and 10 Quit. A failed assertion leaves
        // this helper but not the test that called it.
        ASSERT_LT(index, menu.items.size());
        ASSERT_TRUE(menu.items[index].action);
        menu.items[index].action();
    }
};

// Pins the full text form: eleven lines, with a colour tag around styled runs, braces around a
// symbol's name and dashes for a separator. Other tests rely on these line positions.
TEST_F(MenuBarFixture, TheWholeMenuTopToBottom) {
    coordinator->value = connectedOver(TransportKind::wifi);
    EXPECT_EQ(view().body().render(),
              "<green>\u25CF</>  iPad Pro M1 \u00B7 Connected<grey 0.48> \u00B7 {wifi}</>\n"
              "---\n"
              "[Disconnect]\n"
              "---\n"
              "Pencil Mode: (x) Absolute ( ) Relative\n"
              "---\n"
              "[Settings]\n"
              "[Check for Updates\u2026]\n"
              "[About]\n"
              "---\n"
              "[Quit]\n");
}

TEST_F(MenuBarFixture, StatusLinesAndPrimaryTitles) {
    // Each reading is a function, so it is built when its case runs and the cases share no state.
    struct Case {
        const char* name;
        std::function<Reading()> reading;
        ColorScheme scheme;
        std::string status;
        std::string primary;
    };
    // Takes the reading by value, edits that copy and returns it, so a case states just how it
    // differs from its base. The table's lambdas capture this helper and the message by reference;
    // both live until the loop ends.
    auto with = [](Reading r, const std::function<void(Reading&)>& edit) {
        edit(r);
        return r;
    };
    // The error's text decides here: this exact message gives "Permission required", while a
    // different error leaves the status to the cable.
    const std::string permission(AppCoordinator::permissionRequiredMessage);
    const std::vector<Case> cases{
        {"connected over USB, dark", [] { return connectedOver(TransportKind::usb); }, ColorScheme::dark,
         "<green>\u25CF</>  iPad Pro M1 \u00B7 Connected<grey 0.63> \u00B7 {cable.connector.horizontal}</>",
         "[Disconnect]"},
        {"connected over Bluetooth", [] { return connectedOver(TransportKind::bluetooth); },
         ColorScheme::light,
         "<green>\u25CF</>  iPad Pro M1 \u00B7 Connected<grey 0.48> \u00B7 {menuBarBluetoothIcon}</>",
         "[Disconnect]"},
        {"connected with no transport kind", [] { return connectedOver(std::nullopt); }, ColorScheme::light,
         "<green>\u25CF</>  iPad Pro M1 \u00B7 Connected", "[Connect iPad\u2026]"},
        {"connected without a device record: the state's name is not used",
         [&] {
             // The wireless generation 9 is still set, so Disconnect stays even though the
             // device's name falls back to "iPad".
             return with(connectedOver(TransportKind::wifi), [](Reading& r) { r.connectedDevice.reset(); });
         },
         ColorScheme::light, "<green>\u25CF</>  iPad \u00B7 Connected<grey 0.48> \u00B7 {wifi}</>",
         "[Disconnect]"},
        {"permission missing",
         [&] {
             return with(idle(), [&](Reading& r) {
                 r.state = ConnectionState::error(permission);
                 r.cursorControlGranted = false;
             });
         },
         ColorScheme::light, "<secondary>\u25CB</>  Permission required",
         "[Open Accessibility Settings\u2026]"},
        {"permission missing, restart needed",
         [&] {
             return with(idle(), [&](Reading& r) {
                 r.state = ConnectionState::error(permission);
                 r.cursorControlGranted = false;
                 // This changes the button alone; the status line is the same as in the case
                 // before.
                 r.accessibilityNeedsRestart = true;
             });
         },
         ColorScheme::light, "<secondary>\u25CB</>  Permission required", "[Restart Quillcast to apply]"},
        {"a pairing prompt wins over the cable",
         [&] {
             return with(idle(), [](Reading& r) {
                 // The cable in this reading would give a connecting line by itself, so the result
                 // proves that the prompt is looked at first.
                 r.hasBluetoothPairingPrompt = true;
                 r.usbAttachments = {attachment(Attachment::State::connecting)};
             });
         },
         ColorScheme::light, "<secondary>\u25CB</>  Pair iPad", "[Connect iPad\u2026]"},
        {"another error falls through to the cable",
         [&] {
             return with(idle(), [](Reading& r) {
                 r.state = ConnectionState::error("Handshake failed");
                 r.usbAttachments = {attachment(Attachment::State::waitingForApp)};
             });
         },
         ColorScheme::light, "<secondary>\u25CB</>  USB-C connected \u00B7 Open Quillcast on iPad",
         "[Connect iPad\u2026]"},
        {"of two attachments only the first decides",
         [&] {
             return with(idle(), [](Reading& r) {
                 // The first attachment gives the paused text. Had the second been used, the line
                 // would say that it is connecting.
                 r.usbAttachments = {attachment(Attachment::State::disconnected),
                                     attachment(Attachment::State::connecting)};
             });
         },
         ColorScheme::light, "<secondary>\u25CB</>  USB-C plugged in \u00B7 Connection paused",
         "[Connect iPad\u2026]"},
        {"connecting over the cable",
         [&] {
             return with(idle(),
                         [](Reading& r) { r.usbAttachments = {attachment(Attachment::State::connecting)}; });
         },
         ColorScheme::light, "<secondary>\u25CB</>  Connecting over USB-C\u2026", "[Connect iPad\u2026]"},
        {"nothing at all", [] { return idle(); }, ColorScheme::light, "<secondary>\u25CB</>  Not connected",
         "[Connect iPad\u2026]"},
        {"USB carries input but the transport is not the USB transport",
         [&] {
             return with(connectedOver(TransportKind::usb), [](Reading& r) {
                 // Generations 3 and 4 are both present, yet neither yields a Disconnect. The
                 // status line still shows the cable, because it follows activeTransportKind.
                 r.usbTransportIsUSBTransport = false;
                 r.activeWirelessSessionGeneration = 4;
             });
         },
         ColorScheme::light,
         "<green>\u25CF</>  iPad Pro M1 \u00B7 Connected<grey 0.48> \u00B7 {cable.connector.horizontal}</>",
         "[Connect iPad\u2026]"},
        {"the last paired iPad is pending",
         [&] {
             return with(idle(), [](Reading& r) {
                 r.lastAuthenticatedPairedDevice = pairedDevice();
                 // The pending key equals the paired device's key, which is enough to name the
                 // device on the button although no available device is listed.
                 r.pendingConnectionKey = pairedDevice().discoveryKey;
             });
         },
         ColorScheme::light, "<secondary>\u25CB</>  Not connected", "[Connect Studio iPad]"},
        {"the last paired lab iPad is in range",
         [&] {
             return with(idle(), [](Reading& r) {
                 r.lastAuthenticatedPairedDevice = pairedDevice(BluetoothEndpoint::lab);
                 // The match is made by discovery key. The listed name "x" does not appear, as the
                 // button takes the paired device's name and adds the lab suffix.
                 r.availableDevices = {BluetoothDeviceSummary{
                     pairedDevice(BluetoothEndpoint::lab).discoveryKey, "x", 0, {}, std::nullopt}};
             });
         },
         ColorScheme::light, "<secondary>\u25CB</>  Not connected",
         "[Connect Studio iPad \u00B7 Quillcast Lab]"},
        {"in range under the other endpoint is not in range",
         [&] {
             return with(idle(), [](Reading& r) {
                 r.lastAuthenticatedPairedDevice = pairedDevice();
                 // The peripheral is the same as the paired one but the endpoint differs, so the
                 // keys differ and the button stays general.
                 r.availableDevices = {BluetoothDeviceSummary{
                     BluetoothDiscoveryKey{BluetoothEndpoint::lab, peripheralA}, "x", 0, {}, std::nullopt}};
             });
         },
         ColorScheme::light, "<secondary>\u25CB</>  Not connected", "[Connect iPad\u2026]"},
        {"a manual attempt runs",
         [&] {
             return with(idle(), [](Reading& r) {
                 r.lastAuthenticatedPairedDevice = pairedDevice();
                 r.pendingConnectionKey = pairedDevice().discoveryKey;
                 // The pending key alone would name the device, as in the earlier case; an attempt
                 // to another peripheral takes that away.
                 r.manualAttemptDiscoveryKey =
                     BluetoothDiscoveryKey{BluetoothEndpoint::production, peripheralB};
             });
         },
         ColorScheme::light, "<secondary>\u25CB</>  Not connected", "[Connect iPad\u2026]"},
        {"Bluetooth is deferred for USB",
         [&] {
             return with(idle(), [](Reading& r) {
                 r.lastAuthenticatedPairedDevice = pairedDevice();
                 r.pendingConnectionKey = pairedDevice().discoveryKey;
                 // Again the pending key is set, so the general title comes from this flag.
                 r.bluetoothDeferredForUSB = true;
             });
         },
         ColorScheme::light, "<secondary>\u25CB</>  Not connected", "[Connect iPad\u2026]"},
        {"a name is filled in as data, never as a format",
         [&] {
             return with(idle(), [](Reading& r) {
                 r.lastAuthenticatedPairedDevice = pairedDevice();
                 // If the name were used as a format, these marks would be replaced or read
                 // missing arguments; they have to come out unchanged.
                 r.lastAuthenticatedPairedDevice->name = "%@ %s %n";
                 r.pendingConnectionKey = pairedDevice().discoveryKey;
             });
         },
         ColorScheme::light, "<secondary>\u25CB</>  Not connected", "[Connect %@ %s %n]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        coordinator->value = c.reading();
        const auto rendered = lines(view(c.scheme).body().render());
        // Fatal, since the next lines read entries 0 and 2. The fixed count also shows that no
        // case adds or drops an item.
        ASSERT_EQ(rendered.size(), 11u);
        EXPECT_EQ(rendered[0], c.status);
        EXPECT_EQ(rendered[2], c.primary);
    }
}

TEST_F(MenuBarFixture, TheBluetoothSymbolIsTheMarkImageAndPlainTextNamesTheTransport) {
    coordinator->value = connectedOver(TransportKind::bluetooth);
    const MenuBarMenu menu = view().body();
    // The transport symbol is the last run of the status line. Plain text cannot show an image, so
    // there the transport's name takes its place.
    EXPECT_EQ(menu.items[0].runs.back().image, menuBarBluetoothIcon());
    EXPECT_EQ(MenuBarMenu::plainText(menu.items[0].runs),
              "\u25CF  iPad Pro M1 \u00B7 Connected \u00B7 Bluetooth");
}

TEST_F(MenuBarFixture, AccessibilityButtonRequestsOnceThenOpensThePaneThenRelaunches) {
    coordinator->value.state = ConnectionState::error(std::string(AppCoordinator::permissionRequiredMessage));
    coordinator->value.cursorControlGranted = false;
    // The action is built once and run three times. It gives three different calls, so it must
    // look at the coordinator's current reading on each run and not at the one it was built from.
    const auto action = view().primaryAction(coordinator->reading());
    action();
    action();
    // Set after the request was made, so this also shows that a needed restart takes precedence
    // over opening the pane.
    coordinator->value.accessibilityNeedsRestart = true;
    action();
    EXPECT_EQ(
        coordinator->calls,
        (std::vector<std::string>{"request access",
                                  "open " + std::string(MenuBarRootView::accessibilityPaneURL), "relaunch"}));
}

TEST_F(MenuBarFixture, DisconnectCarriesTheGenerationOfTheMenuItWasBuiltFrom) {
    coordinator->value = connectedOver(TransportKind::bluetooth);
    const MenuBarMenu old = view().body();
    // Built while the generation is 9. The later change to 10 must not reach this menu's button,
    // so that the coordinator can tell a click meant for the earlier session.
    coordinator->value.activeWirelessSessionGeneration = 10;  // a newer session
    click(old, 2);
    click(view().body(), 2);
    // Over USB the button sends usbGeneration, which is 3 in this reading.
    coordinator->value = connectedOver(TransportKind::usb);
    click(view().body(), 2);
    EXPECT_EQ(coordinator->calls,
              (std::vector<std::string>{"disconnect 9", "disconnect 10", "disconnect 3"}));
}

TEST_F(MenuBarFixture, ConnectPassesTheCandidatesKeysAndTheFallbackOpensTheStatusPane) {
    coordinator->value.lastAuthenticatedPairedDevice = pairedDevice();
    coordinator->value.pendingConnectionKey = pairedDevice().discoveryKey;
    click(view().body(), 2);
    // Without a pending key, and with no available device, the paired iPad is no longer a
    // candidate. The button then selects the connection tab and runs the settings command instead
    // of connecting.
    coordinator->value.pendingConnectionKey.reset();
    click(view().body(), 2);
    EXPECT_EQ(coordinator->calls,
              (std::vector<std::string>{"connect 7 " + peripheralA.uuidString(), "tab connection"}));
    EXPECT_EQ(commands, std::vector<std::string>{"settings"});
}

TEST_F(MenuBarFixture, CheckForUpdatesIsDisabledWhileChecksAreNotAllowedAndOtherwiseOpensGeneralAndChecks) {
    updates->canCheckForUpdates = false;
    EXPECT_EQ(lines(view().body().render())[7], "[Check for Updates\u2026] (disabled)");
    // The disabled item refuses the action in the native menu as well and reports false, so no
    // check is started.
    EXPECT_FALSE(view().body().nativeMenu()->performActionForItemAt(7));
    EXPECT_EQ(service->checks, 0);

    updates->canCheckForUpdates = true;
    const MenuBarMenu menu = view().body();
    EXPECT_EQ(lines(menu.render())[7], "[Check for Updates\u2026]");
    click(menu, 7);
    // Three effects come from one click: the general tab is chosen, the settings command runs and
    // the service is asked once.
    EXPECT_EQ(coordinator->calls, std::vector<std::string>{"tab general"});
    EXPECT_EQ(commands, std::vector<std::string>{"settings"});
    EXPECT_EQ(service->checks, 1);
}

TEST_F(MenuBarFixture, ThePickerWritesTheModeAndTheOtherButtonsReachTheDelegate) {
    const MenuBarMenu menu = view().body();
    // Index 1 is Relative and index 0 is Absolute, in the order the picker shows them.
    menu.items[4].select(1);
    EXPECT_EQ(coordinator->value.pencilMappingMode, PencilMappingMode::relative);
    EXPECT_EQ(lines(view().body().render())[4], "Pencil Mode: ( ) Absolute (x) Relative");
    for (std::size_t index : {6u, 8u, 10u}) click(menu, index);
    EXPECT_EQ(commands, (std::vector<std::string>{"settings", "about", "quit"}));
}

TEST_F(MenuBarFixture, ActionsDoNothingOnceTheCoordinatorIsGone) {
    // Starts from a connected reading so that item 2 is a Disconnect button with a generation of
    // its own.
    coordinator->value = connectedOver(TransportKind::wifi);
    const MenuBarMenu menu = view().body();
    const std::weak_ptr<FakeMenuBarCoordinator> weak = coordinator;
    // The fixture held the last strong reference, so the object goes here unless the menu kept it
    // alive.
    coordinator.reset();
    ASSERT_TRUE(weak.expired()) << "the menu holds the coordinator weakly";
    click(menu, 2);  // nothing to reach: no crash, no call
    menu.items[4].select(1);
    click(menu, 7);
    EXPECT_TRUE(commands.empty()) << "a check needs the coordinator to pick the pane first";
    EXPECT_EQ(service->checks, 0);
    // A view made from an expired pointer has no items at all, not even Quit.
    EXPECT_TRUE(MenuBarRootView(weak, updates, recorder(), ColorScheme::light).body().items.empty());
}

// The status item: the native menu matches the model and follows the coordinator's changes.
TEST_F(MenuBarFixture, TheStatusItemShowsTheIconAndRebuildsOncePerTurnAfterChanges) {
    auto item = std::make_shared<platform::RecordedStatusItem>();
    auto status = MenuBarStatusItem::make(item, coordinator, updates, recorder(), ColorScheme::light);
    EXPECT_EQ(item->image(), menuBarIcon());
    EXPECT_EQ(item->accessibilityTitle(), "Quillcast");
    // Creating the status item installs a menu at once, without a turn of the executor; the later
    // counts start from this 1.
    ASSERT_EQ(item->menuChanges(), 1);

    // Names the menu as first built. After a rebuild the test goes through item->menu() again to
    // reach the current one.
    const auto& native = *item->menu();
    ASSERT_EQ(native.items().size(), 11u);
    // An empty title marks a separator. The status line is an ordinary item that is disabled, and
    // the enabled flag is not compared for separators.
    const std::vector<std::pair<std::string, bool>> expected{
        {"\u25CB  Not connected", false},
        {"", false},
        {"Connect iPad\u2026", true},
        {"", false},
        {"Pencil Mode", true},
        {"", false},
        {"Settings", true},
        {"Check for Updates\u2026", true},
        {"About", true},
        {"", false},
        {"Quit", true},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& it = *native.items()[i];
        EXPECT_EQ(it.title, expected[i].first) << i;
        EXPECT_EQ(it.isSeparator, expected[i].first.empty()) << i;
        if (!it.isSeparator) {
            EXPECT_EQ(it.isEnabled, expected[i].second) << i;
        }
    }
    // The picker becomes a submenu in the native form, with a check mark on the current mode.
    const auto& modes = native.items()[4]->submenu;
    ASSERT_TRUE(modes);
    ASSERT_EQ(modes->items().size(), 2u);
    EXPECT_TRUE(modes->items()[0]->isChecked);
    EXPECT_FALSE(modes->items()[1]->isChecked);

    // Three notices in one turn: one rebuild, made after the values are stored.
    coordinator->change([](Reading& r) { r.state = ConnectionState::connected("x"); });
    coordinator->change([](Reading& r) { r.connectedDevice = ConnectedDevice{}; });
    // This third notice comes from the update checker and not from the coordinator, so both
    // sources have to share one pending rebuild.
    updates->canCheckForUpdates = false;
    // Still the first menu: notices just schedule work, and nothing runs until the executor is
    // told to.
    EXPECT_EQ(item->menuChanges(), 1);
    executor.runUntilIdle();
    EXPECT_EQ(item->menuChanges(), 2);
    // The device record has no model identifier, so the name is "iPad"; the state's "x" is not
    // used. With no transport kind the line ends after "Connected".
    EXPECT_EQ(item->menu()->items()[0]->title, "\u25CF  iPad \u00B7 Connected");
    EXPECT_FALSE(item->menu()->items()[7]->isEnabled);

    // Choosing "Relative" in the native menu writes the mode; the next turn shows it checked.
    EXPECT_TRUE(item->menu()->items()[4]->submenu->performActionForItemAt(1));
    executor.runUntilIdle();
    EXPECT_TRUE(item->menu()->items()[4]->submenu->items()[1]->isChecked);
    // One build at creation, one for the three combined notices and one for the mode change.
    EXPECT_EQ(status->rebuildCount(), 3);
}

TEST_F(MenuBarFixture, AMenuActionMayReleaseTheStatusItemAndItsOwner) {
    auto item = std::make_shared<platform::RecordedStatusItem>();
    std::shared_ptr<MenuBarStatusItem> status;
    // Hides the fixture's member of the same name inside this test. It starts as the recorder's
    // commands, and just quit is replaced.
    MenuBarCommands commands = recorder();
    // Quit tears the menu-bar item down while its own menu item runs.
    commands.quit = [&] {
        status.reset();
        item.reset();
        coordinator.reset();
    };
    // The quit callback refers to this local variable, so it finds the finished status item when
    // it runs later.
    status = MenuBarStatusItem::make(item, coordinator, updates, commands, ColorScheme::light);
    // Only the status item holds its menu, so the menu goes too while its item runs.
    platform::NSMenu* menu = item->menu().get();
    const std::weak_ptr<MenuBarStatusItem> weak = status;
    const std::weak_ptr<platform::NSMenu> weakMenu = item->menu();
    // The call must still return true although the menu it was made on is released before it ends.
    EXPECT_TRUE(menu->performActionForItemAt(10));
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(weakMenu.expired());
    // Zero tasks run, so the teardown left nothing queued.
    EXPECT_EQ(executor.runUntilIdle(), 0u);

    // A rebuild scheduled before the owner went does nothing.
    coordinator = std::make_shared<FakeMenuBarCoordinator>();
    item = std::make_shared<platform::RecordedStatusItem>();
    status = MenuBarStatusItem::make(item, coordinator, updates, recorder(), ColorScheme::light);
    // The edit changes nothing but still sends the notice, which is enough to schedule a rebuild.
    coordinator->change([](Reading&) {});
    status.reset();
    executor.runUntilIdle();
    // The count stays at the one menu set on creation, so the queued rebuild did not touch the
    // item.
    EXPECT_EQ(item->menuChanges(), 1);
}

TEST(MenuBarLabel, OnReadyRunsFirstOnEveryStartAndTheSetupOpensOnlyOnTheFirstRunWhileTheTestIsOpen) {
    struct Case {
        const char* name;
        bool flagBefore;
        bool shouldPresent;
        std::vector<std::string> expected;  // after the main queue ran
    };
    // The second case stores the flag although no setup opens. As the third case shows, a stored
    // flag keeps the setup closed even when shouldPresent is true, so the first start uses up the
    // one chance.
    const std::vector<Case> cases{
        {"first run, pencil test open", false, true, {"ready", "flag set", "setup"}},
        {"first run, pencil test done", false, false, {"ready", "flag set"}},
        {"later run, pencil test open", true, true, {"ready"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The executor and the defaults are new for each case, so neither a stored flag nor queued
        // work carries over.
        platform::ManualExecutor executor;
        auto defaults = std::make_shared<platform::UserDefaults>();
        if (c.flagBefore)
            defaults->set(std::string(QuillcastMenuBarLabel::initialSetupPresentedKey),
                          platform::PropertyList(true));
        std::vector<std::string> seen;
        QuillcastMenuBarLabel label{
            defaults, c.shouldPresent,
            [&] {
                seen.push_back("ready");
                // Read inside the callback, at the moment it runs: had the label stored the flag
                // first, the first-run cases would find true here.
                EXPECT_EQ(defaults->boolean(QuillcastMenuBarLabel::initialSetupPresentedKey).value_or(false),
                          c.flagBefore)
                    << "onReady comes before the check";
            },
            [&] { seen.push_back("setup"); }};
        label.appear();
        // Noted after appear() returns and before the executor runs. The expected order therefore
        // requires the flag to be stored during appear(), with the setup opening in a later turn.
        if (!c.flagBefore && defaults->boolean(QuillcastMenuBarLabel::initialSetupPresentedKey) == true)
            seen.push_back("flag set");
        executor.runUntilIdle();
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(label.image(), menuBarIcon());
        EXPECT_EQ(QuillcastMenuBarLabel::accessibilityLabel, "Quillcast");
    }
}

}  // namespace
}  // namespace quillcast
