// The authenticated session on a Bluetooth link: opening the iPad's secure frames (held back while
// the handshake still runs), the iPad's Hello and the credit window of a production link, the echoes
// of the Mac's pings, the iPad's DeviceInfo, revoke and close, the slow-link check before readiness,
// and the step that declares the link ready. Runs on the I/O queue.
#include <cmath>
#include <exception>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "shared/BluetoothEndpointProfile.hpp"
#include "shared/BluetoothV3CreditRequest.hpp"
#include "shared/Hello.hpp"

namespace quillcast {

using Phase = BluetoothEndpointSession::Phase;
using Failure = BluetoothRetryPolicy::Failure;
using Publication = BluetoothMainHandoff::Publication;

namespace {
// Reported for each Hello that handleHello turns away, also one that cannot be decoded or does not
// come from the iPad's side.
constexpr const char* versionMismatch = "Bluetooth version mismatch — update Quillcast on both devices";
}  // namespace

// --- Secure frames -----------------------------------------------------------------------------------------

void BluetoothTransport::receiveSecureFrame(ByteView payload, const InputArrival& arrival) {
    // Frames are accepted from the authenticating phase on, because the iPad may send secure data
    // before the handshake is complete here. Without a receiver there is nothing to open them
    // with, so that ends the link as well.
    if ((endpointSession.phase != Phase::authenticating && endpointSession.phase != Phase::authenticated) ||
        !secureReceiver) {
        fail(Failure::handshake, "Encrypted Bluetooth data arrived too early");
        return;
    }
    // Opened into the transport's kept buffer, taken out while the frame is handled (a handler may
    // make the iPad answer at once, and that frame gets a buffer of its own), so steady input
    // allocates nothing here.
    Bytes opened = std::move(openedSecurePayload);
    FrameType type;
    try {
        // The receiver advances only when the frame opened; one that does not ends the link anyway.
        type = secureReceiver->openInto(payload, opened);
    } catch (const std::exception&) {
        fail(Failure::security, "Bluetooth data authentication failed");
        return;
    }
    // Only this path hands the buffer back to openedSecurePayload. A frame that is held back keeps
    // its storage, so the next frame opens into a fresh one.
    if (handshakeComplete) {
        handleSecureFrame(type, opened, arrival);
        openedSecurePayload = std::move(opened);
        return;
    }
    // The limit bounds the memory a peer can occupy before the handshake completes. With
    // maxBufferedSecureFrames already held, the next frame fails the link instead of being
    // dropped, since a silent gap could lose a Hello or input.
    if (bufferedSecureFrames.size() >= maxBufferedSecureFrames) {
        fail(Failure::handshake, "Bluetooth handshake sent too much data");
        return;
    }
    // What is queued is the opened payload, as the receiver has already advanced past this frame
    // and could not open it again. The original arrival stays with it.
    bufferedSecureFrames.push_back({type, std::move(opened), arrival});
}

// Dispatches one opened frame by type. A case that accepts its frame returns; one that breaks out
// of the switch reaches the failure at the end, so an unknown type or a malformed close ends the
// link.
void BluetoothTransport::handleSecureFrame(FrameType type, const Bytes& payload,
                                           const InputArrival& arrival) {
    if (endpointSession.phase != Phase::authenticated) return;
    switch (type) {
        case FrameType::hello:
            handleHello(payload);
            return;
        case FrameType::events: {
            if (!connectionPlan ||
                !BluetoothEndpointProfile::current(connectionPlan->discoveryKey.endpoint).isVersion3()) {
                // Secure input of a lab link: no acknowledgement and no readiness step.
                if (auto entries = decodeInputFrame(payload, arrival))
                    enqueueInput(*entries, arrival.generation);
                return;
            }
            // markReady must run before the receivedHello test because it is what sets that flag.
            // If a Hello left a pending device, input makes the link ready and passes; if no Hello
            // came, markReady does nothing and the test fails the link. On a link that is already
            // ready the call has no effect.
            markReady(endpointSession.generation);  // the first input ends the credit wait
            if (!receivedHello) {
                fail(Failure::handshake, "Bluetooth input arrived before Hello");
                return;
            }
            handleAuthenticatedInput(payload, arrival);
            return;
        }
        case FrameType::deviceInfo:
            handleDeviceInfo(payload);
            return;
        case FrameType::pong:
            handlePong(payload);
            return;
        case FrameType::revoke:
            handleRevoke();
            return;
        case FrameType::close:
            // A close carries no payload; one with bytes in it counts as an unexpected frame.
            if (payload.empty()) {
                handleClose();
                return;
            }
            break;
        default:
            break;
    }
    fail(Failure::handshake, "Unexpected Bluetooth frame");
}

// --- Hello and the credit window ---------------------------------------------------------------------------

void BluetoothTransport::handleHello(ByteView payload) {
    // The version must equal the one of the endpoint's current profile exactly; a newer one is
    // refused just like an older one.
    const std::optional<Hello> hello = Hello::decode(payload);
    if (!hello || !connectionPlan || !peripheral ||
        hello->version !=
            BluetoothEndpointProfile::current(connectionPlan->discoveryKey.endpoint).helloVersion ||
        hello->side != Side::iPad) {
        fail(Failure::handshake, versionMismatch);
        return;
    }
    // Held: the send below may end the link, which drops the transport's reference.
    const std::shared_ptr<ConnectionPlan> held = connectionPlan;
    ConnectionPlan& plan = *held;
    // The two conditions cover both stages: pendingDevice is set from the first Hello until
    // readiness, receivedHello from readiness on. A repeated Hello therefore cannot replace the
    // device or restart the credit request.
    if (receivedHello || plan.pendingDevice) return;  // a second Hello

    const std::uint64_t generation = endpointSession.generation;
    touchLiveness();
    armStabilityCheck(generation);
    log().notice("ble_handshake attempt=%llu result=ready elapsed_ms=%lld low_latency_requested=%s",
                 static_cast<unsigned long long>(generation),
                 static_cast<long long>(plan.elapsedMs(uptime())),
                 hello->flags.contains(HelloFlags::flag16) ? "true" : "false");
    ConnectedDevice device;
    // Hello supplies only the screen size. handleDeviceInfo fills in the model, system version and
    // battery if that frame arrives before readiness.
    device.ipadSize = {static_cast<double>(hello->ipadW), static_cast<double>(hello->ipadH)};
    plan.pendingDevice = std::move(device);

    if (hello->version == Hello::bluetoothV3Version) {
        const bool ten = hello->flags.contains(HelloFlags::flag8);
        const BluetoothV3CreditRequest::Message& request =
            ten ? BluetoothV3CreditRequest::tenCredits : BluetoothV3CreditRequest::eightCredits;
        // A false result has two meanings, told apart by comparing the plan: if it changed, the
        // link is gone and nothing more may be done; if not, the request just was not sent,
        // creditRequest stays empty and the link becomes ready below without waiting.
        if (sendSecureControl(FrameType::ping, request, false)) {
            if (connectionPlan != held) return;  // a seal that failed ended the link
            // The exact bytes are kept because handlePong accepts only an echo identical to them,
            // and the send time gives the credit round trip.
            plan.creditRequest = Bytes(request.begin(), request.end());
            plan.creditSentAt = uptime();
            log().notice("ble_credit_request attempt=%llu window=%ld",
                         static_cast<unsigned long long>(generation), static_cast<long>(ten ? 10 : 8));
        } else if (connectionPlan != held) {
            return;
        }
    }
    // Only a resumed link waits for its credit echo. A pairing link becomes ready at once, so an
    // echo that comes later is measured and logged but finds no pending device and starts no
    // slow-link check.
    if (plan.mode == DirectPairingMode::resume && plan.creditRequest) {
        // The credit echo, a first input frame or this watchdog declares the link ready.
        ioQueue->asyncAfter(dispatchNow() + creditWatchdogDelay, [weak = weak_from_this(), generation] {
            // Firing late does no harm: markReady ignores another generation and a link whose
            // device was already delivered.
            if (auto self = weak.lock()) self->markReady(generation);
        });
        return;
    }
    markReady(generation);
}

void BluetoothTransport::armStabilityCheck(std::uint64_t generation) {
    // At most one check is pending. The deadline travels with the generation so that
    // stabilityCheckFired can reject a call for another link or one that comes too early.
    if (stabilityCheck) stabilityCheck->cancel();
    const platform::DispatchTime deadline = dispatchNow() + stabilityDelay;
    stabilityCheck = ioQueue->asyncAfter(deadline, [weak = weak_from_this(), generation, deadline] {
        if (auto self = weak.lock()) self->stabilityCheckFired(generation, deadline);
    });
}

bool BluetoothTransport::sendTimingPing(bool immediatePreferred) {
    const auto stamp = static_cast<std::uint64_t>(uptime() * 1000.0);
    std::uint8_t payload[8];
    // The stamp is the uptime in whole milliseconds, lowest byte first; handlePong reads it back
    // in the same order. At 1.5 s it is 1500, or 0x05DC, sent as DC 05 and six zero bytes.
    for (int i = 0; i < 8; ++i) payload[i] = static_cast<std::uint8_t>(stamp >> (8 * i));
    return sendSecureControl(FrameType::ping, ByteView(payload, sizeof payload), immediatePreferred);
}

// --- Echoes of the Mac's pings -----------------------------------------------------------------------------

void BluetoothTransport::handlePong(ByteView payload) {
    const bool version3 =
        connectionPlan &&
        BluetoothEndpointProfile::current(connectionPlan->discoveryKey.endpoint).isVersion3();
    // A credit echo is recognised by its form and only on a version 3 link. Any other payload goes
    // on to the timing echo below, where it must be exactly 8 bytes long.
    if (const std::optional<int> window = BluetoothV3CreditRequest::parse(payload); version3 && window) {
        ConnectionPlan& plan = *connectionPlan;
        // An echo that matches no outstanding request, such as a duplicate after the reset below,
        // only counts as a sign of life and leaves the first measurement alone.
        if (!plan.creditRequest ||
            !std::equal(plan.creditRequest->begin(), plan.creditRequest->end(), payload.begin(),
                        payload.end()) ||
            !plan.creditSentAt) {
            touchLiveness();
            return;
        }
        plan.creditRequest.reset();
        const double rtt = (uptime() - *plan.creditSentAt) * 1000.0;
        plan.creditRTT = rtt;
        log().notice("ble_credit_window attempt=%llu result=%s window=%ld elapsed_ms=%lld credit_rtt_ms=%f",
                     static_cast<unsigned long long>(endpointSession.generation),
                     *window == 10 ? "confirmed" : "echo_only", static_cast<long>(*window),
                     static_cast<long long>(plan.elapsedMs(uptime())), rtt);
        if (plan.pendingDevice) {
            // The plan is held: the check may end the link, which drops the transport's reference.
            const std::shared_ptr<ConnectionPlan> held = connectionPlan;
            // A slow credit echo is judged at once. A faster one first gets a timing ping, whose
            // echo brings the second sample to checkSlowLink; if that ping cannot be sent, the
            // credit time decides alone, so that readiness does not hang on an echo that will not
            // come.
            if (rtt >= BluetoothLinkQuality::slowRoundTripMs) {
                checkSlowLink(plan, std::nullopt);
                if (endpointSession.phase != Phase::authenticated) return;
            } else if (!sendTimingPing(false)) {
                checkSlowLink(plan, std::nullopt);
            }
        }
        touchLiveness();
        return;
    }
    if (payload.size() != 8) return;  // a pong of another form
    std::uint64_t stamp = 0;
    // Reads from the last byte down, so the lowest byte ends up lowest. A stamp of 1500 echoed at
    // an uptime of 1.53 s gives a sample of about 30 ms.
    for (int i = 7; i >= 0; --i) stamp = (stamp << 8) | payload[static_cast<std::size_t>(i)];
    const double sample = 1000.0 * uptime() - static_cast<double>(stamp);
    // A stamp ahead of the clock gives a negative time, which is neither logged nor reported; the
    // frame still counts as a sign of life.
    if (sample >= 0) {
        // The counter rises only while it is at most 2, so these log lines stop once it reaches 3.
        if (connectionPlan && connectionPlan->initialPongs <= 2) {
            ++connectionPlan->initialPongs;
            log().notice("ble_initial_rtt attempt=%llu sample=%ld ms=%f",
                         static_cast<unsigned long long>(endpointSession.generation),
                         static_cast<long>(connectionPlan->initialPongs), sample);
        }
        // Applies only between the credit echo and readiness. An earlier timing echo has no credit
        // time to be judged with, and a later one no longer affects readiness.
        if (connectionPlan && connectionPlan->pendingDevice && connectionPlan->creditRTT) {
            const std::shared_ptr<ConnectionPlan> held = connectionPlan;
            checkSlowLink(*held, sample);
            if (endpointSession.phase != Phase::authenticated) return;
        }
        publish(std::nullopt, handoff->session(), [sample](BluetoothTransport& t) {
            if (auto callback = t.onRTT) callback(sample);
        });
    }
    touchLiveness();
}

// --- Slow links --------------------------------------------------------------------------------------------

void BluetoothTransport::checkSlowLink(ConnectionPlan& plan, std::optional<double> initialRTT) {
    if (!plan.creditRTT || !plan.pendingDevice) return;
    if (!endpointSession.isCurrent(plan.generation, {Phase::authenticated})) return;
    const BluetoothLinkQuality::Verdict verdict = plan.quality.assess(*plan.creditRTT, initialRTT);
    if (verdict == BluetoothLinkQuality::Verdict::healthy) {
        markReady(plan.generation);
        return;
    }
    // An initial_rtt_ms of -1 means that the credit time was judged without a timing sample.
    log().notice("ble_slow_link_detected attempt=%llu credit_rtt_ms=%f initial_rtt_ms=%f rx_gap=na",
                 static_cast<unsigned long long>(plan.generation), *plan.creditRTT,
                 initialRTT ? *initialRTT : -1.0);
    // While a forget operation is under way the link is not rerolled; it is declared ready in
    // spite of being slow.
    if (verdict == BluetoothLinkQuality::Verdict::reroll && !forgetOperation) {
        reroll(plan);
        return;
    }
    markReady(plan.generation);
}

// --- DeviceInfo, revoke and close --------------------------------------------------------------------------

void BluetoothTransport::handleDeviceInfo(ByteView payload) {
    DeviceInfo info;
    try {
        info = platform::decodeJSON<DeviceInfo>(payload);
    } catch (const std::exception&) {
        return;  // dropped: no failure, no sign of life
    }
    touchLiveness();
    if (connectionPlan && connectionPlan->pendingDevice) {
        // Before readiness the details are merged into the pending device, with an absent system
        // version stored as empty and an absent charging flag as false. After readiness the info
        // is published on its own, absent fields included.
        ConnectedDevice& device = *connectionPlan->pendingDevice;
        device.modelIdentifier = info.modelIdentifier;
        device.osVersion = info.osVersion.value_or(std::string());
        device.batteryLevel = info.batteryLevel;
        device.isCharging = info.isCharging.value_or(false);
        return;  // it reaches the application with the device
    }
    publish(Publication::deviceInfo, handoff->session(), [info = std::move(info)](BluetoothTransport& t) {
        if (auto callback = t.onDeviceInfo) callback(info);
    });
}

void BluetoothTransport::handleRevoke() {
    // Both keys are copied first, since they are still needed while the pairing is removed and the
    // link is taken down.
    const std::optional<BluetoothTrustKey> key = endpointSession.authenticatedTrustKey;
    const std::optional<BluetoothDiscoveryKey> discovery = endpointSession.discoveryKey;
    if (!key || !discovery || !trustStore) return;
    try {
        // The stored pairing goes first: if that throws, the link fails and the routes and the
        // user-disconnect record stay as they were.
        trustStore->removePeer(key->endpoint, key->peerID);
    } catch (const std::exception&) {
        fail(Failure::handshake, "Could not forget the paired iPad");
        return;
    }
    forgetRoutes(*key, discovery);
    publishTrustedDevices();
    // Must follow forgetRoutes, which erases this same key from manuallyDisconnected through
    // clearUserDisconnect. In the other order the block would be lost and canAutoConnect could let
    // the iPad reconnect.
    manuallyDisconnected.insert(*discovery);  // the iPad forgot this Mac: no automatic reconnection
    disconnect(ConnectionState::disconnected(), false);
}

void BluetoothTransport::handleClose() {
    // An orderly close is no failure, so the peripheral's back-off is dropped. Unlike a revoke, it
    // keeps the pairing and adds no block on automatic reconnection.
    if (endpointSession.discoveryKey) retryPolicy.forgetBackoff(*endpointSession.discoveryKey);
    disconnect(ConnectionState::disconnected(), false);
}

// --- Readiness ---------------------------------------------------------------------------------------------

void BluetoothTransport::markReady(std::uint64_t generation) {
    if (!endpointSession.isCurrent(generation, {Phase::authenticated}) || !connectionPlan ||
        !connectionPlan->pendingDevice || !peripheral)
        return;
    ConnectionPlan& plan = *connectionPlan;
    ConnectedDevice device = std::move(*plan.pendingDevice);
    // Moving the value out leaves the optional engaged, so without this reset a second call would
    // deliver an emptied device.
    plan.pendingDevice.reset();
    log().notice("ble_ready attempt=%llu ready_ms=%lld retries=%ld",
                 static_cast<unsigned long long>(generation),
                 static_cast<long long>(plan.elapsedMs(uptime())), static_cast<long>(plan.quality.retries));
    // Set at readiness, not when Hello arrives; until then pendingDevice is the sign that a Hello
    // came.
    receivedHello = true;
    const std::optional<BluetoothTrustKey> trustKey = endpointSession.authenticatedTrustKey;
    const std::optional<BluetoothDiscoveryKey> discoveryKey = endpointSession.discoveryKey;
    const BluetoothHandoffSession session = handoff->session();

    // Only a link from a manual attempt reports this event, and it is published ahead of the
    // device. The closure holds copies because the plan may be gone when it runs.
    if (plan.manualAttempt && trustKey) {
        publish(std::nullopt, std::nullopt,
                [attempt = *plan.manualAttempt, key = *trustKey](BluetoothTransport& t) {
                    t.deliverManualConnected(attempt, key);
                });
    }
    publish(Publication::device, session,
            [device = std::move(device), session, trustKey, discoveryKey](BluetoothTransport& t) {
                t.deliverDeviceConnected(device, session, trustKey, discoveryKey);
            });
    publishState(ConnectionState::connected(peripheralDisplayName(*peripheral)));
}

void BluetoothTransport::deliverDeviceConnected(const ConnectedDevice& device,
                                                BluetoothHandoffSession session,
                                                const std::optional<BluetoothTrustKey>& trustKey,
                                                const std::optional<BluetoothDiscoveryKey>& discoveryKey) {
    // The connected state is stored before the callback, so a handler that looks at the transport
    // already finds this session and its keys.
    connectedSessionGeneration = session;
    connectedTrustKey = trustKey;
    connectedDiscoveryKey = discoveryKey;
    lastAuthenticatedTrustKey = trustKey;
    if (auto callback = onDeviceConnected) callback(device);
}

void BluetoothTransport::deliverManualConnected(const ManualAttempt& attempt,
                                                const BluetoothTrustKey& trustKey) {
    if (auto callback = onManualEvent) callback(attempt, ManualConnectionEvent::connected(trustKey));
}

}  // namespace quillcast
