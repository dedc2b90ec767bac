/*
 * Links the settings page to the coordinator in both directions. Change notices from the
 * coordinator end in a push, which takes one reading, builds a snapshot from it, encodes that as
 * text and sends it only if it differs from the last text sent. In the other direction, a script
 * message passes the frame and address checks before it is handled. The display table, rebuilt
 * with each snapshot, ties the ids given to the page to real displays. Pushes wait for the ready
 * flag, and deferred work on the main queue holds the bridge weakly.
 */
#include "Quillcast_Mac/DesktopUI/DesktopUIBridge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Quillcast_Mac/App/DesktopLinks.hpp"
#include "platform/Accessibility/Accessibility.hpp"
#include "platform/AppKit/NSApplication.hpp"
#include "platform/AppKit/SimulatedEventMonitors.hpp"
#include "platform/AppKit/SimulatedWorkspace.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Foundation/OperatingSystemVersion.hpp"
#include "platform/Foundation/UUID.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/Precondition.hpp"
#include "platform/Security/SecRandom.hpp"
#include "shared/IPadModelDB.hpp"
#include "shared/ProductLinks.hpp"

namespace quillcast {

namespace {

// Copies origin and size unchanged; nothing is scaled or clamped here, so the rectangle must
// already be in normalized units.
NormalizedRect normalized(const platform::CGRect& rect) {
    return {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
}

// A point size as a whole number of pixels, truncated; 0 for what no display can measure.
std::int64_t wholePixels(double value) {
    // Both guards must come before the cast, because converting a NaN or out-of-range double to an
    // integer is undefined in C++. For example, 1440.9 gives 1440, NaN and -5 give 0, and 1e12
    // gives 2147483647.
    if (!std::isfinite(value) || value <= 0) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(value);
}

bool isMini67(std::string_view shortName) {
    return shortName == "iPad mini 6" || shortName == "iPad mini 7";
}

}  // namespace

// Returns a copy of the first screen whose number matches. A null list counts as having no
// screens, so callers can pass an optional service straight through.
std::optional<platform::NSScreen> screenForDisplay(const platform::NSScreenList* screens,
                                                   platform::CGDirectDisplayID display) {
    if (!screens) return std::nullopt;
    for (auto& screen : screens->screens())
        if (screen.screenNumber == display) return screen;
    return std::nullopt;
}

std::shared_ptr<DesktopUIBridge> DesktopUIBridge::make(Dependencies dependencies) {
    // The center is copied out first, since the next line moves the dependencies away. Subscribing
    // has to follow construction: weak_from_this yields an empty pointer until a shared_ptr owns
    // the object.
    auto center = dependencies.center ? dependencies.center : platform::NotificationCenter::defaultCenter();
    auto bridge = std::make_shared<DesktopUIBridge>(Private{}, std::move(dependencies));
    bridge->subscribe(center);
    return bridge;
}

// Most absent services get a default here. The screen list, display modes and accessibility
// service do not and may stay null, so each use has to allow for that, as screenForDisplay,
// makeDisplay and makeSnapshot do.
DesktopUIBridge::DesktopUIBridge(Private, Dependencies dependencies)
    : coordinator_(std::move(dependencies.coordinator)),
      shortcutRecorder_(PencilShortcutRecorder::make(
          dependencies.events ? std::move(dependencies.events) : platform::SimulatedEventMonitors::make(),
          std::move(dependencies.shell))),
      languages_(std::move(dependencies.languages)),
      screens_(std::move(dependencies.screens)),
      displayModes_(std::move(dependencies.displayModes)),
      accessibility_(std::move(dependencies.accessibility)),
      random_(dependencies.random ? std::move(dependencies.random) : platform::SecRandom::live()),
      info_(std::move(dependencies.info)),
      strings_(dependencies.strings ? dependencies.strings : &LocalizedStrings::main()),
      pasteboard_(dependencies.pasteboard ? std::move(dependencies.pasteboard)
                                          : std::make_shared<platform::RecordingPasteboard>()),
      savePanel_(dependencies.savePanel ? std::move(dependencies.savePanel)
                                        : std::make_shared<platform::ScriptedSavePanel>()),
      workspace_(dependencies.workspace ? std::move(dependencies.workspace)
                                        : platform::SimulatedWorkspace::system()),
      openPanel_(dependencies.openPanel ? std::move(dependencies.openPanel) : platform::NSOpenPanel::live()),
      desktopPictureFolders_(std::move(dependencies.desktopPictureFolders)) {
    // Later code, beginning with subscribe, dereferences the coordinator without checking it.
    QC_PRECONDITION(coordinator_ != nullptr, "the bridge needs a coordinator");
}

DesktopUIBridge::~DesktopUIBridge() = default;

// Handlers capture a weak pointer because the bridge itself keeps the subscriptions; a strong
// capture could form a cycle that keeps it alive for good.
void DesktopUIBridge::subscribe(const std::shared_ptr<platform::NotificationCenter>& center) {
    const std::weak_ptr<DesktopUIBridge> weak = weak_from_this();
    const auto schedule = [weak] {
        if (auto self = weak.lock()) self->scheduleStatePush();
    };
    subscriptions_ += coordinator_->observable().subscribeObjectWillChange(schedule);
    subscriptions_ += coordinator_->loginItemObservable().subscribeObjectWillChange(schedule);
    subscriptions_ += coordinator_->updatesObservable().subscribeObjectWillChange(schedule);
    // Changes only: the current value is skipped and a repeat of the last value is dropped.
    auto last = std::make_shared<std::optional<TransportKind>>(coordinator_->activeTransportKind().get());
    subscriptions_ += coordinator_->activeTransportKind().subscribe(
        [weak, last](const std::optional<TransportKind>& kind) {
            // The last value sits behind a shared pointer because a lambda's captures are const
            // when it is called, while the value pointed to can still be updated.
            if (kind == *last) return;
            *last = kind;
            if (auto self = weak.lock()) self->transportKindChanged();
        },
        platform::CurrentValue::skip);
    // A permission can be changed in System Settings while the app is in the background, so the
    // status is read again whenever the app becomes active.
    subscriptions_ += center->addObserver(std::string(platform::NSApplication::didBecomeActiveNotification),
                                          nullptr, nullptr, [weak](const platform::Notification&) {
                                              if (auto self = weak.lock()) self->refreshPermissionStatus();
                                          });
}

// --- Messages from the page -----------------------------------------------------------------------------

std::optional<DesktopUIBridge::Envelope> DesktopUIBridge::Envelope::read(const platform::JSON& body) {
    // Accepts only an object with version 1, a text action and an object payload, which may be
    // empty; other members are ignored. So {"version":1,"action":"a","payload":{}} is read, while
    // version 2 or a missing payload gives nullopt.
    if (!body.is_object()) return std::nullopt;
    const auto version = body.find("version");
    if (version == body.end() || platform::decodeInteger<std::int64_t>(*version) != 1) return std::nullopt;
    const auto action = body.find("action");
    if (action == body.end() || !action->is_string()) return std::nullopt;
    const auto payload = body.find("payload");
    if (payload == body.end() || !payload->is_object()) return std::nullopt;
    return Envelope{action->get<std::string>(), *payload};
}

void DesktopUIBridge::didReceiveScriptMessage(platform::WKUserContentController&,
                                              const platform::WKScriptMessage& message) {
    acceptScriptMessage(message);
}

void DesktopUIBridge::acceptScriptMessage(const platform::WKScriptMessage& message) {
    if (!message.frameInfo.isMainFrame) return;
    const auto& url = message.frameInfo.request.url;
    // The whole address is compared as text, so even an added query or fragment makes the message
    // be dropped without a reply.
    if (!url || url->absoluteString() != pageURL) return;
    if (!message.body.is_object()) return;
    handleScriptMessage(message.body);
}

void DesktopUIBridge::send(std::string_view event, platform::JSON data) {
    // With no web view the event is dropped, not queued for later.
    const auto view = webView_.lock();
    if (!view) return;
    // These keys become the argument names visible to the JavaScript function body, so they must
    // match the names used in receiveFunction.
    std::map<std::string, platform::JSON> arguments;
    arguments.emplace("event", std::string(event));
    arguments.emplace("data", std::move(data));
    view->callAsyncJavaScript(std::string(receiveFunction), arguments, platform::WKContentWorld::page);
}

void DesktopUIBridge::sendShortcutRecorded(const std::optional<PencilChord>& chord, const std::string& id) {
    platform::JSON data = platform::JSON::object();
    data["id"] = id;
    // Without a chord the member is left out rather than written as null; the id is still sent, so
    // the page can tell which recording ended.
    if (chord) data["chord"] = chord->toJSON();
    send("shortcutRecorded", std::move(data));
}

// --- State pushes ----------------------------------------------------------------------------------------

void DesktopUIBridge::scheduleStatePush() {
    // Joins a burst of changes into one push. The first notice starts the delay and later ones
    // neither extend it nor add another, so steady changes cannot hold a push back forever.
    if (!ready_ || scheduled_) return;
    scheduled_ = true;
    const std::weak_ptr<DesktopUIBridge> weak = weak_from_this();
    platform::DispatchQueue::main()->asyncAfter(statePushDelay, [weak] {
        const auto self = weak.lock();
        if (!self) return;
        // Cleared before the push, so that a change raised while pushing can schedule the next
        // one.
        self->scheduled_ = false;
        self->pushState();
    });
}

// Skips the delay used for other changes but still waits for a later turn of the main queue, so
// the coordinator is not read from inside its own notification. A delayed push already pending
// still runs, and sends nothing if the text is unchanged.
void DesktopUIBridge::transportKindChanged() {
    const std::weak_ptr<DesktopUIBridge> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        const auto self = weak.lock();
        if (self && self->ready_) self->pushState();
    });
}

