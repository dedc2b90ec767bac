/*
 * Builds the menu from one reading of the coordinator's state and turns clicks back into calls on
 * the coordinator. choose() picks the main button's meaning, and both its title and its action
 * follow from that, so the two agree while they are given the same reading. The view's own actions
 * look the coordinator up through a weak reference when they run, so an open menu does not keep it
 * alive, and they do nothing once it is gone. The disconnect generation and the device to connect
 * are fixed when the menu is built, whereas the accessibility action reads the state afresh.
 */
#include "Quillcast_Mac/MenuBar/MenuBarRootView.hpp"

#include <algorithm>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Bluetooth/MacDisplayName.hpp"
#include "Quillcast_Mac/MenuBar/MenuBarIcon.hpp"
#include "shared/IPadModelDB.hpp"

namespace quillcast {

namespace {

MenuBarRun textRun(std::string text, std::optional<MenuBarColor> color = std::nullopt) {
    return {MenuBarRun::Kind::text, std::move(text), nullptr, color, {}};
}

// Puts `argument` where the format has "%@", as data: the argument is never read as a format.
std::string filled(std::string_view format, std::string_view argument) {
    // Only the first placeholder in the format is replaced, and the search is over before the
    // argument goes in, so a name that itself contains "%@" appears as it is.
    const std::size_t at = format.find("%@");
    if (at == std::string_view::npos) return std::string(format);
    std::string out(format.substr(0, at));
    out += argument;
    out += format.substr(at + 2);
    return out;
}

std::string_view attachmentText(USBPhysicalAttachment::State state) {
    switch (state) {
        case USBPhysicalAttachment::State::waitingForApp:
            return "USB-C connected \u00B7 Open Quillcast on iPad";
        case USBPhysicalAttachment::State::connecting:
            return "Connecting over USB-C\u2026";
        case USBPhysicalAttachment::State::disconnected:
            return "USB-C plugged in \u00B7 Connection paused";
    }
    return "";
}

MenuBarItem button(std::string title, std::function<void()> action, bool enabled = true) {
    MenuBarItem item;
    item.kind = MenuBarItem::Kind::button;
    item.title = std::move(title);
    item.action = std::move(action);
    item.enabled = enabled;
    return item;
}

MenuBarItem divider() {
    MenuBarItem item;
    item.kind = MenuBarItem::Kind::divider;
    return item;
}

}  // namespace

MenuBarRootView::MenuBarRootView(std::weak_ptr<MenuBarCoordinator> coordinator,
                                 std::weak_ptr<UpdateChecker> updates, MenuBarCommands delegate,
                                 ColorScheme colorScheme)
    : coordinator_(std::move(coordinator)),
      updates_(std::move(updates)),
      delegate_(std::move(delegate)),
      colorScheme_(colorScheme) {}

std::vector<MenuBarRun> MenuBarRootView::statusLine(const Reading& reading) const {
    std::vector<MenuBarRun> runs;
    if (reading.state.isConnected())
        runs.push_back(textRun(std::string(connectedDot), MenuBarColor::green()));
    else
        runs.push_back(textRun(std::string(disconnectedDot), MenuBarColor::secondary()));
    runs.push_back(textRun("  "));
    for (MenuBarRun& run : statusText(reading)) runs.push_back(std::move(run));
    return runs;
}

// The first match decides: connected, then missing permission, then a pairing prompt, then a USB
// attachment, then the plain fallback. So a pairing prompt hides the text of an attached iPad, and
// a permission error hides both.
std::vector<MenuBarRun> MenuBarRootView::statusText(const Reading& reading) const {
    if (reading.state.isConnected()) {
        // The model's short name, not the name the connected state carries.
        const std::string model = reading.connectedDevice ? reading.connectedDevice->modelIdentifier : "";
        std::vector<MenuBarRun> runs{
            textRun(IPadModelDB::shortName(model) + std::string(separator) + "Connected")};
        // Without a known transport the line ends after "Connected", with no second separator.
        if (!reading.activeTransportKind) return runs;
        const TransportKind kind = *reading.activeTransportKind;
        const MenuBarColor grey =
            MenuBarColor::grey(colorScheme_ == ColorScheme::dark ? darkGrey : lightGrey);
        runs.push_back(textRun(std::string(separator), grey));
        MenuBarRun symbol;
        symbol.color = grey;
        // The native menu shows this in place of the symbol, since its titles are plain text.
        symbol.plain = std::string(displayName(kind));
        switch (kind) {
            case TransportKind::usb:
                symbol.kind = MenuBarRun::Kind::symbol;
                symbol.text = "cable.connector.horizontal";
                break;
            case TransportKind::wifi:
                symbol.kind = MenuBarRun::Kind::symbol;
                symbol.text = "wifi";
                break;
            case TransportKind::bluetooth:
                symbol.kind = MenuBarRun::Kind::image;
                symbol.text = "menuBarBluetoothIcon";
                symbol.image = menuBarBluetoothIcon();
                break;
        }
        runs.push_back(std::move(symbol));
        return runs;
    }
    // Recognised by its exact wording, so any other error message falls through to the cases
    // below.
    if (reading.state.errorMessage() == std::string(AppCoordinator::permissionRequiredMessage))
        return {textRun("Permission required")};
    if (reading.hasBluetoothPairingPrompt) return {textRun("Pair iPad")};
    if (!reading.usbAttachments.empty())
        return {textRun(std::string(attachmentText(reading.usbAttachments.front().state)))};
    return {textRun("Not connected")};
}

// Yields the last authenticated paired device unless something rules it out: a Bluetooth deferral
// in favour of USB, or the key of a manual attempt being set, blocks it outright. Otherwise it
// must have a connection pending or be among the available devices.
std::optional<BluetoothTrustedDeviceSummary> MenuBarRootView::reconnectCandidate(const Reading& reading) {
    if (reading.bluetoothDeferredForUSB) return std::nullopt;
    if (reading.manualAttemptDiscoveryKey) return std::nullopt;
    const auto& device = reading.lastAuthenticatedPairedDevice;
    if (!device) return std::nullopt;
    // Tested before the availability list, so the button keeps naming the device while its
    // connection is pending, even if it has dropped out of that list.
    if (reading.pendingConnectionKey == device->discoveryKey) return device;
    const bool inRange =
        std::any_of(reading.availableDevices.begin(), reading.availableDevices.end(),
                    [&](const BluetoothDeviceSummary& d) { return d.id == device->discoveryKey; });
    if (inRange) return device;
    return std::nullopt;
}

// Missing cursor control outranks everything, even a live connection. For an active USB link the
// wireless generation is not consulted; if the transport flag is false, the choice goes on to
// reconnecting. Only a disconnect carries a meaningful generation: with Wi-Fi active and wireless
// generation 7 the result is a disconnect with 7, while the 0 in the other results is filler.
MenuBarRootView::Choice MenuBarRootView::choose(const Reading& reading) {
    if (!reading.cursorControlGranted) return {Primary::openAccessibility, std::nullopt, 0};
    if (reading.activeTransportKind == TransportKind::usb) {
        if (reading.usbTransportIsUSBTransport)
            return {Primary::disconnect, std::nullopt, reading.usbGeneration};
    } else if (reading.activeWirelessSessionGeneration) {
        return {Primary::disconnect, std::nullopt, *reading.activeWirelessSessionGeneration};
    }
    if (auto candidate = reconnectCandidate(reading)) return {Primary::connect, std::move(candidate), 0};
    return {Primary::showStatusPane, std::nullopt, 0};
}

std::string MenuBarRootView::primaryActionTitle(const Reading& reading) const {
    const Choice choice = choose(reading);
    switch (choice.primary) {
        case Primary::openAccessibility:
            return reading.accessibilityNeedsRestart ? "Restart Quillcast to apply"
                                                     : reading.accessibilitySettingsButtonTitle;
        case Primary::disconnect:
            return "Disconnect";
        case Primary::connect: {
            // choose() fills the candidate whenever it answers connect, which is what lets it be
            // read here unchecked.
            std::string name = choice.candidate->name;
            if (choice.candidate->id.endpoint == BluetoothEndpoint::lab)
                name += std::string(separator) + std::string(displayName(BluetoothEndpoint::lab));
            return filled("Connect %@", name);
        }
        case Primary::showStatusPane:
            break;
    }
    return "Connect iPad\u2026";
}

std::function<void()> MenuBarRootView::primaryAction(const Reading& reading) const {
    const Choice choice = choose(reading);
    // The closures carry a copy of the view, because the menu can outlive the object that built
    // it; a captured this could dangle.
    const MenuBarRootView view = *this;
    switch (choice.primary) {
        case Primary::openAccessibility:
            return [view] { view.openAccessibility(); };
        case Primary::disconnect:
            // The generation is the one seen when the menu was built, so the coordinator gets the
            // number of the session the user saw, not that of one that replaced it while the menu
            // was open.
            return [view, generation = choice.generation] { view.disconnect(generation); };
        case Primary::connect:
            return [view, device = *choice.candidate] { view.connect(device); };
        case Primary::showStatusPane:
            break;
    }
    return [view] { view.showStatusPane(); };
}

void MenuBarRootView::openAccessibility() const {
    const auto coordinator = coordinator_.lock();
    if (!coordinator) return;
    // Reads the state again, since the permission may have changed after the menu was built. A
    // needed restart wins; otherwise the first request goes through openAccessibilitySettings, and
    // later ones open the pane by its URL.
    const Reading now = coordinator->reading();
    if (now.accessibilityNeedsRestart)
        coordinator->relaunch();
    else if (!now.didRequestAccessibility)
        coordinator->openAccessibilitySettings();
    else
        coordinator->openSettingsPane(accessibilityPaneURL);
}

void MenuBarRootView::disconnect(std::uint64_t generation) const {
    if (const auto coordinator = coordinator_.lock()) coordinator->disconnectActiveDevice(generation);
}

void MenuBarRootView::connect(const BluetoothTrustedDeviceSummary& device) const {
    if (const auto coordinator = coordinator_.lock())
        coordinator->connectDevice(device.id, device.discoveryKey);
}

void MenuBarRootView::showStatusPane() const {
    const auto coordinator = coordinator_.lock();
    if (!coordinator) return;
    // The tab is set before the window is asked for, so settings can open on it directly; an empty
    // showSettings still leaves the tab switched.
    coordinator->setSettingsTab(SettingsTab::status);
    if (delegate_.showSettings) delegate_.showSettings();
}

void MenuBarRootView::checkForUpdates() const {
    const auto coordinator = coordinator_.lock();
    if (!coordinator) return;
    coordinator->setSettingsTab(SettingsTab::general);
    if (delegate_.showSettings) delegate_.showSettings();
    // The settings are shown even when the checker is gone; only the check itself is skipped.
    if (const auto updates = updates_.lock()) updates->checkForUpdates();
}

MenuBarMenu MenuBarRootView::body() const {
    MenuBarMenu menu;
    const auto coordinator = coordinator_.lock();
    // With the coordinator gone the menu has no items at all, not even Quit.
    if (!coordinator) return menu;
    const Reading reading = coordinator->reading();
    const MenuBarRootView view = *this;

    MenuBarItem status;
    status.kind = MenuBarItem::Kind::text;
    status.runs = statusLine(reading);
    menu.items.push_back(std::move(status));
    menu.items.push_back(divider());
    menu.items.push_back(button(primaryActionTitle(reading), primaryAction(reading)));
    menu.items.push_back(divider());

    MenuBarItem mode;
    mode.kind = MenuBarItem::Kind::picker;
    mode.title = "Pencil Mode";
    mode.options = {"Absolute", "Relative"};
    // Index 0 is Absolute and 1 is Relative here, in the options above and in select below;
    // reordering the options means changing all three.
    mode.selected = reading.pencilMappingMode == PencilMappingMode::relative ? 1 : 0;
    mode.select = [weak = coordinator_](std::size_t option) {
        if (const auto c = weak.lock())
            c->setPencilMappingMode(option == 1 ? PencilMappingMode::relative : PencilMappingMode::absolute);
    };
    menu.items.push_back(std::move(mode));
    menu.items.push_back(divider());

    menu.items.push_back(button("Settings", delegate_.showSettings));
    // The button's enabled state is a snapshot from build time; a missing checker disables it.
    const auto updates = updates_.lock();
    menu.items.push_back(button(
        "Check for Updates\u2026", [view] { view.checkForUpdates(); }, updates && updates->isCheckEnabled()));
    menu.items.push_back(button("About", delegate_.showAbout));
    menu.items.push_back(divider());
    menu.items.push_back(button("Quit", delegate_.quit));
    return menu;
}

}  // namespace quillcast
