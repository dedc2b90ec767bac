#include "Quillcast_Mac/DesktopUI/DesktopUIBridge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Quillcast_Mac/DesktopUI/DesktopLinks.hpp"
#include "platform/Accessibility/Accessibility.hpp"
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

NormalizedRect normalized(const platform::CGRect& rect) {
    return {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
}

// A point size as a whole number of pixels, truncated; 0 for what no display can measure.
std::int64_t wholePixels(double value) {
    if (!std::isfinite(value) || value <= 0) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(value);
}

bool isMini67(std::string_view shortName) {
    return shortName == "iPad mini 6" || shortName == "iPad mini 7";
}

}  // namespace

std::optional<platform::NSScreen> screenForDisplay(const platform::NSScreenList* screens,
                                                   platform::CGDirectDisplayID display) {
    if (!screens) return std::nullopt;
    for (auto& screen : screens->screens())
        if (screen.screenNumber == display) return screen;
    return std::nullopt;
}

DesktopUIBridge::DesktopUIBridge(Dependencies dependencies)
    : coordinator_(std::move(dependencies.coordinator)),
      languages_(std::move(dependencies.languages)),
      screens_(std::move(dependencies.screens)),
      displayModes_(std::move(dependencies.displayModes)),
      accessibility_(std::move(dependencies.accessibility)),
      random_(dependencies.random ? std::move(dependencies.random) : platform::SecRandom::live()),
      info_(std::move(dependencies.info)) {
    QC_PRECONDITION(coordinator_ != nullptr, "the bridge needs a coordinator");
}

DesktopSnapshot DesktopUIBridge::makeSnapshot() {
    const DesktopCoordinator::Reading reading = coordinator_->reading();
    DesktopSnapshot out;

    DisplayIDs table;
    for (const ActiveDisplay& display : reading.displaySnapshot.displays())
        out.displays.push_back(makeDisplay(display, table, reading));
    displayIDs_ = std::move(table);

    DesktopSettings& settings = out.settings;
    settings.pencilMappingMode = rawValue(reading.pencilMappingMode);
    settings.orientation = rawValue(reading.orientation);
    settings.areaMode = rawValue(reading.areaMode);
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
    settings.login = reading.loginStatus == platform::SMAppService::Status::enabled;
    settings.automatic = reading.automaticallyChecks;

    out.capabilities =
        DesktopCapabilities::make(reading.isPencilActivationCompatibilitySupported,
                                  platform::OperatingSystemVersion::current().majorVersion >= 27);

    out.accessibility = reading.cursorControlGranted;
    out.activationAccess = !reading.pencilActivationCompatibilityEnabled ||
                           (reading.cursorControlGranted && reading.hasInputMonitoring && accessibility_ &&
                            accessibility_->isProcessTrusted());

    out.connection = makeConnection(reading);

    const MappingTablet& tablet = reading.mappingTablet;
    out.tabletModel = IPadModelDB::shortName(tablet.identifier);
    out.aspect = tablet.aspect;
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
    const DesktopSnapshot snapshot = makeSnapshot();
    try {
        return snapshot.encoded();
    } catch (const platform::JSONEncodingError& error) {
        static const platform::Logger log("com.quillcast.mac", "settings");
        log.error("state_snapshot_encoding_failed path=%s",
                  platform::describeCodingPath(error.codingPath()).c_str());
        return std::nullopt;
    }
}

DesktopDisplay DesktopUIBridge::makeDisplay(const ActiveDisplay& display, DisplayIDs& table,
                                            const DesktopCoordinator::Reading& reading) {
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

DesktopConnection DesktopUIBridge::makeConnection(const DesktopCoordinator::Reading& reading) const {
    using StateKind = ConnectionState::Kind;
    DesktopConnection out;
    const bool connected = reading.state.kind() == StateKind::connected;
    const auto& device = reading.connectedDevice;
    out.setupComplete = reading.didCompletePencilTest;
    out.connected = connected;
    out.busy = reading.hasManualAttempt;
    out.blocked = reading.bluetoothDeferredForUSB;
    out.canRescan = reading.canRescan;
    const std::optional<BluetoothEndpoint> endpoint =
        reading.activeWirelessTrustKey ? std::optional(reading.activeWirelessTrustKey->endpoint)
                                       : reading.bluetoothEndpoint;
    out.lab = endpoint == BluetoothEndpoint::lab;
    out.model = IPadModelDB::shortName(connected ? (device ? device->modelIdentifier : std::string())
                                                 : reading.pendingDeviceName.value_or(""));
    out.availability = rawValue(reading.bluetoothAvailability);
    if (reading.activeTransportKind) out.transport = std::string(caseName(*reading.activeTransportKind));
    if (device && device->connectionSpeedBps) out.speed = device->speedLabel();
    if (device && device->batteryLevel && *device->batteryLevel >= 0 && *device->batteryLevel <= 1)
        out.battery = std::lround(*device->batteryLevel * 100.0f);
    out.charging = device && device->isCharging;
    if (reading.activeTransportKind == TransportKind::usb)
        out.generation = std::to_string(reading.usbGeneration);
    else if (reading.activeWirelessSessionGeneration)
        out.generation = std::to_string(*reading.activeWirelessSessionGeneration);
    out.canForget = reading.activeWirelessTrustKey.has_value();
    if (!reading.usbAttachments.empty()) {
        const USBPhysicalAttachment& first = reading.usbAttachments.front();
        out.usbAttached = DesktopUSBDevice{first.token.uuidString(), first.name,
                                           std::string(USBPhysicalAttachment::rawValue(first.state))};
    }
    if (!connected) {
        if (reading.connectionIssue)
            out.issue = std::string(reading.connectionIssue->kind());
        else if (!reading.bluetoothDeferredForUSB)
            out.issue = reading.wifiAccessIssue;
    }
    out.connecting = reading.state.kind() == StateKind::handshaking;
    return out;
}

std::optional<ActiveDisplay> DesktopUIBridge::display(std::string_view id) const {
    for (const auto& [key, display] : displayIDs_)
        if (key == id) return display;
    return std::nullopt;
}

}  // namespace quillcast