void DesktopUIBridge::pushState() {
    // One reading serves both the snapshot and the wallpaper decision below, so the two cannot
    // describe different moments.
    const DesktopCoordinator::Reading reading = coordinator_->reading();
    std::optional<std::string> text = encodeSnapshot(makeSnapshot(reading));
    if (!text || lastState_ == text) return;
    // With exceptions turned off, a parse failure comes back as a discarded value. Returning
    // before lastState_ is set lets the same state be tried again on the next push.
    platform::JSON parsed = platform::JSON::parse(*text, nullptr, false);
    if (parsed.is_discarded()) return;
    lastState_ = std::move(text);
    send("stateSnapshot", std::move(parsed));
    if (reading.settingsTab == SettingsTab::pencil) pushWallpaper(reading.mappingTarget);
}

void DesktopUIBridge::refreshPermissionStatus() {
    // Both refreshes come before the reading so that it can reflect their results.
    coordinator_->refreshLoginItemStatus();
    coordinator_->refreshInputMonitoringStatus();
    const DesktopCoordinator::Reading reading = coordinator_->reading();
    const std::string required = strings_->localized("Cursor control permission required");
    // The error is recognised by its localized text, so the coordinator must build its message
    // from the same string; if the wording differs, the services are not started again here.
    if (reading.state.kind() == ConnectionState::Kind::error && reading.state.errorMessage() == required &&
        reading.cursorControlGranted) {
        coordinator_->startSystemServices();
    }
    scheduleStatePush();
}

