// A coordinator for the settings page's tests: `value` is what it reads, its three observable objects
// send will-change notices when a test calls changed(), and it counts what the bridge asks of it. The
// page's actions are recorded in `calls`, one line each ("gamma 0.5", "selectDisplay 7").
#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Quillcast_Mac/App/DesktopCoordinator.hpp"

namespace quillcast {

// Most overrides only write a line to `calls` and leave `value` as it was; setSettingsTab and an
// accepted applyPencilShortcuts also store what they were given. Neither of them sends a notice,
// so a test that wants observers to read again calls changed() itself.
class FakeDesktopCoordinator final : public DesktopCoordinator {
  public:
    Reading value;
    // Counted and not written to `calls`, so tests that compare `calls` are not disturbed by how
    // often the state is read. The same holds for the three counters below.
    int reads = 0;
    int loginRefreshes = 0;
    int inputMonitoringRefreshes = 0;
    int systemServiceStarts = 0;

    platform::ObservableObject self;
    platform::ObservableObject loginItem;
    platform::ObservableObject updates;
    // Bound to `self`, so it must be declared after it.
    platform::Published<std::optional<TransportKind>> transport{self};

    // Returns a copy, so later edits to `value` show only in the next reading.
    Reading reading() override {
        ++reads;
        return value;
    }
    platform::ObservableObject& observable() override { return self; }
    platform::ObservableObject& loginItemObservable() override { return loginItem; }
    platform::ObservableObject& updatesObservable() override { return updates; }
    platform::Published<std::optional<TransportKind>>& activeTransportKind() override { return transport; }
    void refreshLoginItemStatus() override { ++loginRefreshes; }
    void refreshInputMonitoringStatus() override { ++inputMonitoringRefreshes; }
    void startSystemServices() override { ++systemServiceStarts; }

    // What snapshotIfTargeting answers.
    std::optional<ActiveDisplaySnapshot> targetSnapshot;
    // What prepareRescan answers; the call is recorded whichever it is.
    bool rescanAllowed = true;
    std::string report = "Quillcast diagnostics";
    std::vector<std::string> calls;

