// Connections the user starts by hand: the one current ManualAttempt over Wi-Fi (when the iPad is
// listed there) or Bluetooth, the resume of a paused USB cable, the 15 s time-out that a shown pairing
// code extends to its expiry, the answers to that code, the user's disconnect, the page's retry, the
// rescan gate and the discovery refresh. No operation reports an error: a refused request does
// nothing, and failures reach the user only as connectionIssue. Main thread only; the time-out runs on
// the main queue and checks its attempt again.
#include <algorithm>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Foundation/UUID.hpp"

namespace quillcast {

namespace {

// Seconds since 1970, the same scale as the prompts' expiresAt, so the two can be compared and
// subtracted directly.
double wallNow() {
    return platform::currentClock().wallTime();
}

}  // namespace

// The callbacks hold the coordinator weakly and lock it per call, so the transports it owns do not
// keep it alive in turn.
void AppCoordinator::wireManualConnections() {
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    wifi_->onManualEvent = [weak](const ManualAttempt& attempt, const ManualConnectionEvent& event) {
        if (attempt.transport != TransportKind::wifi) return;
        if (auto self = weak.lock()) self->handleManualEvent(attempt, event);
    };
    // Automatic Wi-Fi connections wait while a manual attempt is current, whichever transport that
    // attempt uses. Once the coordinator is gone there is no attempt to protect, and the answer is
    // yes.
    wifi_->mayStartAutomatic = [weak] {
        auto self = weak.lock();
        return !self || !self->manualAttempt.get();
    };
    if (auto wired = std::dynamic_pointer_cast<USBTransport>(usb_)) {
        wired->onDetach = [weak] {
            auto self = weak.lock();
            if (!self) return;
            const auto keep = self;
            // The attempt ends before the reevaluation: while it is current, mayStartAutomatic
            // answers no, and Wi-Fi could not take over from the pulled cable.
            if (self->wiredManualAttemptKey()) self->finishManualAttempt();
            self->wifi_->reevaluate();
        };
    }
}

// --- Starting -----------------------------------------------------------------------------------------

void AppCoordinator::startManualConnection(const BluetoothDiscoveryKey& discovery,
                                           const std::optional<BluetoothTrustKey>& trust, bool pair) {
    // One attempt at a time, and none while a transport is active or Bluetooth stands back for
    // USB. The caller gets no sign of the refusal.
    if (manualAttempt.get() || bluetoothDeferredForUSB.get() || activeTransportKind.get()) return;
    const auto devices = availableDevices();
    // The page may act on a row that has since vanished, so the key must still be in the current
    // list. The entry found also supplies the attempt's name.
    const auto entry = std::find_if(devices.begin(), devices.end(),
                                    [&](const BluetoothDeviceSummary& d) { return d.id == discovery; });
    if (entry == devices.end()) return;
    const auto candidate = resolveDevice(discovery, trust);
    // Another host holds the iPad: a new pairing would take it away from that host.
    if (pair && candidate && candidate->service.route && candidate->service.route->busy) return;

    const auto keep = shared_from_this();  // a transport below may drop the last outside reference
    // A resolved candidate means Wi-Fi first, none means Bluetooth at once. The random id sets
    // this attempt apart from an earlier one to the same iPad.
    const ManualAttempt attempt{platform::UUID::random(), discovery, entry->name,
                                candidate ? TransportKind::wifi : TransportKind::bluetooth};
    // The attempt must be current before a transport is called: continueOverBluetooth and
    // handleManualEvent both drop whatever does not match manualAttempt.
    startManualAttempt(attempt);
    const std::weak_ptr<AppCoordinator> weak = keep;
    if (!candidate) return continueOverBluetooth(weak, attempt, discovery, std::nullopt, pair, trust);
    wifi_->connect(*candidate, pair, attempt, [weak, attempt, discovery, candidate, pair, trust] {
        continueOverBluetooth(weak, attempt, discovery, candidate, pair, trust);
    });
}

// Reached in two ways: directly with no candidate, when the attempt is already a Bluetooth one, or
// as Wi-Fi's fallback with the candidate it failed to start. The attempt and the discovery key are
// taken by value because the fallback changes both.
void AppCoordinator::continueOverBluetooth(const std::weak_ptr<AppCoordinator>& coordinator,
                                           ManualAttempt attempt, BluetoothDiscoveryKey discovery,
                                           const std::optional<WiFiDevice>& candidate, bool pair,
                                           const std::optional<BluetoothTrustKey>& trust) {
    const auto self = coordinator.lock();
    // The fallback can arrive after the user cancelled, the time-out fired or another attempt
    // began; it must not revive the old one.
    if (!self || self->manualAttempt.get() != attempt) return;
    if (candidate) {
        // Wi-Fi could not start: the same iPad over Bluetooth, when it advertises there.
        const auto seen = self->matchBluetoothSummary(candidate->key);
        if (!seen) {
            self->finishManualAttempt(
                ConnectionIssue{TransportKind::wifi, std::string(handshakeFailedMessage)});
            return;
        }
        // Only the local key moves to the Bluetooth entry. attempt.discovery keeps the key the
        // user picked, which is the one endManualAttempt compares, so cancelling still works after
        // the switch.
        discovery = seen->id;
        attempt.transport = TransportKind::bluetooth;
        // Publishes the changed transport, so that a later cancel goes to Bluetooth, and starts
        // the time-out afresh: a switch after 4 s leaves 15 s more, 19 s in total.
        self->startManualAttempt(attempt);
    }
    // Pairing goes by the discovered device, with the trust key passed along if there is one; a
    // plain connection needs an existing trust key.
    if (pair) {
        self->bluetoothControls_->connectManually(attempt, discovery, trust);
    } else if (trust) {
        self->bluetoothControls_->connectManuallyReplacing(attempt, *trust);
    }
    // Neither: nothing to ask of Bluetooth, and the attempt waits for its time-out.
}

void AppCoordinator::connectDevice(const std::optional<BluetoothTrustKey>& trust,
                                   const BluetoothDiscoveryKey& discovery) {
    // A device waiting on a paused cable is resumed over USB; any other goes the wireless way,
    // without asking for a new pairing.
    if (pendingConnectionKey() == discovery) return resumePendingConnection(discovery);
    startManualConnection(discovery, trust, false);
}

// Takes up a cable the user had disconnected. It needs no current attempt, a first attachment in
// the disconnected state and the transport's userDisconnected flag; otherwise nothing changes.
void AppCoordinator::resumePendingConnection(const BluetoothDiscoveryKey& discovery) {
    if (manualAttempt.get() || pendingConnectionKey() != discovery) return;
    const auto wired = std::dynamic_pointer_cast<USBTransport>(usb_);
    const auto& cables = usbAttachments.get();
    if (!wired || cables.empty()) return;
    const USBPhysicalAttachment cable = cables.front();
    if (cable.state != USBPhysicalAttachment::State::disconnected || !wired->userDisconnected) return;

    const auto keep = shared_from_this();
    startManualAttempt(ManualAttempt{platform::UUID::random(), discovery, cable.name, TransportKind::usb});
    // The transport-state handler ends the attempt: connected or disconnected without an issue, an
    // error with it. Without a device to dial the attempt waits for its time-out.
    if (!wired->userDisconnected || !wired->connectingDeviceID) return;
    const USBTransport::DeviceID device = *wired->connectingDeviceID;
    // The pause, the version mismatch and the handshake count of the previous connection are
    // cleared and the attachments published before dialling, so the new connection starts from a
    // clean state.
    wired->userDisconnected = false;
    wired->versionMismatch = false;
    wired->handshakeAttempt = 0;
    wired->publishPhysicalAttachments();
    wired->connect(device);
}

// Makes the attempt current, clears the previous issue and arms the time-out. It contacts no
// transport; the caller does that afterwards.
void AppCoordinator::startManualAttempt(const ManualAttempt& attempt) {
    finishManualAttempt();  // an older attempt is dropped, not cancelled at its transport
    if (connectionIssue.get()) connectionIssue = std::nullopt;
    manualAttempt = attempt;
    scheduleManualTimeout(attempt, manualAttemptTimeout);
}

// --- Time-out -----------------------------------------------------------------------------------------

void AppCoordinator::scheduleManualTimeout(const ManualAttempt& attempt, double delay) {
    // There is a single timer, so arming it replaces the previous deadline. A negative delay, as
    // from a prompt already past its expiry, becomes 0 and fires on a following turn of the main
    // queue.
    if (manualTimeout) manualTimeout->cancel();
    const std::weak_ptr<AppCoordinator> weak = weak_from_this();
    manualTimeout = platform::DispatchQueue::main()->asyncAfter(std::max(delay, 0.0), [weak, attempt] {
        if (auto self = weak.lock()) self->manualTimeoutFired(attempt);
    });
}

void AppCoordinator::manualTimeoutFired(const ManualAttempt& attempt) {
    if (manualAttempt.get() != attempt) return;
    const double now = wallNow();
    // A code still on screen outlives the plain time-out. With now at 1015 and an expiry at 1060,
    // the timer is armed again for 45 s; at or past the expiry the attempt ends.
    if (const auto& prompt = bluetoothPairingPrompt.get()) {
        const double expiresAt = prompt->expiresAt.timeIntervalSince1970();
        if (expiresAt > now) return scheduleManualTimeout(attempt, expiresAt - now);
    }
    const auto keep = shared_from_this();
    // The attempt is ended first and the issue set last, so a subscriber reacting to the issue
    // finds the attempt already over.
    endManualAttempt(attempt.discovery);
    connectionIssue = ConnectionIssue{attempt.transport, std::string(connectionTimedOutMessage)};
}

// --- Events and ends ----------------------------------------------------------------------------------

void AppCoordinator::endManualAttempt(const BluetoothDiscoveryKey& discovery) {
    const auto& current = manualAttempt.get();
    if (!current || current->discovery != discovery) return;
    // A copy, because current refers into manualAttempt, which finishManualAttempt changes before
    // the transport is told.
    const ManualAttempt attempt = *current;
    const auto keep = shared_from_this();
    // Finished before the transport cancels: an Ended event sent in answer no longer matches in
    // handleManualEvent and cannot raise an issue for a cancel the user asked for.
    finishManualAttempt();
    switch (attempt.transport) {
        case TransportKind::usb:
            if (auto wired = std::dynamic_pointer_cast<USBTransport>(usb_))
                wired->disconnectCable(std::nullopt);
            break;
        case TransportKind::wifi:
            wifi_->cancelManualAttempt(attempt);
            break;
        case TransportKind::bluetooth:
            bluetoothControls_->cancelManualConnection(attempt);
            break;
    }
}

void AppCoordinator::handleManualEvent(const ManualAttempt& attempt, const ManualConnectionEvent& event) {
    if (manualAttempt.get() != attempt) return;
    if (const auto* shown = event.as<ManualConnectionEvent::Prompt>()) {
        // Only the first prompt switches the settings to the status tab; a later update of a shown
        // prompt leaves the user where they are.
        if (!bluetoothPairingPrompt.get()) settingsTab = SettingsTab::status;
        bluetoothPairingPrompt = shown->prompt;
        // The deadline moves to the code's expiry: a code valid for 120 s replaces what was left
        // of the 15 s.
        scheduleManualTimeout(attempt, shown->prompt.expiresAt.timeIntervalSince1970() - wallNow());
    } else if (const auto* ended = event.as<ManualConnectionEvent::Ended>()) {
        std::optional<ConnectionIssue> failure;
        // An end without a failure text leaves no issue behind.
        if (ended->failure) failure = ConnectionIssue{attempt.transport, *ended->failure};
        finishManualAttempt(std::move(failure));
    } else if (const auto* connected = event.as<ManualConnectionEvent::Connected>()) {
        const auto keep = shared_from_this();
        bluetoothControls_->setUserDisconnected(false, connected->trustKey);
        finishManualAttempt();
    }
}

// --- The pairing code -----------------------------------------------------------------------------------

void AppCoordinator::respondToPairingPrompt(const std::optional<Bytes>& attemptID) {
    const auto& prompt = bluetoothPairingPrompt.get();
    // No prompt and no id count as a match, so an attempt can be cancelled before a code appears,
    // while an answer to an outdated code is ignored.
    const std::optional<Bytes> shown = prompt ? std::optional<Bytes>(prompt->attemptID) : std::nullopt;
    const auto& attempt = manualAttempt.get();
    if (shown != attemptID || !attempt) return;
    const BluetoothDiscoveryKey discovery = attempt->discovery;
    endManualAttempt(discovery);
}

void AppCoordinator::confirmPairingPrompt(const Bytes& attemptID) {
    const auto& prompt = bluetoothPairingPrompt.get();
    if (!prompt || prompt->attemptID != attemptID || prompt->isConfirmedOnMac) return;
    // A code expiring at this very moment already counts as expired.
    if (prompt->expiresAt.timeIntervalSince1970() <= wallNow()) return;
    const auto keep = shared_from_this();
    // The argument may refer into the prompt itself, which a transport can replace during the
    // calls below.
    const Bytes id = attemptID;
    // Wi-Fi is asked first and returns whether the prompt was its own; otherwise the confirmation
    // goes to Bluetooth.
    if (!wifi_->answerPrompt(id, true)) bluetoothControls_->confirmPairing(id);
}

// --- Disconnect, retry and discovery ------------------------------------------------------------------

void AppCoordinator::disconnectActiveDevice(std::uint64_t generation) {
    const auto kind = activeTransportKind.get();
    const auto wired = std::dynamic_pointer_cast<USBTransport>(usb_);
    std::optional<std::uint64_t> current;
    if (kind == TransportKind::usb) {
        if (!wired) return;
        current = wired->generation;
    } else {
        current = activeWirelessSessionGeneration();
    }
    if (!current || *current != generation) return;  // a page or menu built for an older session

    const auto keep = shared_from_this();
    if (kind == TransportKind::usb) {
        // Wi-Fi must not take the iPad up again when its cable is paused.
        if (const auto key = wired->deviceKey) wifi_->disconnect(key);
        wired->disconnectCable(std::nullopt);
        return;
    }
    if (const auto key = activeWirelessTrustKey()) wifi_->disconnect(key);
    // Skipped only when Wi-Fi is the active transport; a Bluetooth session has its Wi-Fi side
    // disconnected above and is then ended here.
    if (kind != TransportKind::wifi) bluetoothControls_->disconnectSession(generation);
}

void AppCoordinator::retryConnection() {
    const auto keep = shared_from_this();
    const auto& issue = connectionIssue.get();
    // An issue on a cable the user paused is retried by resuming that cable. Every other case
    // falls through to a full stop and start of the system services.
    if (issue && issue->transport == TransportKind::usb) {
        const auto key = pendingConnectionKey();
        const auto wired = std::dynamic_pointer_cast<USBTransport>(usb_);
        if (key && wired && wired->userDisconnected) {
            bluetoothControls_->reloadTrust();
            resumePendingConnection(*key);
            return;
        }
    }
    if (wifiAccessIssue.get()) wifiAccessIssue = std::nullopt;
    if (connectionIssue.get()) connectionIssue = std::nullopt;
    stopInput();
    bluetoothControls_->publishAvailability();
    updateKeyboardClutchMonitor(drawClutchEnabled.get(), drawClutchKey.get());
    startSystemServices();
}

// Changes nothing, despite its name: it only answers whether a rescan may run. An active Wi-Fi
// connection does not forbid it, USB or Bluetooth does.
bool AppCoordinator::prepareRescan() const {
    const auto kind = activeTransportKind.get();
    return !stoppingInput && !isPreparingForUpdate.get() && !bluetoothDeferredForUSB.get() &&
           (!kind || *kind == TransportKind::wifi) && !manualAttempt.get() && !bluetoothPairingPrompt.get();
}

void AppCoordinator::refreshDiscovery() {
    // Stricter than the gate alone: with Wi-Fi active prepareRescan says yes, yet nothing is
    // refreshed here.
    if (!prepareRescan() || activeTransportKind.get()) return;
    if (state.get().kind() == ConnectionState::Kind::handshaking) return;
    const auto keep = shared_from_this();
    wifi_->browseIfIdle();
    bluetoothControls_->refreshDiscovery(true);
}

}  // namespace quillcast