void DesktopUIBridge::sendNavigatePane() {
    if (!ready_) return;
    const DesktopCoordinator::Reading reading = coordinator_->reading();
    // A pending Bluetooth pairing prompt takes precedence over the selected tab and leads to the
    // status pane.
    const std::string_view pane =
        reading.bluetoothPairingPrompt ? rawValue(SettingsTab::status) : rawValue(reading.settingsTab);
    platform::JSON data = platform::JSON::object();
    data["pane"] = std::string(pane);
    send("navigatePane", std::move(data));
}

void DesktopUIBridge::pushWallpaper(const std::optional<ActiveDisplay>& target) {
    if (target == wallpaperDisplay_) return;
    // The earlier task shares this flag with its queued work, so setting it marks that load as
    // outdated even after the pointer is reset.
    if (wallpaperTask_) wallpaperTask_->cancelled = true;
    wallpaperTask_.reset();
    // Recorded before the lookups, so a target with no screen, picture or allowed file is not
    // looked up again on each push, only after the target changes.
    wallpaperDisplay_ = target;
    platform::JSON data = platform::JSON::object();
    data["url"] = "";
    send("wallpaper", std::move(data));
    if (!target) return;
    const auto screen = screenForDisplay(screens_.get(), target->id);
    if (!screen) return;
    const std::optional<platform::URL> picture = workspace_->desktopImageURL(*screen);
    if (!picture) return;
    const std::optional<platform::URL> file = allowedDesktopPictureURL(*picture);
    if (!file) return;
    auto task = std::make_shared<WallpaperTask>();
    wallpaperTask_ = task;
    const std::weak_ptr<DesktopUIBridge> weak = weak_from_this();
    platform::DispatchQueue::main()->async(
        [url = *file, weak, display = *target, task] { loadWallpaper(url, weak, display, task); });
}

