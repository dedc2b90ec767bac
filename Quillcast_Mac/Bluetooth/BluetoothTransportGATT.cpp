// The callbacks of a link under way: the ladder from the connection through service discovery,
// characteristic discovery and notification subscription up to the pairing handshake; the loss or
// failure of a link, with the reconnection after a slow-link reroll and the recovery of a forget; and
// the routing of every value the iPad sends, by characteristic and frame type. Write completions and
// the ready-to-send signal hand back to the control channel.
//
// Everything runs on the I/O queue. A callback for another central, another peripheral, no plan or a
// session that moved on does nothing, so a late callback of a replaced link never touches the new one.
// The delayed slow-link check holds the transport weakly and rechecks the generation when it runs.
#include <algorithm>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "platform/Precondition.hpp"
#include "shared/BluetoothEndpointProfile.hpp"
#include "shared/BluetoothEndpointWire.hpp"

namespace quillcast {

using Phase = BluetoothEndpointSession::Phase;
using Phases = BluetoothEndpointSession::Phases;
using Failure = BluetoothRetryPolicy::Failure;
using platform::CBCharacteristic;
using platform::CBCharacteristicProperties;
using platform::CBError;
using platform::CBPeripheral;
using platform::CBService;
using platform::CBUUID;

namespace {

// The phases that come after a service has been selected. A service change in ending still closes
// the link, but peripheralDidModifyServices records no failure for it.
constexpr Phases modifyPhases{Phase::discoveringCharacteristics, Phase::subscribing, Phase::authenticating,
                              Phase::authenticated, Phase::ending};
constexpr Phases subscribedPhases{Phase::subscribing, Phase::authenticating, Phase::authenticated};
constexpr Phases handshakePhases{Phase::authenticating, Phase::authenticated};
// Adds ending to the handshake phases, because a revocation is still written, and its completion
// awaited, while the link is being closed.
constexpr Phases writePhases{Phase::authenticating, Phase::authenticated, Phase::ending};

constexpr const char* serviceNotFound = "Quillcast Bluetooth service not found";

// The transport's fields are read and changed here without a lock, so running on the one queue is
// what keeps them consistent.
void requireIOQueue(const BluetoothTransport& transport) {
    QC_PRECONDITION(transport.isOnIOQueue(), "Bluetooth delegate callbacks arrive on the I/O queue");
}

}  // namespace

// Besides filtering, a true result guarantees that connectionPlan is set; the callbacks below
// dereference the plan on the strength of it. The peripheral is compared by address, so another
// object for the same iPad does not pass.
bool BluetoothTransport::isLinkCallback(const CBPeripheral& from, Phases phases) const {
    return &from == peripheral.get() && connectionPlan &&
           endpointSession.isCurrent(connectionPlan->generation, phases);
}

// A manual connection still waiting for its service absorbs the failure and keeps waiting, so the
// error is only logged. Without such a wait the link fails, and the error travels with fail
// instead.
void BluetoothTransport::failDiscovery(const std::string& message, const std::optional<CBError>& error) {
    if (handleManualServiceFailure(message, false)) {
        logBluetoothError(error, "service_discovery");
        return;
    }
    fail(Failure::handshake, message, error);
}

// --- Connected -----------------------------------------------------------------------------------------

void BluetoothTransport::centralManagerDidConnectPeripheral(platform::CBCentralManager& central,
                                                            const std::shared_ptr<CBPeripheral>& connected) {
    requireIOQueue(*this);
    if (&central != manager.get() || !connected || !isLinkCallback(*connected, {Phase::connecting})) return;
    // Set before the slow-link check is scheduled and discovery is requested: both the check and
    // the services callback accept this phase alone.
    endpointSession.phase = Phase::discoveringServices;
    logDiscoveryStage("link");
    const std::int64_t connectionMs = connectionPlan->elapsedMs(uptime());
    // A quick connection is not watched further. New pairings and forget operations are left out
    // too, so a reroll cannot interrupt them.
    if (connectionPlan->mode == DirectPairingMode::resume && !forgetOperation && connectionMs >= slowLinkMs) {
        // The delay is in seconds, hence the division: 1500 ms would become 1.5. The time the
        // connection took is captured because the check needs it to work out how long the services
        // alone have been awaited.
        ioQueue->asyncAfter(dispatchNow() + static_cast<double>(slowLinkMs) / 1000.0,
                            [weak = weak_from_this(), generation = connectionPlan->generation, connectionMs] {
                                if (auto self = weak.lock())
                                    self->checkSlowServiceDiscovery(generation, connectionMs);
                            });
    }
    const BluetoothEndpointProfile profile =
        BluetoothEndpointProfile::current(connectionPlan->discoveryKey.endpoint);
    peripheral->discoverServices(std::vector<CBUUID>{CBUUID(profile.serviceUUID)});
}

// Rerolls a link that was slow twice over: slow to connect, and still without an answer to service
// discovery. An answer in the meantime has moved the phase on, and the check then does nothing.
void BluetoothTransport::checkSlowServiceDiscovery(std::uint64_t generation, std::int64_t connectionMs) {
    if (!endpointSession.isCurrent(generation, {Phase::discoveringServices}) || !connectionPlan ||
        forgetOperation)
        return;
    // Both figures count from the plan's own start, so the difference is the wait since the
    // connection. Connected at 2000 ms and checked at 3600 ms gives 1600 ms.
    const std::int64_t serviceWaitMs = connectionPlan->elapsedMs(uptime()) - connectionMs;
    // The retry count is handed on to the replacement link by reconnectRerolledLink, so the budget
    // covers a chain of rerolls; a slow iPad cannot keep the link cycling.
    if (connectionMs < slowLinkMs || serviceWaitMs < slowLinkMs ||
        connectionPlan->quality.retries >= BluetoothLinkQuality::rerollBudget)
        return;
    // Counted before reroll, which logs the number and starts the disconnect; the link-loss
    // handling later reads it from the plan.
    ++connectionPlan->quality.retries;
    log().notice(
        "ble_slow_link_detected attempt=%llu link_ms=%lld service_wait_ms=%lld credit_rtt_ms=na rx_gap=na",
        static_cast<unsigned long long>(generation), static_cast<long long>(connectionMs),
        static_cast<long long>(serviceWaitMs));
    reroll(*connectionPlan);
}

// Marks progress as well as logging it: on a resumed link outside a forget, the handshake timeout
// is armed again at this stage, so the time allowed applies to a stage and not to the whole climb.
// The name is printed with its length because a string_view need not end in a null.
void BluetoothTransport::logDiscoveryStage(std::string_view stage) {
    if (!connectionPlan) return;
    log().notice("ble_discovery attempt=%llu stage=%.*s elapsed_ms=%lld",
                 static_cast<unsigned long long>(connectionPlan->generation), static_cast<int>(stage.size()),
                 stage.data(), static_cast<long long>(connectionPlan->elapsedMs(uptime())));
    if (connectionPlan->mode == DirectPairingMode::resume && !forgetOperation)
        armHandshakeTimeout(stageHandshakeTimeout);
}

// --- Link loss -------------------------------------------------------------------------------------------

void BluetoothTransport::centralManagerDidFailToConnectPeripheral(platform::CBCentralManager& central,
                                                                  const std::shared_ptr<CBPeripheral>& failed,
                                                                  const std::optional<CBError>& error) {
    requireIOQueue(*this);
    if (&central == manager.get()) handleLinkLoss(failed, Failure::connect, error);
}

void BluetoothTransport::centralManagerDidDisconnectPeripheral(platform::CBCentralManager& central,
                                                               const std::shared_ptr<CBPeripheral>& lost,
                                                               const std::optional<CBError>& error) {
    requireIOQueue(*this);
    if (&central == manager.get()) handleLinkLoss(lost, Failure::disconnect, error);
}

// Finishes the old link and connects again after a reroll's disconnect. True means the loss is
// fully dealt with and the caller must stop; false leaves the link in place for the ordinary
// handling. The caller has checked that connectionPlan is set.
bool BluetoothTransport::reconnectRerolledLink() {
    const ConnectionPlan& plan = *connectionPlan;
    // Trust is looked up afresh, since the peer may have been removed or marked for pairing while
    // the disconnect was under way.
    const std::optional<BluetoothTrustedPeer> peer = trustStore && endpointSession.expectedTrustKey
                                                         ? trustStore->peer(*endpointSession.expectedTrustKey)
                                                         : std::nullopt;
    // The reconnection resumes existing trust, so it goes ahead only if nothing has overtaken it:
    // no Wi-Fi switch, manual connection, forget or manual disconnect, and the same trusted peer
    // under the same discovery key.
    const bool allowed = endpointSession.phase == Phase::cancelling && canDiscover() && !wifiConnecting &&
                         !manualConnection && !forgetOperation && peer &&
                         peer->discoveryKey() == plan.discoveryKey && !peer->requiresPairing &&
                         !manuallyDisconnected.contains(plan.discoveryKey);
    if (!allowed) {
        // The reroll left the published state at handshaking, so it is corrected here. The link
        // itself is then finished by handleLinkLoss, without a recorded failure if the phase is
        // cancelling.
        publishState(ConnectionState::disconnected());
        return false;
    }
    // Taken out of the plan before finishLink, so the user's attempt moves on to the new link
    // instead of ending with the old one. It goes to connect, or is ended explicitly below if
    // connect does not take.
    const std::optional<ManualAttempt> attempt = connectionPlan->manualAttempt;
    connectionPlan->manualAttempt.reset();
    // The key and the retry count are copied here because plan refers into connectionPlan, which
    // finishLink may clear; plan must not be used after that call.
    const BluetoothDiscoveryKey key = plan.discoveryKey;
    const int retries = plan.quality.retries;
    // Holds its own share of the peripheral, so the identifier can still be read once the link is
    // finished. The old object is also the fallback when the manager retrieves nothing for that
    // identifier.
    std::shared_ptr<CBPeripheral> target = peripheral;
    finishLink(false);
    if (auto retrieved = manager->retrievePeripherals({target->identifier()}); !retrieved.empty())
        target = retrieved.front();
    connect(target, key, DirectPairingMode::resume, peer, std::nullopt, attempt, retries);
    // A peripheral in place is the sign that connect took. Otherwise the attempt is ended, the
    // state published and the normal reconnection tried; the result is still true, because the old
    // link is already gone.
    if (peripheral) return true;
    if (attempt) publishManualEnded(*attempt, std::nullopt);
    publishState(ConnectionState::disconnected());
    reconnectIfNeeded();
    return true;
}

// The common path for a failed connect and a lost connection. The cases run from the most specific
// to the general: reroll, manual service wait, forget, deliberate close, and last a real failure
// that is recorded and published.
void BluetoothTransport::handleLinkLoss(const std::shared_ptr<CBPeripheral>& lost, Failure reason,
                                        const std::optional<CBError>& error) {
    // The null test matters by itself: a null report would otherwise equal an empty peripheral.
    if (!lost || lost != peripheral || !connectionPlan) return;
    // Copies: the steps below may end the link, and the plan with it.
    const BluetoothDiscoveryKey key = connectionPlan->discoveryKey;
    const std::uint64_t generation = connectionPlan->generation;
    logBluetoothError(error, BluetoothRetryPolicy::rawValue(reason));
    if (connectionPlan->rerollRequested && reconnectRerolledLink()) return;

    // Kept from the moment of the loss, so the tests further down do not depend on what the steps
    // in between do to the session.
    const Phase phase = endpointSession.phase;
    if (reason == Failure::disconnect) {
        // The link is already gone, hence true: the handler then finishes it at once and
        // reconnects, instead of asking for a disconnect whose report has already come.
        if ((phase == Phase::discoveringServices || phase == Phase::discoveringCharacteristics) &&
            handleManualServiceFailure(serviceNotFound, true))
            return;
        // Comes before the forget block, which reads the operation as this call leaves it.
        if (phase == Phase::ending) scheduleForgetRecovery(error);
    }

    // The disconnect a forget was waiting for has come. One recovery connection to the same iPad
    // is tried while the deadline allows it.
    if (forgetOperation && forgetOperation->phase == ForgetOperation::Phase::waitingForDisconnect) {
        const std::shared_ptr<CBPeripheral> target = lost;
        const platform::UUID operation = forgetOperation->id;
        finishLink(true);
        // The operation is examined again after finishLink. The id tells it from a new forget
        // started in its place, and an operation that has changed phase or run out of time is not
        // recovered.
        if (canDiscover() && forgetOperation && forgetOperation->id == operation &&
            forgetOperation->phase == ForgetOperation::Phase::waitingForDisconnect &&
            dispatchNow() < forgetOperation->deadline) {
            // Set before connecting, so if the recovery link is lost too, the loss skips this
            // block and is closed by the next one instead of starting another recovery.
            forgetOperation->phase = ForgetOperation::Phase::recovering;
            connect(target, key, DirectPairingMode::resume, std::nullopt, std::nullopt, std::nullopt, 0);
            if (peripheral) return;
        }
        finishLink(false);
        reconnectIfNeeded();
        return;
    }
    // These losses were asked for or belong to a forget, so no failure is recorded against the
    // iPad and no error is shown.
    if (phase == Phase::ending || phase == Phase::cancelling || forgetOperation) {
        finishLink(false);
        reconnectIfNeeded();
        return;
    }
    // A failed connect reported after the link got further is a late report of nothing.
    if (reason == Failure::connect && phase != Phase::connecting) return;

    // A loss during discovery has normally been taken over above, so this ends the wait in the
    // remaining cases, such as a connect that failed.
    if (manualConnection && isWaitingForManualService(endpointSession, *manualConnection))
        setManualConnection(std::nullopt);
    // Uses the copied generation. When the result says paused, even a failed connect is published
    // as plain disconnected; otherwise the system's own text is shown, or a general message when
    // there is none.
    const bool paused = recordFailure(reason, error, generation);
    finishLink(false);
    if (reason == Failure::disconnect || paused)
        publishState(ConnectionState::disconnected());
    else if (error && !error->localizedDescription.empty())
        publishState(ConnectionState::error(error->localizedDescription));
    else
        publishState(ConnectionState::error("Bluetooth connection failed"));
    // Last, so that reconnection starts with the old link finished and its outcome published.
    reconnectIfNeeded();
}

// --- Services and characteristics ----------------------------------------------------------------------

void BluetoothTransport::peripheralDidModifyServices(
    const std::shared_ptr<CBPeripheral>& from, const std::vector<std::shared_ptr<CBService>>& invalidated) {
    requireIOQueue(*this);
    // The service is matched by object, so changes to the iPad's other services leave the link
    // alone.
    if (!from || !isLinkCallback(*from, modifyPhases) || !selectedService ||
        std::find(invalidated.begin(), invalidated.end(), selectedService) == invalidated.end())
        return;
    if (manualConnection && isWaitingForManualService(endpointSession, *manualConnection)) {
        if (!handleManualServiceFailure(serviceNotFound, false)) fail(Failure::handshake, serviceNotFound);
        return;
    }
    // For a session that was fully ready, a vanished service is not held against the iPad: its
    // back-off is cleared. Before that point it counts as a failure, except in ending, where the
    // link is closing anyway.
    if (handshakeComplete && receivedHello && endpointSession.phase == Phase::authenticated &&
        endpointSession.discoveryKey)
        retryPolicy.forgetBackoff(*endpointSession.discoveryKey);  // a ready session's service moved on
    else if (endpointSession.phase != Phase::ending)
        recordFailure(Failure::serviceInvalidation, std::nullopt, endpointSession.generation);
    disconnect(ConnectionState::disconnected(),
               forgetOperation && forgetOperation->phase == ForgetOperation::Phase::waitingForDisconnect);
}

void BluetoothTransport::peripheralDidDiscoverServices(const std::shared_ptr<CBPeripheral>& from,
                                                       const std::optional<CBError>& error) {
    requireIOQueue(*this);
    if (!from || !isLinkCallback(*from, {Phase::discoveringServices})) return;
    if (error) {
        failDiscovery("Bluetooth service discovery failed", error);
        return;
    }
    const BluetoothEndpointProfile profile =
        BluetoothEndpointProfile::current(connectionPlan->discoveryKey.endpoint);
    const CBUUID serviceUUID(profile.serviceUUID);
    std::vector<std::shared_ptr<CBService>> matches;
    if (const auto& services = from->services())
        for (const auto& service : *services)
            if (service && service->uuid() == serviceUUID) matches.push_back(service);
    // Exactly one match is required: none, or two with the same UUID, is treated as not found. The
    // size is tested first because front on an empty vector is undefined.
    if (matches.size() != 1 || matches.front()->peripheral() != peripheral) {
        if (!handleManualServiceFailure(serviceNotFound, false)) fail(Failure::handshake, serviceNotFound);
        return;
    }
    // Kept as the reference for later callbacks, which compare against this very object.
    selectedService = matches.front();
    if (endpointSession.phase == Phase::discoveringServices)
        endpointSession.phase = Phase::discoveringCharacteristics;
    logDiscoveryStage("service");
    peripheral->discoverCharacteristics(std::vector<CBUUID>{CBUUID(profile.eventCharacteristicUUID),
                                                            CBUUID(profile.controlCharacteristicUUID)},
                                        selectedService);
}

void BluetoothTransport::peripheralDidDiscoverCharacteristics(const std::shared_ptr<CBPeripheral>& from,
                                                              const std::shared_ptr<CBService>& service,
                                                              const std::optional<CBError>& error) {
    requireIOQueue(*this);
    if (!from || !isLinkCallback(*from, {Phase::discoveringCharacteristics})) return;
    const BluetoothEndpointProfile profile =
        BluetoothEndpointProfile::current(connectionPlan->discoveryKey.endpoint);
    // A result for some other service is ignored, not failed. The test stands before the error
    // check so that an error about another service does not end this link.
    if (!service || service != selectedService || service->peripheral() != peripheral ||
        service->uuid() != CBUUID(profile.serviceUUID))
        return;
    if (error) {
        failDiscovery("Bluetooth characteristic discovery failed", error);
        return;
    }

    const CBUUID eventUUID(profile.eventCharacteristicUUID), controlUUID(profile.controlCharacteristicUUID);
    std::vector<std::shared_ptr<CBCharacteristic>> events, controls;
    if (const auto& characteristics = service->characteristics())
        for (const auto& characteristic : *characteristics) {
            if (!characteristic) continue;
            if (characteristic->uuid() == eventUUID) events.push_back(characteristic);
            if (characteristic->uuid() == controlUUID) controls.push_back(characteristic);
        }
    // The control characteristic must offer both kinds of write and notifications; a lab
    // acknowledgement, for example, goes out without response.
    constexpr std::uint32_t controlProperties = CBCharacteristicProperties::writeWithoutResponse |
                                                CBCharacteristicProperties::write |
                                                CBCharacteristicProperties::notify;
    // The size tests come first, so front is not reached on an empty list. A duplicate
    // characteristic makes the service incomplete just as a missing one does.
    const bool complete = events.size() == 1 && controls.size() == 1 &&
                          events.front()->service() == service && controls.front()->service() == service &&
                          events.front()->properties().contains(CBCharacteristicProperties::notify) &&
                          controls.front()->properties().contains(controlProperties);
    if (!complete) {
        constexpr const char* incomplete = "Quillcast Bluetooth service is incomplete";
        if (!handleManualServiceFailure(incomplete, false)) fail(Failure::handshake, incomplete);
        return;
    }

    if (manualConnection && isWaitingForManualService(endpointSession, *manualConnection)) {
        // A complete service found exactly at the deadline is already too late. The failure
        // handler compares the same deadline and then takes its expiry path instead of trying
        // again.
        if (dispatchNow() < *manualConnection->serviceDiscoveryDeadline) {
            // The forgotten iPad's new service is here: the wait is over and the link carries on.
            forgottenPeer.reset();
            setManualConnection(std::nullopt);
        } else {
            if (!handleManualServiceFailure(serviceNotFound, false))
                fail(Failure::handshake, serviceNotFound);
            return;
        }
    }

    // Stored before notifications are requested, because the notification callback recognises its
    // characteristic through these two fields.
    eventCharacteristic = events.front();
    controlCharacteristic = controls.front();
    log().info("ble_write_limits command=%lld request=%lld",
               static_cast<long long>(
                   peripheral->maximumWriteValueLength(platform::CBCharacteristicWriteType::withoutResponse)),
               static_cast<long long>(
                   peripheral->maximumWriteValueLength(platform::CBCharacteristicWriteType::withResponse)));
    if (endpointSession.phase == Phase::discoveringCharacteristics)
        endpointSession.phase = Phase::subscribing;
    logDiscoveryStage("characteristics");
    // The two subscriptions are confirmed by separate callbacks, in whichever order they arrive;
    // the ready flags collect them.
    peripheral->setNotifyValue(true, eventCharacteristic);
    peripheral->setNotifyValue(true, controlCharacteristic);
}

// --- Notifications ---------------------------------------------------------------------------------------

void BluetoothTransport::peripheralDidUpdateNotificationState(
    const std::shared_ptr<CBPeripheral>& from, const std::shared_ptr<CBCharacteristic>& characteristic,
    const std::optional<CBError>& error) {
    requireIOQueue(*this);
    if (!from || !characteristic || !isLinkCharacteristic(*characteristic)) return;

    // While unsubscribing, these callbacks answer the requests to stop, so a characteristic that
    // no longer notifies is the expected result here and not a failure.
    if (isLinkCallback(*from, {Phase::ending}) && unsubscribeTimer) {
        // An error counts as an answer too, so a failed unsubscribe does not hold up the close.
        if (!error && characteristic->isNotifying()) return;
        // Erasing makes a repeated report harmless: the second finds nothing to erase and cannot
        // trigger another disconnect.
        if (pendingUnsubscriptions.erase(characteristic.get()) == 0) return;
        logBluetoothError(error, "unsubscribe");
        if (pendingUnsubscriptions.empty())
            disconnect(
                ConnectionState::disconnected(),
                forgetOperation && forgetOperation->phase == ForgetOperation::Phase::waitingForDisconnect);
        return;
    }
    if (!isLinkCallback(*from, subscribedPhases)) return;
    // Applies after authentication as well: losing either subscription ends the link, since input
    // and control frames arrive through them.
    if (error || !characteristic->isNotifying()) {
        fail(Failure::subscribe, "Bluetooth notifications could not start", error);
        return;
    }
    // A repeated confirmation once pairing has begun must not start pairing again.
    if (endpointSession.phase != Phase::subscribing) return;
    if (characteristic == eventCharacteristic)
        eventNotificationsReady = true;
    else if (characteristic == controlCharacteristic)
        controlNotificationsReady = true;
    // Runs after either confirmation, so the first call comes with just one of the two flags set.
    startPairing();
}

// --- Values ------------------------------------------------------------------------------------------------

void BluetoothTransport::peripheralDidUpdateValue(const std::shared_ptr<CBPeripheral>& from,
                                                  const std::shared_ptr<CBCharacteristic>& characteristic,
                                                  const std::optional<CBError>& error) {
    requireIOQueue(*this);
    if (!from || !characteristic || !isLinkCallback(*from, handshakePhases) ||
        !isLinkCharacteristic(*characteristic) || !endpointSession.discoveryKey)
        return;
    // Stamped before decoding: the arrival time is the input path's clock.
    const InputArrival arrival{inputMailbox().input(), clock_->uptimeNanoseconds()};
    // Read in place: the characteristic's value changes only when the radio delivers the next one, in a
    // later call on this queue, and the hold keeps it while routing a frame ends the link.
    const std::shared_ptr<CBCharacteristic> held = characteristic;
    const std::optional<Bytes>& value = held->value();
    std::optional<BluetoothEndpointWire::FrameView> frame;
    // The view points into the held value and copies nothing. A reported error, a missing value
    // and bytes that do not decode all leave frame empty and end the link below.
    if (!error && value)
        frame = BluetoothEndpointWire::decodeView(*value, endpointSession.discoveryKey->endpoint);
    if (!frame) {
        fail(Failure::handshake, "Invalid Bluetooth endpoint frame", error);
        return;
    }
    if (held == controlCharacteristic)
        routeControlFrame(frame->type, frame->payload);
    else
        routeEventFrame(frame->type, frame->payload, arrival);
}

// The caller admits only authenticating and authenticated, so not authenticating here means
// authenticated.
void BluetoothTransport::routeControlFrame(FrameType type, ByteView payload) {
    const bool authenticating = endpointSession.phase == Phase::authenticating;
    switch (type) {
        case FrameType::revoke:
            // A plain revoke proves nothing: any peripheral can send one. Before authentication it
            // ends this link only; the stored trust changes only on a sealed revoke. Once the link
            // has authenticated, control frames are taken only inside secure frames.
            if (!authenticating) {
                log().notice("ble_plain_revoke_refused attempt=%llu",
                             static_cast<unsigned long long>(endpointSession.generation));
                return;
            }
            fail(Failure::unauthenticatedRevoke, "Pairing was cancelled on the iPad");
            return;
        case FrameType::pairingResponse:
            if (authenticating) handlePairingResponse(payload);  // a late copy after authentication: dropped
            return;
        case FrameType::pairingAck:
            // As with the response, a late copy after authentication is dropped without harming
            // the link.
            if (authenticating) handlePairingConfirmation(payload);
            return;
        default:
            fail(Failure::handshake, "Unexpected Bluetooth control frame");
            return;
    }
}

void BluetoothTransport::routeEventFrame(FrameType type, ByteView payload, const InputArrival& arrival) {
    const BluetoothEndpointProfile profile =
        BluetoothEndpointProfile::current(connectionPlan->discoveryKey.endpoint);
    if (type == FrameType::secure) {
        receiveSecureFrame(payload, arrival);
    } else if (type == FrameType::events && profile.acceptsOnEventCharacteristic(type)) {
        // The phase is checked inside: input that arrives while still authenticating fails the
        // link there. Secure frames are passed on in both phases.
        handleAuthenticatedInput(payload, arrival);  // the lab endpoint's plain input
    } else if (type == FrameType::events) {
        // Plain input on an endpoint whose profile does not accept it is reported as a security
        // failure, apart from the handshake failure used for other unexpected types.
        fail(Failure::security, "Unexpected Bluetooth input frame");
    } else {
        fail(Failure::handshake, "Unexpected Bluetooth input frame");
    }
}

// --- Writes ------------------------------------------------------------------------------------------------

void BluetoothTransport::peripheralDidWriteValue(const std::shared_ptr<CBPeripheral>& from,
                                                 const std::shared_ptr<CBCharacteristic>& characteristic,
                                                 const std::optional<CBError>& error) {
    requireIOQueue(*this);
    // Both the flag and the generation must match, so a completion left over from an earlier
    // session cannot remove a write of the present one from the queue.
    if (!from || !characteristic || !isLinkCallback(*from, writePhases) ||
        characteristic != controlCharacteristic || !isLinkCharacteristic(*characteristic) || !writeInFlight ||
        writeGeneration != endpointSession.generation)
        return;
    // Taken before the fields are cleared: the busy iPad's back-off is charged to this write's link.
    const std::uint64_t generation = writeGeneration;
    // Read first too: the control channel's steps below may end the link and drop the plan.
    const bool flowControlled =
        BluetoothEndpointProfile::current(connectionPlan->discoveryKey.endpoint).isVersion3();
    // Cleared before the steps below, which may start the next write; heartbeatTick would also
    // take a flag left set for a busy channel and put off its probe.
    writeInFlight = false;
    writeGeneration = 0;
    switch (writeQueue.pop(error.has_value(), dispatchNow())) {
        case BluetoothControlWriteQueue::Completion::revocationExpired:
            // The revocation ran out of time, so the link is closed without finishForget(true),
            // which is kept for a delivered one.
            unsubscribe();
            return;
        case BluetoothControlWriteQueue::Completion::revocationDelivered:
            finishForget(true);
            unsubscribe();
            return;
        case BluetoothControlWriteQueue::Completion::delivered:
            // The order is the priority on the channel: queued control frames, then the active
            // area, then acknowledgements, and the liveness probe last. If these leave a write in
            // flight or queued, a probe that is due is deferred again.
            sendControlFrame();
            flushActiveArea();
            // On a link without flow control a single counted frame stays pending here;
            // countEventAck sends at two.
            if (flowControlled) sendPendingEventAck();
            // Passes the generation of the completed write, so if a step above ended the link, the
            // tick does nothing.
            heartbeatTick(generation, false);
            return;
        case BluetoothControlWriteQueue::Completion::failed:
            break;
    }
    // During the handshake this ATT error means the iPad has no room for the link just now. It is
    // recorded as a busy peer and closed as a plain disconnect, with no error shown.
    if (endpointSession.phase == Phase::authenticating && error &&
        error->isATT(platform::CBATTErrorCode::insufficientResources)) {
        recordFailure(Failure::peerBusy, std::nullopt, generation);
        disconnect(ConnectionState::disconnected(), false);
        return;
    }
    // Called before fail, while the link and its forget operation are still as the failed write
    // left them.
    scheduleForgetRecovery(error);
    fail(Failure::write, "Bluetooth control message failed", error);
}

void BluetoothTransport::peripheralIsReadyToSendWriteWithoutResponse(
    const std::shared_ptr<CBPeripheral>& from) {
    requireIOQueue(*this);
    // A running unsubscribe timer means the link is in its final step, so nothing more is written.
    if (!from || !isLinkCallback(*from, writePhases) || unsubscribeTimer) return;
    sendControlFrame();
    // Does nothing outside authenticated or with a zero count, so it needs no guard for the
    // handshake and ending phases that writePhases lets through.
    sendPendingEventAck();
    // Sends a probe only if an earlier tick deferred one, for instance because the radio could not
    // take a write then.
    heartbeatTick(endpointSession.generation, false);
}

}  // namespace quillcast
