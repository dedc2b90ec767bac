// The diagnostics report of the coordinator's current state, for the settings page's copy and export
// actions. Everything is read in one pass on the main thread; nothing changes and no check with a side
// effect runs (the cursor grant is read, never renewed).
//
// The iPad counts are those of the lists the settings page draws its rows from: the paired iPads one per
// iPad (entries of one iPad counted once), and the iPads offered for connection, advertised over
// Bluetooth or found over Wi-Fi.
#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/App/DesktopLinks.hpp"
#include "platform/Dispatch/DispatchClock.hpp"

namespace quillcast {

DiagnosticsReport::Facts AppCoordinator::diagnosticsFacts(std::string accessibilityPaneName) const {
    DiagnosticsReport::Facts facts;
    facts.wallTime = platform::currentClock().wallTime();
    facts.appVersion = appVersionDisplayText();
    facts.osVersion = platform::OperatingSystemVersion::current();
    facts.architecture = DiagnosticsReport::buildArchitecture();
    facts.accessibilityPaneName = std::move(accessibilityPaneName);
    facts.accessibilityGranted = cursorAccess_->hasAccess();
    facts.hasInputMonitoring = hasInputMonitoring.get();
    facts.state = state.get();
    facts.activeTransportKind = activeTransportKind.get();
    facts.bluetoothAvailability = bluetoothAvailability.get();
    facts.pairedIPads = pairedDevices().size();
    facts.availableIPads = availableDevices().size();
    if (const auto& issue = connectionIssue.get()) facts.lastIssue = issue->message;
    facts.device = connectedDevice.get();
    const DisplayMapping& mapping = displayMapping.get();
    facts.outputDisplayID = mapping.area.targetDisplayID();
    facts.displayMappingMode = mapping.mode;
    facts.orientation = currentIPadOrientation.get();
    facts.pencilMappingMode = pencilMappingMode.get();
    facts.pencilRelativeSpeed = pencilRelativePointerSpeed.get();
    facts.gamma = gamma.get();
    facts.fingerRelativeSpeed = fingerRelativePointerSpeed.get();
    facts.fingerTapEnabled = fingerTapEnabled.get();
    facts.fingerScrollEnabled = fingerScrollEnabled.get();
    facts.drawClutchEnabled = drawClutchEnabled.get();
    facts.drawClutchKey = drawClutchKey.get();
    return facts;
}

std::string AppCoordinator::diagnosticsReport(std::string accessibilityPaneName) const {
    return DiagnosticsReport::text(diagnosticsFacts(std::move(accessibilityPaneName)));
}

}  // namespace quillcast