// --- The snapshot ------------------------------------------------------------------------------------------

DesktopSnapshot DesktopUIBridge::makeSnapshot() {
    return makeSnapshot(coordinator_->reading());
}

DesktopSnapshot DesktopUIBridge::makeSnapshot(const DesktopCoordinator::Reading& reading) {
    DesktopSnapshot out;

    // makeDisplay searches the old displayIDs_ for ids to reuse while filling this new table, so
    // the swap must wait until the loop ends. Displays that are gone drop out, and their ids stop
    // resolving.
    DisplayIDs table;
    for (const ActiveDisplay& display : reading.displaySnapshot.displays())
        out.displays.push_back(makeDisplay(display, table, reading));
    displayIDs_ = std::move(table);

    DesktopSettings& settings = out.settings;
    settings.pencilMappingMode = rawValue(reading.pencilMappingMode);
    settings.orientation = rawValue(reading.orientation);
    settings.areaMode = rawValue(reading.areaMode);
    // Searches the table just installed, so the id matches one in out.displays. If the target is
    // not among the current displays, the setting stays absent.
    if (reading.mappingTarget) {
        auto entry = std::find_if(displayIDs_.begin(), displayIDs_.end(),
                                  [&](const auto& e) { return e.second == *reading.mappingTarget; });
        if (entry != displayIDs_.end()) settings.display = entry->first;
    }
    settings.iPadRegion = normalized(reading.iPadRegion);
    settings.displayRegion = normalized(reading.displayRegion);
    settings.gamma = reading.gamma;
    settings.pencilSpeed = reading.pencilRelativePointerSpeed;
    settings.fingerSpeed = reading.fingerRelativePointerSpeed;
    settings.drawKey = rawValue(reading.drawClutchKey);
    settings.pencilShortcuts = reading.pencilShortcuts;
    settings.pencilRevision = reading.pencilRevision;
    settings.pencilLoadFailed = reading.pencilLoadFailed;
    settings.tap = reading.fingerTapEnabled;
    settings.scroll = reading.fingerScrollEnabled;
    settings.naturalScroll = reading.naturalScrolling;
    settings.clutch = reading.drawClutchEnabled;
    settings.activation = reading.pencilActivationCompatibilityEnabled;
    // A login item still awaiting approval reads as off here and is reported through loginApproval
    // instead.
    settings.login = reading.loginStatus == platform::SMAppService::Status::enabled;
    settings.automatic = reading.automaticallyChecks;

    out.capabilities =
        DesktopCapabilities::make(reading.isPencilActivationCompatibilitySupported,
                                  platform::OperatingSystemVersion::current().majorVersion >= 27);

    out.accessibility = reading.cursorControlGranted;
    // With compatibility off there is nothing to grant, so this is true. With it on, cursor
    // control, input monitoring and a trusted process are all needed, and a null accessibility
    // service counts as not trusted.
    out.activationAccess = !reading.pencilActivationCompatibilityEnabled ||
                           (reading.cursorControlGranted && reading.hasInputMonitoring && accessibility_ &&
                            accessibility_->isProcessTrusted());

    out.connection = makeConnection(reading);

    const MappingTablet& tablet = reading.mappingTablet;
    out.tabletModel = IPadModelDB::shortName(tablet.identifier);
    out.aspect = tablet.aspect;
    // These two models take the mini body style whatever their database entry says; bezel and
    // corner radius both follow from that choice.
    const IPadModelDB::BodyStyle body = isMini67(out.tabletModel)
                                            ? IPadModelDB::BodyStyle::mini
                                            : IPadModelDB::entry(tablet.identifier).bodyStyle;
    out.bezel = IPadModelDB::bezelRatio(body);
    out.radius = IPadModelDB::cornerRadiusRatio(body);

    out.monitoring = reading.hasInputMonitoring;
    out.restart = reading.accessibilityNeedsRestart;
    out.requestedMonitoring = reading.didRequestInputMonitoring;

    out.update = DesktopUpdate::make(reading.updateState);
    out.updateState = DesktopUpdateState::make(reading.updateState, reading.availableVersion,
                                               reading.automaticallyChecks, reading.isCheckEnabled);
    // make is not told whether updates are supported, so the flag has to be set after its result
    // is assigned.
    out.updateState.supported = reading.updatesSupported;
    out.canCheck = reading.isCheckEnabled;

    out.loginBusy = reading.loginIsChanging;
    out.loginApproval = reading.loginStatus == platform::SMAppService::Status::requiresApproval;
    out.loginError = reading.loginErrorMessage;

    out.version = DesktopSnapshot::formatVersion;
    out.pencilCatalog = PencilCatalog::shared();
    out.preferredLanguages = languages_;
    out.appVersion = appVersionString(info_);
    out.build = appBuildString(info_);
    out.copyright = info_.copyright();
    out.website = ProductLinks::website();
    return out;
}

