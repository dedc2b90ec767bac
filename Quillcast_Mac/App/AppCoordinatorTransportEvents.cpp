// The coordinator's side of the transports' four reports and the input route: one state and one device
// per kind, the route recomputed on every changed state, the routed device and tablet published, and
// the pipeline told about proximity. Main thread only; the pipeline is touched only through
// onPipelineQueue.
#include <array>

#include "Quillcast_Mac/App/AppCoordinator.hpp"
#include "Quillcast_Mac/App/TransportRouter.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothMainHandoff.hpp"
#include "Quillcast_Mac/Transports/USB/USBTransport.hpp"
#include "platform/Dispatch/DispatchClock.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Log/Logger.hpp"
#include "shared/IPadModelDB.hpp"

namespace quillcast {

namespace {

const platform::Logger& transportLog() {
    static const platform::Logger logger("com.quillcast.mac", "transport");
    return logger;
}

bool endsLink(const ConnectionState& state) {
    return state.kind() == ConnectionState::Kind::error ||
           state.kind() == ConnectionState::Kind::disconnected;
}

}  // namespace

const ConnectionState& AppCoordinator::storedState(TransportKind kind) const {
    static const ConnectionState disconnected;
    auto found = transportStates.find(kind);
    return found == transportStates.end() ? disconnected : found->second;
}

std::optional<ConnectedDevice> AppCoordinator::storedDevice(TransportKind kind) const {
    auto found = transportDevices.find(kind);
    if (found == transportDevices.end()) return std::nullopt;
    return found->second;
}

ConnectionState AppCoordinator::routedState(TransportKind kind) const {
    const ConnectionState& reported = storedState(kind);
    if (!reported.isConnected()) return reported;
    // The transport named the iPad when it connected, before the iPad named its model; once it has,
    // the model's name stays, whatever route computation follows.
    const auto device = storedDevice(kind);
    if (!device || device->modelIdentifier.empty()) return reported;
    return ConnectionState::connected(IPadModelDB::entry(device->modelIdentifier).name);
}

// --- State reports ----------------------------------------------------------------------------------

void AppCoordinator::handleTransportState(TransportKind kind, const ConnectionState& reported) {
    if (stoppingInput) return;
    if (storedState(kind) == reported) return;  // a repeated report costs this comparison only
    const auto keep = shared_from_this();       // a transport called below may drop the last reference
    transportStates.insert_or_assign(kind, reported);
    if (!reported.isConnected())
        onPipelineQueue([kind](InputPipeline& p) { p.lastTimestampByTransport.erase(kind); });

    switch (kind) {
        case TransportKind::usb:
            if (endsLink(reported)) transportDevices.erase(kind);
            if (reported.isConnected()) finishManualAttempt();
            if (manualAttempt.get() && manualAttempt.get()->transport == TransportKind::usb) {
                if (auto message = reported.errorMessage()) {
                    finishManualAttempt(ConnectionIssue{TransportKind::usb, *message});
                    // The cable goes back to paused, as if the user had disconnected it.
                    if (auto wired = std::dynamic_pointer_cast<USBTransport>(usb_))
                        wired->disconnectCable(std::nullopt);
                } else if (reported.kind() == ConnectionState::Kind::disconnected) {
                    finishManualAttempt();
                }
                routeInput();
            } else {
                routeInput();
                if (reported.isConnected()) exitUSBDeferral("usb_hello");
            }
            break;
        case TransportKind::wifi:
            if (endsLink(reported)) transportDevices.erase(kind);
            routeInput();
            break;
        case TransportKind::bluetooth:
            if (endsLink(reported)) transportDevices.erase(kind);
            routeInput();
            wifi_->reevaluate();
            break;
    }

    updateTabletProximity();
    if (state.get().isConnected()) sendActiveAreaOverlay();
}

// --- The route --------------------------------------------------------------------------------------

void AppCoordinator::routeInput() {
    // A renewal in flight counts as access: its answer arrives through the monitor's callbacks.
    const CursorAccessMonitor& access = *cursorAccess_;
    if (!(access.pending || access.validUntil > access.now() || access.check())) {
        if (activeTransportKind.get()) {
            handleCursorAccessDenied();
            return;
        }
        const ConnectionState denied = ConnectionState::error(std::string(permissionRequiredMessage));
        if (state.get() != denied) state = denied;
        if (connectedDevice.get()) connectedDevice = std::nullopt;
        return;
    }

    // Held strongly: suspend or resume may re-enter the coordinator and replace nothing under us.
    const std::array<std::shared_ptr<Transport>, 3> transports{usb_, wifi_, bluetooth_};
    const TransportRouter::Decision decision = TransportRouter::decide(transports, transportStates);
    const std::optional<TransportKind> routed = decision.active;
    const std::optional<TransportKind> previous = activeTransportKind.get();
    const bool switched = routed != previous;

    ConnectionState target;
    if (switched) {
        stopWirelessSummary();
        cursorAccess_->invalidate();  // every route change drops the grant
        transportLog().osLog(platform::LogLevel::info, "input_route=%{public}s uptime_ns=%{public}llu",
                             routed ? std::string(caseName(*routed)).c_str() : "idle",
                             static_cast<unsigned long long>(platform::currentClock().uptimeNanoseconds()));
        resetPencilResolverCache();
        const bool idle = !routed;
        onPipelineQueue([idle](InputPipeline& p) {
            p.grantUntil = 0;
            p.blocksRetiredFingerScroll = false;
            if (idle) {
                p.flushFingerMoves(false);
                p.pendingMove.reset();
                p.setClutchKeyPressed(false);
            }
            p.resetInput(idle, true);
        });
        if (idle) {
            ++drawClutchStatusGeneration;
            if (isDrawClutchPressed.get()) isDrawClutchPressed = false;
        }
        activeTransportKind = routed;
        applyPipelineSnapshot();
        wifi_->setBluetoothActive(routed == TransportKind::bluetooth);
        if (idle && (previous == TransportKind::wifi || previous == TransportKind::bluetooth)) {
            // The wireless link is gone: a cable iPad waiting in back-off is dialled now.
            if (auto wired = std::dynamic_pointer_cast<USBTransport>(usb_)) wired->retryConnectNow();
        }
    }
    target = routed ? routedState(*routed) : idleConnectionState();
    if (state.get() != target) state = target;
    if (routed && connectionIssue.get()) connectionIssue = std::nullopt;

    for (const auto& transport : transports) {
        if (decision.suspendedKinds.contains(transport->kind())) {
            transport->suspend();
        } else {
            transport->resume();
        }
    }
    publishActiveDevice();

    if (!switched) return;
    applyPipelineSnapshot();
    startWirelessSummary();
    // Starting the summary asks for the grant, and a refusal stops input inside this call. The mailbox
    // then follows the route that holds now, not the one decided above.
    auto mailbox = bluetooth_->realtimeMailbox();
    if (activeTransportKind.get() != routed) {
        if (mailbox) mailbox->setEnabled(false);
        return;
    }
    if (mailbox && mailbox->setEnabled(routed == TransportKind::bluetooth)) bluetooth_->scheduleInputDrain();
}

ConnectionState AppCoordinator::idleConnectionState() const {
    const std::array<TransportKind, 3> kinds{usb_->kind(), wifi_->kind(), bluetooth_->kind()};
    auto any = [&](ConnectionState::Kind wanted) {
        for (TransportKind kind : kinds)
            if (storedState(kind).kind() == wanted) return true;
        return false;
    };
    if (any(ConnectionState::Kind::handshaking)) return ConnectionState::handshaking();
    if (any(ConnectionState::Kind::discovering)) return ConnectionState::discovering();
    // The user paused the cable: that is why nothing is connected, whatever another transport lacks.
    const auto& cables = usbAttachments.get();
    if (!cables.empty() && cables.front().state == USBPhysicalAttachment::State::disconnected)
        return ConnectionState::disconnected();
    for (TransportKind kind : kinds) {
        const auto message = storedState(kind).errorMessage();
        if (message && !message->empty()) return storedState(kind);
    }
    return ConnectionState::disconnected();
}

// --- Events and devices -----------------------------------------------------------------------------

void AppCoordinator::handleTransportEvent(TransportKind kind, const PencilEvent& event) {
    if (!inactiveReasons.empty() || isPreparingForUpdate.get() || stoppingInput) return;
    if (activeTransportKind.get() != kind) return;
    // Without a known display nothing is mapped anyway, so the grant is not asked.
    if (!displayMapping.get().snapshot.displays().empty() && !cursorAccess_->isGranted()) return;
    onPipelineQueue([&](InputPipeline& p) { p.handle(event, kind); });
    markPencilTestIfInputReceived();
}

void AppCoordinator::handleDeviceConnected(TransportKind kind, const ConnectedDevice& device) {
    transportDevices.insert_or_assign(kind, device);
    publishActiveDevice();
}

void AppCoordinator::handleDeviceInfo(TransportKind kind, const DeviceInfo& info) {
    auto found = transportDevices.find(kind);
    if (found != transportDevices.end()) {
        ConnectedDevice& device = found->second;  // link speed and iPad size stay
        device.modelIdentifier = info.modelIdentifier;
        device.osVersion = info.osVersion.value_or("");
        device.batteryLevel = info.batteryLevel;
        device.isCharging = info.isCharging.value_or(false);
    }
    publishActiveDevice();
    if (state.get().isConnected() && connectedDevice.get()) {
        const ConnectionState named =
            ConnectionState::connected(IPadModelDB::entry(connectedDevice.get()->modelIdentifier).name);
        if (state.get() != named) state = named;
    }
}

void AppCoordinator::publishActiveDevice() {
    const std::optional<ConnectedDevice> old = connectedDevice.get();
    const platform::CGSize oldSize = old ? old->ipadSize : platform::CGSize{0, 0};
    std::optional<ConnectedDevice> fresh;
    if (activeTransportKind.get()) fresh = storedDevice(*activeTransportKind.get());
    if (fresh) {
        const bool sameTablet =
            old && old->modelIdentifier == fresh->modelIdentifier && oldSize == fresh->ipadSize;
        if (!sameTablet) persistMappingTablet(*fresh);
        if (!old || oldSize.width != fresh->ipadSize.width || oldSize.height != fresh->ipadSize.height) {
            updateDisplayMapping(fresh);  // publishes connectedDevice itself
            return;
        }
    }
    if (connectedDevice.get() != fresh) connectedDevice = fresh;
}

void AppCoordinator::persistMappingTablet(const ConnectedDevice& device) {
    const MappingTablet tablet =
        MappingTablet::forModel(device.modelIdentifier, device.ipadSize.width, device.ipadSize.height);
    if (IPadModelDB::shortName(tablet.identifier) == "iPad") return;  // a model the table does not list
    if (lastMappingTablet == tablet) return;
    lastMappingTablet = tablet;
    try {
        defaults_->set(std::string(mappingTabletKey), platform::PropertyList(platform::encodeJSON(tablet)));
    } catch (const platform::JSONEncodingError&) {
        defaults_->remove(mappingTabletKey);  // an older tablet must not stand in for this one
    }
}

void AppCoordinator::updateTabletProximity() {
    bool wanted = false;
    if (state.get().isConnected() && inactiveReasons.empty() &&
        !displayMapping.get().snapshot.displays().empty()) {
        // A lapsed grant being renewed: keep what is published until the answer comes.
        if (cursorAccess_->pending && !(cursorAccess_->validUntil > cursorAccess_->now())) return;
        wanted = true;
    }
    onPipelineQueue([wanted](InputPipeline& p) {
        if (p.publishedProximity == wanted) return;
        p.publishedProximity = wanted;
        if (const auto& injector = p.injector()) {
            if (wanted) {
                injector->enterProximity();
            } else {
                injector->exitProximity();
            }
        }
    });
}

void AppCoordinator::resetPencilResolverCache() {
    pencilResolver.lastApp.reset();
    pencilResolver.lastScenario.reset();
    pencilResolver.second.clear();
}

// --- Round trips ------------------------------------------------------------------------------------

void AppCoordinator::handleRoundTrip(TransportKind kind, double milliseconds) {
    if (activeTransportKind.get() != kind) return;
    recordRoundTrip(milliseconds);
}

void AppCoordinator::recordRoundTrip(double milliseconds) {
    onPipelineQueue([milliseconds](InputPipeline& p) {
        const double now = platform::systemUptime();
        if (!p.metrics.lastActive || now - *p.metrics.lastActive > roundTripActivityWindow) return;
        p.metrics.rttTotal += milliseconds;
        ++p.metrics.rttCount;
    });
}

}  // namespace quillcast
