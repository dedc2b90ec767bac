// The liveness watch of an authenticated Bluetooth link: a tick every second; after 1 s of silence
// from the iPad a probe (a sealed timing ping, echoed by a pong) goes out, but only on an idle control
// channel, so a probe never competes with an acknowledgement or a queued write: one that has to wait
// goes at the next write completion or write-readiness signal. After 3 s of silence the link is
// counted as a heartbeat time-out and ended. Runs on the I/O queue; the timer holds the transport weakly.
#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"

namespace quillcast {

using Phase = BluetoothEndpointSession::Phase;
using Failure = BluetoothRetryPolicy::Failure;

void BluetoothTransport::startHeartbeat() {
    if (heartbeatTimer) heartbeatTimer->cancel();
    auto timer = platform::DispatchSourceTimer::make(ioQueue);
    timer->schedule(dispatchNow() + heartbeatPeriod, heartbeatPeriod, 0);
    timer->setEventHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->heartbeatTick(std::nullopt, true);
    });
    heartbeatTimer = timer;
    timer->activate();
}

void BluetoothTransport::heartbeatTick(std::optional<std::uint64_t> generation, bool fromTimer) {
    if (!started || suspended || !handshakeComplete || endpointSession.phase != Phase::authenticated) return;
    if (!fromTimer && (!liveness.deferredProbe || !generation ||
                       !endpointSession.isCurrent(*generation, {Phase::authenticated})))
        return;
    const double now = uptime();
    const bool canSendNow = peripheral && peripheral->canSendWriteWithoutResponse();
    const bool busy = writeInFlight || !writeQueue.writes.empty() || pendingActiveAreaPayload ||
                      (isFlowControlledLink() && !canSendNow);
    const bool production = endpointSession.discoveryKey &&
                            endpointSession.discoveryKey->endpoint == BluetoothEndpoint::production;
    const int ackThreshold = production ? 1 : 2;
    const bool acksBlocked = pendingEventAckCount > 0 && !canSendNow;

    liveness.deferredProbe = false;
    if (!liveness.lastActivity) return;
    const double idle = now - *liveness.lastActivity;
    if (idle >= deadAfterSilence) {
        recordFailure(Failure::heartbeatTimeout, std::nullopt, endpointSession.generation);
        disconnect(ConnectionState::disconnected(), false);
        return;
    }
    if (idle < probeAfterSilence) return;
    const bool defer =
        pendingEventAckCount > 0
            ? busy || acksBlocked || pendingEventAckCount >= ackThreshold  // the ack goes first
            : busy;
    if (defer) {
        liveness.deferredProbe = true;
        return;
    }
    sendTimingPing(true);  // one that cannot go now is tried at the next tick
}

}  // namespace quillcast