std::optional<std::string> DesktopUIBridge::makeSnapshotText() {
    return encodeSnapshot(makeSnapshot());
}

std::optional<std::string> DesktopUIBridge::encodeSnapshot(const DesktopSnapshot& snapshot) const {
    try {
        return snapshot.encoded();
    } catch (const platform::JSONEncodingError& error) {
        // Only the coding path of the offending value is logged. The caller gets nullopt, and
        // pushState then leaves the last sent state as it was.
        static const platform::Logger log("com.quillcast.mac", "settings");
        log.error("state_snapshot_encoding_failed path=%s",
                  platform::describeCodingPath(error.codingPath()).c_str());
        return std::nullopt;
    }
}

DesktopDisplay DesktopUIBridge::makeDisplay(const ActiveDisplay& display, DisplayIDs& table,
                                            const DesktopCoordinator::Reading& reading) {
    // A display equal to one in the previous table keeps its id, so the page's references survive
    // repeated snapshots; otherwise a new random UUID is made.
    auto previous = std::find_if(displayIDs_.begin(), displayIDs_.end(),
                                 [&](const auto& entry) { return entry.second == display; });
    std::string id =
        previous != displayIDs_.end() ? previous->first : platform::UUID::random(*random_).uuidString();
    table.emplace_back(id, display);

    const auto screen = screenForDisplay(screens_.get(), display.id);
    std::optional<platform::CGDisplayMode> mode;
    if (screen && displayModes_) mode = displayModes_->copyDisplayMode(display.id);
    std::int64_t width =
        mode ? static_cast<std::int64_t>(mode->pixelWidth) : wholePixels(display.bounds.size.width);
    std::int64_t height =
        mode ? static_cast<std::int64_t>(mode->pixelHeight) : wholePixels(display.bounds.size.height);
    // The mode's pixel size may not follow the display's rotation, so the bounds decide. Bounds of
    // 1080 by 1920 with a 1920 by 1080 mode disagree, and the swap reports 1080 by 1920.
    const bool boundsLandscape = display.bounds.size.width > display.bounds.size.height;
    const bool pixelsLandscape = height < width;
    if (boundsLandscape != pixelsLandscape) std::swap(width, height);

    DesktopDisplay row;
    row.id = std::move(id);
    row.name = screen ? screen->localizedName : "";
    row.width = width;
    row.height = height;
    row.x = display.bounds.minX();
    row.y = display.bounds.minY();
    row.builtIn = display.isBuiltIn;
    row.primary = display.id == reading.displaySnapshot.primaryID();
    return row;
}

// Resolves ids from the latest snapshot only; an unknown or outdated id gives nullopt, which
// callers must handle.
std::optional<ActiveDisplay> DesktopUIBridge::display(std::string_view id) const {
    for (const auto& [key, display] : displayIDs_)
        if (key == id) return display;
    return std::nullopt;
}

}  // namespace quillcast