    void setPencilMappingMode(PencilMappingMode mode) override {
        record("pencilMappingMode", rawValue(mode));
    }
    // The line says whether a snapshot came along, not what was in it: the raw value alone, or the
    // raw value followed by "with snapshot".
    void setIPadOrientation(IPadOrientation orientation,
                            const std::optional<ActiveDisplaySnapshot>& snapshot) override {
        record("orientation", rawValue(orientation), snapshot ? " with snapshot" : "");
    }
    // Gives the same answer for whichever display is asked about; the display's id appears only in
    // the recorded line.
    std::optional<ActiveDisplaySnapshot> snapshotIfTargeting(const ActiveDisplay& display) override {
        record("snapshotIfTargeting", display.id);
        return targetSnapshot;
    }
    void selectDisplay(platform::CGDirectDisplayID display) override { record("selectDisplay", display); }
    // record() puts a space after the action only, so further parts need their own separators.
    void setAreaMode(DisplayMappingMode mode, const ActiveDisplay& display) override {
        record("areaMode", rawValue(mode), " ", display.id);
    }
    // The line holds just the display id. The region and rectangle are kept as values for tests to
    // compare, and a later edit overwrites them.
    void setCustomRegion(const ActiveDisplay& display, Region region, const platform::CGRect& rect) override {
        ++regionEdits;
        lastRegion = region;
        lastRect = rect;
        record("customRegion", display.id);
    }
    // Numbers are written in the stream's default format, so 1.0f is recorded as "gamma 1" and
    // 0.5f as "gamma 0.5".
    void setGamma(float gamma) override { record("gamma", gamma); }
    void setPencilRelativePointerSpeed(double speed) override { record("pencilSpeed", speed); }
    void setFingerRelativePointerSpeed(double speed) override { record("fingerSpeed", speed); }
    void setSqueezeAction(PencilButtonAction action) override { record("squeeze", rawValue(action)); }
    void setDoubleTapAction(PencilButtonAction action) override { record("doubleTap", rawValue(action)); }
    // Refuses what PencilShortcuts::isValid refuses, and everything while `refuseShortcuts` is set;
    // otherwise stores the value in `value` and counts the revision up.
    bool applyPencilShortcuts(const PencilShortcuts& shortcuts) override {
        // Recorded before the decision, so a refused attempt shows up in `calls` as well.
        record("applyPencilShortcuts");
        // A reading marked pencilLoadFailed refuses as well. On each refusal the stored shortcuts
        // and the revision stay as they were.
        if (refuseShortcuts || value.pencilLoadFailed || !shortcuts.isValid()) return false;
        value.pencilShortcuts = shortcuts;
        // Goes up for every accepted call, even when the shortcuts equal the stored ones.
        ++value.pencilRevision;
        return true;
    }
    bool refuseShortcuts = false;
    void setDrawClutchKey(DrawClutchKey key) override { record("drawKey", rawValue(key)); }
    // Flags are written as words, for example "tap true".
    void setFingerTapEnabled(bool enabled) override { record("tap", enabled); }
    void setFingerScrollEnabled(bool enabled) override { record("scroll", enabled); }
    void setNaturalScrolling(bool enabled) override { record("naturalScroll", enabled); }
    void setDrawClutchEnabled(bool enabled) override { record("clutch", enabled); }
    void setPencilActivationCompatibilityEnabled(bool enabled) override { record("activation", enabled); }
    void setAutomaticallyChecksForUpdates(bool enabled) override { record("automatic", enabled); }
    void setLaunchAtLogin(bool enabled) override { record("login", enabled); }
    void setSettingsTab(SettingsTab tab) override {
        // Stored so that the next reading already shows the chosen tab.
        value.settingsTab = tab;
        record("settingsTab", rawValue(tab));
    }
    void retryConnection() override { record("retry"); }
    bool prepareRescan() override {
        record("prepareRescan");
        return rescanAllowed;
    }
    void rescanWiFi() override { record("rescanWiFi"); }
    void refreshBluetoothDiscovery(bool onlyIfStale) override { record("refreshBluetooth", onlyIfStale); }
    void refreshDiscovery() override { record("refreshDiscovery"); }
    void dismissConnectionIssue() override { record("dismissIssue"); }

