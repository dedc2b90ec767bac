// The page's actions: the envelope, the update gate and the action table, the settings and region
// handlers, and the diagnostics hand-out. Every payload member is read by one of the readers below: a
// number is a finite JSON number (never a Boolean), a Bool a JSON Boolean (never a number), a name a
// string compared case-sensitively. An action whose member does not read changes nothing and answers
// nothing, except where the page waits for an answer.
#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>

#include "Quillcast_Mac/App/DesktopLinks.hpp"
#include "Quillcast_Mac/DesktopUI/DesktopUIBridge.hpp"
#include "Quillcast_Mac/DesktopUI/DesktopWindowController.hpp"
#include "Quillcast_Mac/DesktopUI/RegionEditing.hpp"
#include "platform/AppKit/NSWindow.hpp"
#include "platform/Foundation/Bytes.hpp"
#include "platform/Foundation/FileManager.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "shared/ProductLinks.hpp"

namespace quillcast {

namespace {

using platform::JSON;

// The System Settings panes the page opens by name.
constexpr std::string_view bluetoothPrivacyURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Bluetooth";
constexpr std::string_view localNetworkURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork";
constexpr std::string_view firewallURL =
    "x-apple.systempreferences:com.apple.Network-Settings.extension?Firewall";

// Gives a pointer into `payload` itself, so the result must not outlive it. A payload that is not
// an object and an absent key both give null, which the readers below accept, so lookups can be
// chained without a check between them.
const JSON* member(const JSON& payload, std::string_view key) {
    if (!payload.is_object()) return nullptr;
    const auto found = payload.find(key);
    return found == payload.end() ? nullptr : &*found;
}

// Integers and fractions both come out as double, so a page may write 1 or 1.0.
std::optional<double> asNumber(const JSON* value) {
    if (!value || !value->is_number()) return std::nullopt;  // Booleans are not numbers here
    const double number = value->get<double>();
    // A NaN answers false to both comparisons in `numberWithin` and would pass as in range, so
    // non-finite values are stopped here.
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

std::optional<double> number(const JSON& payload, std::string_view key) {
    return asNumber(member(payload, key));
}

// A number within the closed range; values outside are refused, never clamped.
std::optional<double> numberWithin(const JSON* value, double low, double high) {
    // Both ends belong to the range: with 0.5 to 2.0, the value 2.0 is returned and 2.01 gives
    // nothing.
    const auto number = asNumber(value);
    if (!number || *number < low || *number > high) return std::nullopt;
    return number;
}

// Nothing means "not a Boolean" and differs from a false that was read. Callers must test the
// optional first, or switching a setting off would look like a bad message.
std::optional<bool> asBool(const JSON* value) {
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

// Points at the text stored inside the JSON value rather than a copy, so it is good only while the
// payload lives and is unchanged. An empty string is a valid result; null means there is no
// string.
const std::string* asString(const JSON* value) {
    if (!value || !value->is_string()) return nullptr;
    return value->get_ptr<const std::string*>();
}

const std::string* string(const JSON& payload, std::string_view key) {
    return asString(member(payload, key));
}

// The page's drag-exclusion rectangles: every element an object whose members are all numbers (else
// nothing at all); an element without one of the four members is left out.
std::optional<std::vector<platform::CGRect>> rectangles(const JSON* list) {
    // An empty array gives an empty vector, not nothing: `syncDragExclusions` still passes it on,
    // while nothing makes it stop.
    if (!list || !list->is_array()) return std::nullopt;
    std::vector<platform::CGRect> out;
    for (const JSON& element : *list) {
        if (!element.is_object()) return std::nullopt;
        // Members beyond the four are checked too. One {"x": 1, "label": "a"} refuses the whole
        // list because of the text, whereas {"x": 1, "y": 2} is numeric throughout and is merely
        // skipped below.
        for (const auto& item : element.items())
            if (!asNumber(&item.value())) return std::nullopt;
        const auto x = number(element, "x");
        const auto y = number(element, "y");
        const auto width = number(element, "width");
        const auto height = number(element, "height");
        if (x && y && width && height) out.push_back({*x, *y, *width, *height});
    }
    return out;
}

}  // namespace

// Works in two stages: a few actions are handled at once, the rest pass the update gate and go on
// to `performAction`. The order of the checks decides what still works while an update is being
// prepared.
void DesktopUIBridge::handleScriptMessage(const platform::JSON& body) {
    const std::optional<Envelope> envelope = Envelope::read(body);
    if (!envelope) return;
    const auto keep = shared_from_this();  // a handler or hook may release the bridge's owner
    const std::string& action = envelope->action;
    const JSON& payload = envelope->payload;
    // These three come before the update gate, so a recording can be stopped, and a page that
    // loads during the preparation still receives its state and pane.
    if (action == "stopRecording") return shortcutRecorder_->stop();
    if (action == "ready") return pageReady();
    if (action == "syncDragExclusions") return syncDragExclusions(payload);

    // One member serves several purposes: a request id to echo, a row or pairing id, or the tab
    // name for "pane". A missing or non-string id becomes empty text, and the action's own handler
    // decides what that means.
    const std::string* idMember = string(payload, "id");
    const std::string id = idMember ? *idMember : std::string();
    if (coordinator_->reading().isPreparingForUpdate) {
        // Input is shut down for an update: nothing may start, but the two waiting answers are given.
        if (action == "savePencilShortcuts") {
            sendPencilSaved(false, id);
        } else if (action == "recordShortcut") {
            sendShortcutRecorded(std::nullopt, id);
        }
        // Any other action is dropped without an answer while the update is being prepared. A new
        // action whose page side waits for a reply needs its own branch above.
        return;
    }
    performAction(action, payload, id);
}

// Names are compared exactly, one after the other, and the first match returns. An unknown name
// falls off the end with no effect and no answer.
void DesktopUIBridge::performAction(const std::string& action, const JSON& payload, const std::string& id) {
    DesktopCoordinator& c = *coordinator_;
    if (action == "pencilDialog") return pencilDialog(payload);
    if (action == "pane") return selectPane(id);
    if (action == "set") return handleSetSetting(payload);
    if (action == "crop") return handleCrop(payload);
    if (action == "retry") return c.retryConnection();
    if (action == "rescan") return rescan();
    if (action == "dismissIssue") return c.dismissConnectionIssue();
    if (action == "refreshDiscovery") return refreshDiscovery();
    if (action == "accessibility") return c.openAccessibilitySettings();
    if (action == "monitoring") return requestInputMonitoring();
    if (action == "restart") return c.relaunch();
    if (action == "bluetooth") return c.openBluetoothSettings();
    if (action == "bluetoothPrivacy") return c.openURL(std::string(bluetoothPrivacyURL));
    if (action == "localNetwork") return c.openURL(std::string(localNetworkURL));
    if (action == "firewall") return c.openURL(std::string(firewallURL));
    if (action == "loginItems") return c.openLoginItemsSettings();
    if (action == "check") return c.checkForUpdates();
    if (action == "installUpdate") return c.installUpdate();
    if (action == "reminder") return remindOfUpdate();
    if (action == "website") return c.openURL(ProductLinks::website());
    if (action == "privacy") return c.openURL(ProductLinks::privacyPolicy());
    if (action == "support") return c.openURL(supportMailURL(*strings_).absoluteString());
    if (action == "releases") return c.openURL(releasesPageURL().absoluteString());
    if (action == "copy") return copyDiagnostics();
    if (action == "export") return exportDiagnosticsAnswering();
    if (action == "savePencilShortcuts") {
        // The result is kept rather than sent at once, because the state push has to come between
        // the save and its answer.
        const bool saved = handleSavePencilShortcuts(payload);
        // The page sees the new revision before it hears the answer.
        if (ready_) pushState();
        // Sent for a refused save as well, so the waiting request hears false instead of nothing.
        return sendPencilSaved(saved, id);
    }
    if (action == "recordShortcut") return handleRecordShortcut(id);
    if (action == "runningApps") return handleRunningApps(id);
    if (action == "pickApp") return handlePickApp(id);
    if (action == "pair" || action == "reconnect" || action == "forget" || action == "cancelPending")
        return handleDeviceAction(action, id);
    if (action == "confirm" || action == "cancel") return handlePairingAnswer(action, id);
    if (action == "disconnect" || action == "forgetConnected") return handleConnectedDeviceAction(action, id);
}

// Treats the page as knowing nothing, as after a reload: leftovers of the previous page (a
// recording, the editing flag, the memory of what was sent) are dropped before everything is sent
// again.
void DesktopUIBridge::pageReady() {
    shortcutRecorder_->stop();
    setEditingPencil(false);
    // Set before the hook and the pushes, since state pushes are held back until the page is
    // ready.
    ready_ = true;
    if (onReady) onReady();
    // Without this, a snapshot equal to the last one sent would be skipped and a reloaded page
    // would stay without state. Forgetting the wallpaper's display does the same for the picture.
    lastState_.reset();
    wallpaperDisplay_.reset();
    pushState();
    // Comes after the state push, so the page has its state when it is told which pane to show.
    sendNavigatePane();
}

// Acts only when the web view is alive and is a `DesktopWebView`; with no view, or one of another
// class, the call does nothing.
void DesktopUIBridge::setEditingPencil(bool editing) {
    if (const auto view = std::dynamic_pointer_cast<DesktopWebView>(webView_.lock()))
        view->setEditingPencil(editing);
}

// Width and rectangles are taken together or not at all: if either does not read, the hook is not
// called and the host hears of no change.
void DesktopUIBridge::syncDragExclusions(const JSON& payload) {
    const auto width = number(payload, "width");
    if (!width) return;
    auto rects = rectangles(member(payload, "rects"));
    if (!rects) return;
    if (onDragRegions) onDragRegions(*width, std::move(*rects));
}

void DesktopUIBridge::pencilDialog(const JSON& payload) {
    // A missing or non-Boolean "open" counts as closed, so here an unreadable member still acts:
    // it ends editing and stops a recording.
    const bool open = asBool(member(payload, "open")).value_or(false);
    setEditingPencil(open);
    if (!open) shortcutRecorder_->stop();
}

void DesktopUIBridge::selectPane(const std::string& name) {
    // The page's "mapping" is another name for the pencil tab. Other names go through as written,
    // and one that is no tab is ignored.
    const auto tab = settingsTabFromRaw(name == "mapping" ? std::string_view("pencil") : name);
    if (!tab) return;
    const DesktopCoordinator::Reading reading = coordinator_->reading();
    // Selecting the current tab again leaves a running recording alone; only a real change stops
    // it and writes the tab.
    if (*tab != reading.settingsTab) {
        shortcutRecorder_->stop();
        coordinator_->setSettingsTab(*tab);
    }
    // Stands outside the change check, so choosing the pencil tab again also compares the
    // wallpaper's display with the mapping target.
    if (*tab == SettingsTab::pencil) pushWallpaper(reading.mappingTarget);
}

void DesktopUIBridge::rescan() {
    // The coordinator can refuse the rescan, and then neither Wi-Fi nor Bluetooth is touched.
    if (!coordinator_->prepareRescan()) return;
    coordinator_->rescanWiFi();
    // The reading is taken afresh after the Wi-Fi rescan, so it reflects whatever that changed.
    // Bluetooth discovery is refreshed only when no transport is active.
    if (!coordinator_->reading().activeTransportKind) coordinator_->refreshBluetoothDiscovery(false);
}

void DesktopUIBridge::refreshDiscovery() {
    const auto view = webView_.lock();
    // Discovery is refreshed only for a page someone can see: the view must exist, sit in a
    // visible window and, by the next check, have the status tab selected.
    if (!view || !view->window() || !view->window()->isVisible()) return;
    if (coordinator_->reading().settingsTab != SettingsTab::status) return;
    coordinator_->refreshDiscovery();
}

void DesktopUIBridge::requestInputMonitoring() {
    coordinator_->requestInputMonitoring();
    // Re-read straight after the request, so a status that changed during the call is picked up.
    coordinator_->refreshInputMonitoringStatus();
}

void DesktopUIBridge::remindOfUpdate() {
    const DesktopCoordinator::Reading reading = coordinator_->reading();
    switch (updateReminderStep(reading.updateState, reading.settingsTab)) {
        case UpdateReminderStep::none:
            return;
        case UpdateReminderStep::checkForUpdates:
            return coordinator_->checkForUpdates();
        case UpdateReminderStep::showGeneralPane:
            return navigateToPane(SettingsTab::general);
    }
}

void DesktopUIBridge::navigateToPane(SettingsTab tab) {
    // The coordinator is switched first, so it already holds the new tab when the page is told.
    coordinator_->setSettingsTab(tab);
    JSON data = JSON::object();
    data["pane"] = std::string(rawValue(tab));
    data["target"] = "updates";
    send("navigatePane", std::move(data));
}

// --- Diagnostics -------------------------------------------------------------------------------------------

void DesktopUIBridge::copyDiagnostics() {
    // The report is built before the pasteboard is cleared, so a failure while building it leaves
    // the user's earlier clipboard in place.
    const std::string text = coordinator_->diagnosticsReport();
    pasteboard_->clearContents();
    pasteboard_->setString(text, platform::NSPasteboard::stringType);
    JSON data = JSON::object();
    data["result"] = "copied";
    send("diagnostics", std::move(data));
}

void DesktopUIBridge::exportDiagnosticsAnswering() {
    const std::string text = coordinator_->diagnosticsReport();
    try {
        // Only a thrown error is answered, with its message as "detail". A finished save and a
        // cancelled panel both return normally and send the page nothing.
        exportDiagnostics(text);
    } catch (const std::exception& error) {
        JSON data = JSON::object();
        data["result"] = "exportError";
        data["detail"] = std::string(error.what());
        send("diagnostics", std::move(data));
    }
}

namespace {

// The user's Documents folder when there is one, else the home folder; nothing without a home.
std::optional<std::string> exportFolder() {
    using platform::FileManager::SearchPathDirectory;
    using platform::FileManager::SearchPathDomain;
    for (const auto& url :
         platform::FileManager::urls(SearchPathDirectory::documentDirectory, SearchPathDomain::user)) {
        std::error_code error;
        // The `error_code` form gives false for a missing or unreadable folder instead of
        // throwing, so the search moves on to the next candidate and finally to the home folder.
        if (std::filesystem::is_directory(url.path(), error)) return url.path();
    }
    if (const auto home = platform::FileManager::homeDirectoryForCurrentUser()) return home->path();
    return std::nullopt;
}

}  // namespace

void DesktopUIBridge::exportDiagnostics(const std::string& text) {
    platform::NSSavePanel::Request request;
    request.title = strings_->localized(exportPanelTitle);
    request.nameFieldStringValue = std::string(diagnosticsFileName);
    request.allowedContentTypes = {"public.plain-text"};
    request.directory = exportFolder();
    const std::optional<std::string> path = savePanel_->runModal(request);
    if (!path || path->empty()) return;
    platform::Files::writeAtomically(*path, viewOf(text));
}

// --- Settings and regions --------------------------------------------------------------------------------

void DesktopUIBridge::handleSetSetting(const JSON& payload) {
    const JSON* value = member(payload, "value");
    const std::string* name = asString(value);
    const std::string* displayName = string(payload, "display");
    // Not refused when it names no display, because most settings need none. The branches that do
    // need one test `target` themselves.
    const std::optional<ActiveDisplay> target = display(displayName ? *displayName : std::string_view());
    const std::string* key = string(payload, "key");
    if (!key) return;
    DesktopCoordinator& c = *coordinator_;

    // An unknown name parses to nothing and `apply` is not called, so the old setting stays.
    const auto withName = [name](auto parse, auto apply) {
        if (!name) return;
        if (const auto parsed = parse(*name)) apply(*parsed);
    };
    const auto withBool = [value](auto apply) {
        if (const auto flag = asBool(value)) apply(*flag);
    };
    const auto withNumber = [value](double low, double high, auto apply) {
        if (const auto number = numberWithin(value, low, high)) apply(*number);
    };

    if (*key == "pencilMappingMode")
        return withName(pencilMappingModeFromRaw, [&](PencilMappingMode m) { c.setPencilMappingMode(m); });
    if (*key == "orientation")
        return withName(iPadOrientationFromRaw, [&](IPadOrientation o) { setOrientation(o, target); });
    if (*key == "display") {
        if (!name) return;
        // For this key the id is in "value", not in the "display" member, and is looked up in the
        // last snapshot's table. An id that is no longer there selects nothing.
        if (const auto chosen = display(*name)) c.selectDisplay(chosen->id);
        return;
    }
    if (*key == "areaMode")
        return withName(displayMappingModeFromRaw, [&](DisplayMappingMode mode) {
            if (target) c.setAreaMode(mode, *target);
        });
    // The range is checked before narrowing to float. Both limits are exact in float, so rounding
    // cannot carry an accepted value outside them: 2.0 is set, 2.1 leaves gamma as it was.
    if (*key == "gamma") return withNumber(0.5, 2.0, [&](double g) { c.setGamma(static_cast<float>(g)); });
    if (*key == "pencilSpeed")
        return withNumber(0.5, 3.0, [&](double s) { c.setPencilRelativePointerSpeed(s); });
    if (*key == "fingerSpeed")
        return withNumber(0.5, 3.0, [&](double s) { c.setFingerRelativePointerSpeed(s); });
    if (*key == "squeeze")
        return withName(pencilButtonActionFromRaw, [&](PencilButtonAction a) { c.setSqueezeAction(a); });
    if (*key == "doubleTap")
        return withName(pencilButtonActionFromRaw, [&](PencilButtonAction a) { c.setDoubleTapAction(a); });
    if (*key == "drawKey")
        return withName(drawClutchKeyFromRaw, [&](DrawClutchKey k) { c.setDrawClutchKey(k); });
    if (*key == "tap") return withBool([&](bool on) { c.setFingerTapEnabled(on); });
    if (*key == "scroll") return withBool([&](bool on) { c.setFingerScrollEnabled(on); });
    if (*key == "naturalScroll") return withBool([&](bool on) { c.setNaturalScrolling(on); });
    if (*key == "clutch") return withBool([&](bool on) { c.setDrawClutchEnabled(on); });
    if (*key == "activation")
        return withBool([&](bool on) { c.setPencilActivationCompatibilityEnabled(on); });
    if (*key == "automatic") return withBool([&](bool on) { c.setAutomaticallyChecksForUpdates(on); });
    if (*key == "login") return withBool([&](bool on) { c.setLaunchAtLogin(on); });
}

void DesktopUIBridge::setOrientation(IPadOrientation orientation,
                                     const std::optional<ActiveDisplay>& target) {
    // Relative mode has no mapped display, so `target` is ignored here and the orientation is set
    // even when the page named none.
    if (coordinator_->reading().pencilMappingMode == PencilMappingMode::relative)
        return coordinator_->setIPadOrientation(orientation, std::nullopt);
    if (!target) return;
    // Only for the display the mapping targets; otherwise the mapping was refreshed and the page sees it.
    if (auto snapshot = coordinator_->snapshotIfTargeting(*target))
        coordinator_->setIPadOrientation(orientation, snapshot);
}

// Reads and checks every member before the single write at the end, so a message that is wrong
// anywhere leaves the region as it was.
void DesktopUIBridge::handleCrop(const JSON& payload) {
    const std::string* displayName = string(payload, "display");
    if (!displayName) return;
    const std::optional<ActiveDisplay> target = display(*displayName);
    if (!target) return;
    const std::string* regionName = string(payload, "region");
    if (!regionName) return;
    DesktopCoordinator::Region region;
    if (*regionName == "iPadRegion")
        region = DesktopCoordinator::Region::iPadRegion;
    else if (*regionName == "displayRegion")
        region = DesktopCoordinator::Region::displayRegion;
    else
        return;
    // The region at the start of the drag travels with every message, and the offsets count from
    // there. Messages with dx 0.1 and then 0.2 move the region by 0.2 in all where there is room,
    // not 0.3, and a lost message does no harm.
    const JSON* startMember = member(payload, "start");
    if (!startMember || !startMember->is_object()) return;
    const auto start = platform::decodeJSONIfValid<NormalizedRect>(viewOf(startMember->dump()));
    // Decoding proves only the shape. The validity check keeps an impossible rectangle out of the
    // region arithmetic below.
    if (!start || !start->isValid()) return;
    const auto dx = number(payload, "dx");
    const auto dy = number(payload, "dy");
    // Both offsets are required even when the drag runs along one axis; the page sends 0 for the
    // other.
    if (!dx || !dy) return;
    const std::string* handle = string(payload, "handle");
    if (!handle) return;

    NormalizedRect moved;
    if (*handle == "move") {
        // Each axis is worked out on its own, and position and size are both taken from the
        // result, so `moved` is completely filled on this path.
        std::tie(moved.x, moved.width) = moveRegionAxis(start->x, start->width, *dx);
        std::tie(moved.y, moved.height) = moveRegionAxis(start->y, start->height, *dy);
    } else {
        // Any handle other than "move" must name a corner; unknown text ends here with nothing
        // written.
        const auto corner = regionCornerFromName(*handle);
        if (!corner) return;
        moved = resizeRegionCorner(*corner, *start, *dx, *dy);
    }
    coordinator_->setCustomRegion(*target, region, {moved.x, moved.y, moved.width, moved.height});
}

}  // namespace quillcast