    // The Wi-Fi iPads matchingWiFiDevice looks through (by trust key, else by derived discovery key),
    // and what isOnLocalNetwork answers.
    std::vector<WiFiDevice> wifiDevices;
    bool onLocalNetwork = true;
    // Looks through `wifiDevices` in order, and the first match wins. When a trust key is given,
    // only that key counts: the discovery key is not tried as a second chance. This lookup leaves
    // no line in `calls`.
    std::optional<WiFiDevice> matchingWiFiDevice(const BluetoothDiscoveryKey& discovery,
                                                 const std::optional<BluetoothTrustKey>& trust) override {
        for (const WiFiDevice& device : wifiDevices)
            if (trust ? device.key == *trust : peerUUID(device.key) == discovery) return device;
        return std::nullopt;
    }
    // The answer does not depend on the key or the session; with a peer id ending in 3 and session
    // 7 the line is "isOnLocalNetwork t3 7".
    bool isOnLocalNetwork(const BluetoothTrustKey& trust, std::uint64_t session) override {
        record("isOnLocalNetwork", name(trust), " ", session);
        return onLocalNetwork;
    }
    // "-" stands for an absent trust key, which keeps the number of fields constant:
    // "startManualConnection p3 - true".
    void startManualConnection(const BluetoothDiscoveryKey& discovery,
                               const std::optional<BluetoothTrustKey>& trust, bool pairing) override {
        record("startManualConnection", name(discovery), " ", trust ? name(*trust) : "-", " ", pairing);
    }
    // The trust key comes first here, the other way round from startManualConnection:
    // "connectDevice t3 p3".
    void connectDevice(const std::optional<BluetoothTrustKey>& trust,
                       const BluetoothDiscoveryKey& discovery) override {
        record("connectDevice", trust ? name(*trust) : "-", " ", name(discovery));
    }
    void resumePendingConnection(const BluetoothDiscoveryKey& discovery) override {
        record("resumePendingConnection", name(discovery));
    }
    void endManualAttempt(const BluetoothDiscoveryKey& discovery) override {
        record("endManualAttempt", name(discovery));
    }
    void disconnectActiveDevice(std::uint64_t generation) override { record("disconnect", generation); }
    // The generation brings its own leading space, so without one the line ends after the key:
    // "forget t3", against "forget t3 7".
    void forgetDevice(const BluetoothTrustKey& trust, std::optional<std::uint64_t> generation) override {
        record("forget", name(trust), generation ? " " + std::to_string(*generation) : std::string());
    }
    // Recorded as "cancelPrompt" with the first byte of the attempt id. The cast to int makes the
    // stream print a number instead of a character, and an empty id gives 0.
    void respondToPairingPrompt(const Bytes& attemptID) override {
        record("cancelPrompt", static_cast<int>(attemptID.empty() ? 0 : attemptID.front()));
    }
    void confirmPairingPrompt(const Bytes& attemptID) override {
        record("confirmPrompt", static_cast<int>(attemptID.empty() ? 0 : attemptID.front()));
    }
    // How calls name keys: "p" and the last byte of the peripheral or peer id ("p3", "t3"), "lab:" first
    // on the lab endpoint.
    static std::string name(const BluetoothDiscoveryKey& key) {
        // Only the last byte is used, so ids in one test must differ in that byte to be told apart
        // in `calls`.
        return (key.endpoint == BluetoothEndpoint::lab ? "lab:p" : "p") +
               std::to_string(key.peripheralID.bytes().back());
    }
    static std::string name(const BluetoothTrustKey& key) {
        // An empty peer id is named "t0", the same as one whose last byte is 0.
        return (key.endpoint == BluetoothEndpoint::lab ? "lab:t" : "t") +
               std::to_string(key.peerID.empty() ? 0 : key.peerID.back());
    }
    void openAccessibilitySettings() override { record("accessibility"); }
    void requestInputMonitoring() override { record("requestInputMonitoring"); }
    void relaunch() override { record("relaunch"); }
    void openBluetoothSettings() override { record("bluetoothSettings"); }
    void openLoginItemsSettings() override { record("loginItems"); }
    // Nothing is opened; the address goes into the line unchanged.
    void openURL(const std::string& url) override { record("open", url); }
    void checkForUpdates() override { record("check"); }
    void installUpdate() override { record("install"); }
    std::string diagnosticsReport() override {
        record("diagnosticsReport");
        return report;
    }

    // Tells an edit from none: `lastRegion` and `lastRect` hold ordinary values even before the
    // first edit. takeCalls() does not reset it.
    int regionEdits = 0;
    Region lastRegion = Region::iPadRegion;
    platform::CGRect lastRect{};

    // The calls since the last take.
    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

    // A will-change notice of the coordinator, as every published write sends.
    void changed() { self.sendObjectWillChange(); }

  private:
    // Joins an action and its parts into one line of `calls`. The parts may be of any type a
    // stream can print, and they are written without separators between them.
    template <typename... Parts>
    void record(std::string_view action, const Parts&... parts) {
        std::ostringstream line;
        line << std::boolalpha << action;
        // An action without parts gets no trailing space, so it can be compared as plain "retry".
        if constexpr (sizeof...(parts) > 0) {
            line << ' ';
            (line << ... << parts);
        }
        calls.push_back(line.str());
    }
};

}  // namespace quillcast
