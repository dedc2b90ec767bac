/*
 * Builds the transport and moves work between three places: the I/O queue that owns the link, the
 * input queue that feeds the replayer, and the main thread that runs the callbacks. Lifecycle
 * calls reach the I/O queue by hop or by a blocking sync, and results come back through publish,
 * the handoff mailbox and drainMailbox. Input enters at enqueueInput, waits in the input mailbox,
 * is filtered by recordInputArrivals and leaves the replayer through forwardReplayedEvent.
 * Batches, and those publications that are bound to a session, are checked against the current
 * session on delivery, so leftovers of an ended link are dropped. attach decides which queue and
 * mailbox input uses, so it comes before start.
 */
#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <set>

#include "platform/CoreBluetooth/LiveCentralManager.hpp"
#include "platform/Dispatch/Executor.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "platform/Foundation/UUID.hpp"
#include "platform/Precondition.hpp"
#include "shared/BluetoothEndpointProfile.hpp"

namespace quillcast {

using Publication = BluetoothMainHandoff::Publication;
using Phase = BluetoothEndpointSession::Phase;

// --- Construction ----------------------------------------------------------------------------------

std::shared_ptr<BluetoothTransport> BluetoothTransport::make() {
    Environment environment;
    environment.ioQueue =
        platform::DispatchQueue::make(std::string(ioQueueLabel), platform::DispatchQoS::userInitiated);
    return make(std::move(environment));
}

std::shared_ptr<BluetoothTransport> BluetoothTransport::make(Environment environment) {
    QC_PRECONDITION(environment.ioQueue != nullptr, "BluetoothTransport needs an I/O queue");
    // Defaults are filled in before construction because the constructor moves most of these
    // values into const members, which cannot be set afterwards. Only empty slots are filled; an
    // injected value is kept.
    if (!environment.makeCentral) environment.makeCentral = platform::LiveCentralManager::maker();
    if (!environment.defaults) environment.defaults = platform::UserDefaults::standard();
    if (!environment.clock) environment.clock = &environment.ioQueue->executor().clock();
    if (!environment.random) environment.random = platform::SecRandom::live();
    if (!environment.trustPersistence)
        environment.trustPersistence = std::make_shared<KeychainBluetoothTrustPersistence>(
            std::string(KeychainBluetoothTrustPersistence::trustService));
    auto transport = std::make_shared<BluetoothTransport>(Private{}, std::move(environment));
    // The closures take weak_from_this, which is still empty while the constructor runs. Wired
    // from there, they would never find the transport, so this waits until make_shared has
    // returned.
    transport->wireReplayer();
    return transport;
}

// environment.ioQueue is copied, not moved, because later initialisers still read it for the main
// queue and the executor. Main-queue mode is nothing more than the I/O queue and the main queue
// being the same object.
BluetoothTransport::BluetoothTransport(Private, Environment environment)
    : BluetoothTransportPort(),
      ioQueue(environment.ioQueue),
      usesMainQueue(environment.ioQueue == environment.ioQueue->executor().mainQueue()),
      handoff(std::make_shared<BluetoothMainHandoff>(true)),
      replayer(BluetoothEventReplayer::make(environment.ioQueue->executor().mainQueue())),
      trustPersistence(std::move(environment.trustPersistence)),
      discoveryResumeAt{environment.clock->uptimeNanoseconds()},
      routeDefaults(std::move(environment.defaults)),
      retryPolicy(std::move(environment.retryPolicy)),
      mainQueue_(environment.ioQueue->executor().mainQueue()),
      makeCentral_(std::move(environment.makeCentral)),
      clock_(environment.clock),
      random_(std::move(environment.random)),
      replayerAdapter_(std::make_shared<BluetoothReplayerAdapter>(replayer)) {
    trustStore = std::move(environment.trustStore);
}

BluetoothTransport::~BluetoothTransport() {
    // Nothing may reach a gone transport: the central holds its delegate weakly, and so do timers.
    if (discoveryTimer) discoveryTimer->cancel();
    if (heartbeatTimer) heartbeatTimer->cancel();
    if (serviceDiscoveryTimer) serviceDiscoveryTimer->cancel();
}

// The transport owns the replayer and the replayer owns these closures, so a strong capture would
// form a cycle and neither would be freed. Each closure locks for the length of one call, which
// also keeps the transport alive if the event's receiver releases it.
void BluetoothTransport::wireReplayer() {
    std::weak_ptr<BluetoothTransport> weak = weak_from_this();
    replayer->onEvent = [weak](const PencilEvent& event) {
        if (auto self = weak.lock()) self->forwardReplayedEvent(event);
    };
    replayer->acceptsQueuedInput = [weak] {
        auto self = weak.lock();
        return !self || self->isReplayCurrent();
    };
    replayer->nextRadioInput = [weak]() -> std::optional<BluetoothEventReplayer::Entry> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        return self->peekRadioInput();
    };
    // This closure captures the clock pointer itself and needs no transport. It is the same clock
    // that uptime() reads, so the replayer's time and the transport's can be compared.
    replayer->now = [clock = clock_] { return clock->uptime(); };
}

const platform::Logger& BluetoothTransport::log() const {
    static const platform::Logger logger{std::string(logSubsystem), std::string(logCategory)};
    return logger;
}

// --- Queue rules -----------------------------------------------------------------------------------

void BluetoothTransport::requireMainThread(const char* operation) const {
    if (!isOnMainThread()) platform::preconditionFailure("main thread", operation, __FILE__, __LINE__);
}

// Until attach has set an input queue, the main queue takes its place, so the same check serves
// both set-ups.
void BluetoothTransport::requireInputQueue(const char* operation) const {
    const auto& queue = inputQueue ? inputQueue : mainQueue_;
    if (!queue->isCurrent()) platform::preconditionFailure("input queue", operation, __FILE__, __LINE__);
}

// --- Lifecycle -------------------------------------------------------------------------------------

void BluetoothTransport::attach(const std::shared_ptr<BluetoothInputPipeline>& inputPipeline) {
    QC_PRECONDITION(inputPipeline != nullptr, "BluetoothTransport::attach needs a pipeline");
    pipeline = inputPipeline;
    inputQueue = inputPipeline->queue();
    // The replayer is reset, filled and asked about its queue on the input queue, so its timer has
    // to fire there too; on another queue it would race with drainMailbox.
    replayer->setTimerQueue(inputQueue);
    // From here on inputMailbox() returns this mailbox, while publications keep going through
    // handoff. Input and main-thread results are then drained independently, each on its own
    // queue.
    realtimeInputMailbox = std::make_shared<BluetoothMainHandoff>(false);
}

void BluetoothTransport::start() {
    hop([](BluetoothTransport& t) {
        if (t.started) return;
        // The flags are set before the steps that depend on them: the reconnect decision does
        // nothing unless started is true, and whether the lab endpoint counts must be known before
        // trust is loaded and scanning begins.
        t.started = true;
        t.labEndpointEnabled = isLabEndpointEnabled(
            *t.routeDefaults, std::getenv(std::string(labEndpointEnvironmentKey).c_str()));
        t.reloadTrustOnIOQueue();
        t.publishTrustedDevices();
        t.reconnectIfNeeded();
    });
}

void BluetoothTransport::stop() {
    requireMainThread("BluetoothTransport::stop must be called on the main thread");
    syncHalt(&BluetoothTransport::haltOnIOQueue);
}

void BluetoothTransport::suspend() {
    requireMainThread("BluetoothTransport::suspend must be called on the main thread");
    syncHalt(&BluetoothTransport::suspendOnIOQueue);
}

// The strong reference matters in main-queue mode, where the body runs callbacks inline and one of
// them may release the transport. In the other mode the caller blocks here, so a halt body must
// not wait for the main thread.
void BluetoothTransport::syncHalt(void (BluetoothTransport::*body)()) {
    auto self = shared_from_this();
    if (isOnIOQueue())
        (this->*body)();
    else
        ioQueue->sync([this, body] { (this->*body)(); });
    // The body's own teardown only queues the main thread's cleanup, which runs after this call
    // has returned. Flushing here as well, once the I/O queue has finished, is what stops paced
    // events before the caller continues.
    flushReplayer();
}

// started goes false first, so a reconnect decision reached from any later step finds the
// transport stopped. suspended is cleared too; otherwise a later start would still be held back
// and only resume could free it.
void BluetoothTransport::haltOnIOQueue() {
    started = false;
    suspended = false;
    requestPeerDiscovery();
    abandonManualConnection();
    for (auto* timer : {&heartbeatTimer, &discoveryTimer}) {
        if (*timer) (*timer)->cancel();
        timer->reset();
    }
    if (manager) manager->stopScan();
    disconnect(ConnectionState::disconnected(), false);
}

// Unlike a halt, this keeps started, so resume alone can bring the link back. It also empties the
// seen list, which means that after a resume a peripheral must advertise again before it can be
// connected.
void BluetoothTransport::suspendOnIOQueue() {
    if (suspended) return;
    suspended = true;
    requestPeerDiscovery();
    // The key is read before disconnect below, because the session gives up its peripheral when
    // the link ends.
    if (endpointSession.discoveryKey) retryPolicy.forgetBackoff(*endpointSession.discoveryKey);
    abandonManualConnection();
    if (manager) manager->stopScan();
    if (discoveryTimer) discoveryTimer->cancel();
    discoveryTimer.reset();
    seenPeripherals.clear();
    publishDevices();
    publishTrustedDevices();
    disconnect(ConnectionState::disconnected(), false);
}

void BluetoothTransport::resume() {
    hop([](BluetoothTransport& t) {
        if (!t.suspended) return;
        t.suspended = false;
        t.reconnectIfNeeded();
    });
}

// Lifting the pause does not itself start a scan or a connection. The availability is published
// again because it is derived from the pause: with the radio on it changes from reconnectPaused to
// available.
void BluetoothTransport::resumeReconnects() {
    hop([](BluetoothTransport& t) {
        t.retryPolicy.resumeReconnects();
        t.publishAvailability();
    });
}

void BluetoothTransport::sendActiveArea(const ActiveAreaOverlay& overlay) {
    requireMainThread("BluetoothTransport::sendActiveArea must be called on the main thread");
    if (!connectedSessionGeneration) return;
    hop([session = *connectedSessionGeneration, overlay](BluetoothTransport& t) {
        // The session was read on the main thread and the link may have been replaced before this
        // body runs. Without the check, an overlay meant for the old device would be sent to the
        // new one.
        if (t.handoff->session() != session) return;
        t.stageActiveArea(overlay);
    });
}

void BluetoothTransport::saveTrustedPeer(const BluetoothTrustedPeer& peer) {
    auto self = shared_from_this();
    // Capturing the peer by reference works only because both branches finish the body before
    // returning; an asynchronous hop would need a copy.
    auto body = [this, &peer] {
        if (!trustStore)
            throw BluetoothTrustStore::Error(BluetoothTrustStore::StoreError::missingHostIdentity);
        trustStore->savePeer(peer, std::nullopt);
        publishTrustedDevices();
        publishDevices();
    };
    if (isOnIOQueue())
        body();
    else
        ioQueue->sync(body);  // the body's exception reaches this thread
}

void BluetoothTransport::reloadTrust() {
    hop([](BluetoothTransport& t) { t.reloadTrustOnIOQueue(); });
}

void BluetoothTransport::confirmPairing(const Bytes& attemptID) {
    // Arguments are captured by value here and in the neighbouring hops, since the body may run
    // after the caller's references are gone.
    hop([attemptID](BluetoothTransport& t) { t.confirmPairingOnIOQueue(attemptID); });
}

void BluetoothTransport::cancelManualConnection(const ManualAttempt& attempt) {
    hop([attempt](BluetoothTransport& t) { t.cancelManualConnectionOnIOQueue(attempt); });
}

void BluetoothTransport::disconnectSession(std::uint64_t sessionGeneration) {
    hop([sessionGeneration](BluetoothTransport& t) { t.disconnectSessionOnIOQueue(sessionGeneration); });
}

bool BluetoothTransport::flushPendingInput() {
    requireInputQueue("BluetoothTransport::flushPendingInput must be called on the input queue");
    // Either a dropped batch or the replayer's own queue may hold the begin of a finger scroll whose
    // end will now never come; the pipeline must close that scroll either way.
    bool droppedScrollBegin = inputMailbox().discardPendingInput();
    // The replayer must be asked before the reset, which empties the queue the answer comes from.
    droppedScrollBegin = droppedScrollBegin || replayer->hasQueuedScrollBegin();
    replayer->reset();
    return droppedScrollBegin;
}

// Pencil input can sit in the mailbox or already in the replayer, so both are cleared. A batch
// that still carries the earlier pencil generation is caught later by recordInputArrivals.
void BluetoothTransport::discardPencilInput() {
    requireInputQueue("BluetoothTransport::discardPencilInput must be called on the input queue");
    inputMailbox().discardPencilInput();
    replayer->dropPencilEntries();
}

// --- Publications ----------------------------------------------------------------------------------

void BluetoothTransport::publish(std::optional<Publication> key,
                                 std::optional<BluetoothHandoffSession> generation,
                                 BluetoothMainHandoff::Action action) {
    // Inline delivery needs no session check: nothing can end the session between this call and
    // the action.
    if (usesMainQueue) {
        action(*this);
        return;
    }
    if (handoff->enqueuePublication({key, generation, std::move(action)})) scheduleMainDrain();
}

// Connected and progress states carry the session they belong to, so drainMailbox skips them once
// the link has been torn down, and a late "connected" cannot overwrite the disconnect that
// followed it.
void BluetoothTransport::publishState(const ConnectionState& state) {
    std::optional<Publication> key;
    std::optional<BluetoothHandoffSession> generation;
    switch (state.kind()) {
        case ConnectionState::Kind::connected:
            key = Publication::connected;
            generation = handoff->session();
            break;
        case ConnectionState::Kind::error:
        case ConnectionState::Kind::disconnected:
            // Left unbound on purpose: teardown starts a new handoff session, and a terminal state
            // tied to the old one would be dropped just when it has to be reported.
            key = Publication::terminalState;
            break;
        case ConnectionState::Kind::discovering:
        case ConnectionState::Kind::handshaking:
            key = Publication::progressState;
            generation = handoff->session();
            break;
    }
    publish(key, generation, [state](BluetoothTransport& t) { t.reportState(state); });
}

// Publishes nothing until a central exists. The pause shows only while the radio is on; in the
// other states the radio's own condition is reported and the pause stays hidden.
void BluetoothTransport::publishAvailability() {
    if (!manager) return;
    BluetoothAvailability availability = BluetoothAvailability::unknown;
    switch (manager->state()) {
        case platform::CBManagerState::unknown:
        case platform::CBManagerState::resetting:
            availability = BluetoothAvailability::unknown;
            break;
        case platform::CBManagerState::unsupported:
            availability = BluetoothAvailability::unsupported;
            break;
        case platform::CBManagerState::unauthorized:
            availability = BluetoothAvailability::unauthorized;
            break;
        case platform::CBManagerState::poweredOff:
            availability = BluetoothAvailability::poweredOff;
            break;
        case platform::CBManagerState::poweredOn:
            availability =
                retryPolicy.pause ? BluetoothAvailability::reconnectPaused : BluetoothAvailability::available;
            break;
    }
    publish(Publication::availability, std::nullopt, [availability](BluetoothTransport& t) {
        // The callback is copied before the call so that it may replace or clear
        // onAvailabilityChanged without destroying the function that is running.
        if (auto callback = t.onAvailabilityChanged) callback(availability);
    });
}

void BluetoothTransport::scheduleMainDrain() {
    mainQueue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->drainMailbox(false);
    });
}

// Without an attached pipeline, input waits in handoff, so the main drain is the one that has to
// run.
void BluetoothTransport::scheduleInputDrain() {
    if (!inputQueue || !realtimeInputMailbox) {
        scheduleMainDrain();
        return;
    }
    inputQueue->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->drainMailbox(true);
    });
}

// The capacities match the mailbox's own limits, so taking a full mailbox does not grow the lists.
// A batch has at most one completion, hence the delivery limit for completions too.
BluetoothTransport::DrainScratch::DrainScratch() {
    deliveries.reserve(BluetoothMainHandoff::maxPendingDeliveries);
    entries.reserve(BluetoothMainHandoff::maxPendingEntries);
    completions.reserve(BluetoothMainHandoff::maxPendingDeliveries);
}

// Each round takes what is pending, runs publications while walking the deliveries, and hands the
// surviving input to the replayer only after the walk. A reset publication in the same round
// therefore flushes the replayer before new input goes in, not after.
void BluetoothTransport::drainMailbox(bool realtime) {
    auto self = shared_from_this();  // an action or the replayer's sink may release the transport
    const std::shared_ptr<BluetoothMainHandoff> mailbox = realtime ? realtimeInputMailbox : handoff;
    if (realtime && inputQueue)
        requireInputQueue("the Bluetooth input mailbox drains on the input queue");
    else
        requireMainThread("the Bluetooth handoff drains on the main queue");
    DrainScratch& scratch = realtime ? inputDrain_ : mainDrain_;
    // The number of rounds is capped so that a steady stream cannot hold the queue for ever.
    // Whatever is left is picked up through finishDrain, which asks for another drain below.
    for (int round = 0; round < BluetoothMainHandoff::maxDrainRounds; ++round) {
        mailbox->takeForDelivery(scratch.deliveries, scratch.entries);
        if (scratch.deliveries.empty()) break;
        std::optional<std::uint64_t> roundSession;
        std::size_t offset = 0;
        std::size_t kept = 0;
        for (auto& delivery : scratch.deliveries) {
            if (auto* publication = std::get_if<BluetoothMainHandoff::PublicationDelivery>(&delivery)) {
                // Judged against the handoff's session whichever mailbox is drained.
                if (!publication->generation || *publication->generation == handoff->session())
                    publication->action(*this);
                continue;
            }
            auto& batch = std::get<BluetoothMainHandoff::Batch>(delivery);
            auto slice = std::span(scratch.entries).subspan(offset, batch.entryCount);
            // The offset advances before the session check. All batches share one entry list, so a
            // skipped batch must still use up its entries or the next batch would read the wrong
            // ones.
            offset += batch.entryCount;
            if (mailbox->input().session != batch.generation.session) continue;
            const std::size_t count = recordInputArrivals(batch.generation.pencil, slice);
            // Survivors are packed towards the front. With batches of 3 and 2 entries where the
            // first keeps only 1, kept becomes 1; the second slice starts at offset 3 and moves to
            // positions 1 and 2, so kept ends at 3. kept never passes the start of the current
            // slice, so unread entries are not overwritten.
            std::move(slice.begin(), slice.begin() + static_cast<std::ptrdiff_t>(count),
                      scratch.entries.begin() + static_cast<std::ptrdiff_t>(kept));
            kept += count;
            if (batch.didEnqueue) scratch.completions.push_back(std::move(batch.didEnqueue));
            roundSession = batch.generation.session;
        }
        scratch.deliveries.clear();  // the actions' captures go now, outside the mailbox's lock
        // Checked a second time because an action or arrival callback during the walk may have
        // ended the session after its batch was accepted.
        if (roundSession && mailbox->input().session == *roundSession) {
            // The first input of a new session clears whatever the replayer still holds from the
            // previous one. replayGeneration is set before the enqueue because isReplayCurrent
            // judges the queued input by it.
            if (replayGeneration != roundSession) replayer->reset();
            replayGeneration = roundSession;
            replayer->enqueue(std::span(scratch.entries.data(), kept));
            for (auto& completion : scratch.completions) completion();
        }
        // Input of a session that ended during the round is dropped, its completions not run.
        scratch.completions.clear();
    }
    if (!mailbox->finishDrain()) return;
    if (realtime)
        scheduleInputDrain();
    else
        scheduleMainDrain();
}

void BluetoothTransport::enqueueInput(std::span<const BluetoothEventReplayer::Entry> entries,
                                      BluetoothMainHandoff::InputGeneration generation,
                                      BluetoothMainHandoff::Completion completion) {
    if (usesMainQueue && !inputQueue) {
        // The caller's entries are read-only and recordInputArrivals filters in place, so they are
        // copied first. directInput_ keeps its capacity between calls.
        directInput_.assign(entries.begin(), entries.end());
        const std::size_t count = recordInputArrivals(generation.pencil, std::span(directInput_));
        replayer->enqueue(std::span(directInput_.data(), count));
        if (completion) completion();
        return;
    }
    switch (inputMailbox().enqueueInput(generation, entries, std::move(completion))) {
        case BluetoothMainHandoff::InputResult::schedule:
            scheduleInputDrain();
            break;
        case BluetoothMainHandoff::InputResult::none:
            break;
        case BluetoothMainHandoff::InputResult::overloaded:
            failInputOverloaded();
            break;
    }
}

void BluetoothTransport::failInputOverloaded() {
    fail(BluetoothRetryPolicy::Failure::handshake, "Bluetooth input queue overloaded");
}

namespace {

// One arrival into the received stream: timing gaps between moves of one kind (finger or pencil, hover
// or not), breaks in the iPad's own clock, and when input was last active.
void recordArrival(WirelessInputMetrics& metrics, const PencilEvent& event, double time, double now) {
    metrics.received.record(event, time);
    metrics.ip.last.reset();
    // Only a move marks input as active, stamped with the time of processing and not of arrival;
    // any other event type clears the mark.
    metrics.lastActive = event.type == EventType::move ? std::optional<double>(now) : std::nullopt;
}

}  // namespace

std::size_t BluetoothTransport::recordInputArrivals(std::uint64_t pencilGeneration,
                                                    std::span<BluetoothEventReplayer::Entry> entries) {
    const auto attached = pipeline.lock();
    if (attached && !attached->queue()->isCurrent())
        platform::preconditionFailure("pipeline queue",
                                      "Bluetooth input arrivals are recorded on the pipeline's queue",
                                      __FILE__, __LINE__);
    // Decided once, so a whole batch is either counted or not, even if routing changes meanwhile.
    const bool routed =
        attached && attached->activeTransportKind() == TransportKind::bluetooth && attached->sessionActive();
    // Arrivals are recorded before the pencil filter below, so pencil input that is then discarded
    // still counts as received.
    for (const auto& entry : entries) {
        const double time = entry.receivedAt ? *entry.receivedAt : uptime();
        if (attached) {
            if (routed) recordArrival(attached->wirelessMetrics(), entry.event, time, uptime());
        } else if (!inputQueue) {
            // A pipeline that is gone gets nothing; onInputArrival belongs to the main thread.
            if (auto callback = onInputArrival) callback(entry.event, time);
        }
    }
    if (inputMailbox().input().pencil == pencilGeneration) return entries.size();
    // Pencil input stamped before the last pencil discard goes; finger input survives.
    auto end = std::remove_if(entries.begin(), entries.end(), [](const BluetoothEventReplayer::Entry& e) {
        return !e.event.isFingerSample();
    });
    // remove_if keeps the order of what stays: pencil, finger, pencil, finger becomes finger,
    // finger and the result is 2. Entries past that count are left unspecified, so callers must
    // use only the first ones.
    return static_cast<std::size_t>(end - entries.begin());
}

void BluetoothTransport::resetHandoffs() {
    handoff->reset(false);
    if (realtimeInputMailbox) realtimeInputMailbox->reset(true);
    if (usesMainQueue) {
        clearConnectedDevice();
        return;
    }
    // Published after the mailbox reset and without a session, so it still reaches the main thread
    // although the link's own session is over.
    publish(Publication::reset, std::nullopt, [](BluetoothTransport& t) { t.clearConnectedDevice(); });
}

void BluetoothTransport::clearConnectedDevice() {
    // The flush comes first, so no paced event is delivered once the connected device has been
    // forgotten.
    flushReplayer();
    connectedSessionGeneration.reset();
    connectedTrustKey.reset();
    connectedDiscoveryKey.reset();
}

void BluetoothTransport::flushReplayer() {
    // Already on the input queue, a sync onto it would wait for itself, so the replayer is reset
    // directly.
    if (!inputQueue || inputQueue->isCurrent()) {
        replayer->reset();
        return;
    }
    // Waiting means that no event from before is still on its way when this returns. It also means
    // that work on the input queue must never wait for the calling thread, or both would hang.
    inputQueue->sync([replayer = replayer] { replayer->reset(); });
}

// --- Manual connection bookkeeping -----------------------------------------------------------------

void BluetoothTransport::setManualConnection(std::optional<ManualConnection> value) {
    // The old value is kept for comparison. Writing the member directly would skip that step and
    // could leave a timer running for a deadline that no longer applies, or the main thread
    // showing a target that is gone.
    std::optional<ManualConnection> old = std::move(manualConnection);
    manualConnection = std::move(value);
    manualConnectionDidChange(old);
}

void BluetoothTransport::manualConnectionDidChange(const std::optional<ManualConnection>& old) {
    auto deadline = [](const std::optional<ManualConnection>& m) {
        return m ? m->serviceDiscoveryDeadline : std::nullopt;
    };
    auto target = [](const std::optional<ManualConnection>& m) {
        return m ? std::optional<BluetoothDiscoveryKey>(m->discoveryKey) : std::nullopt;
    };
    // Deadline and target are compared separately. When the same peripheral gains a deadline, the
    // timer is dropped but nothing is published. This only cancels, so a timer for a new deadline
    // has to be armed after setManualConnection.
    if (deadline(old) != deadline(manualConnection)) {
        if (serviceDiscoveryTimer) serviceDiscoveryTimer->cancel();
        serviceDiscoveryTimer.reset();
    }
    if (target(old) != target(manualConnection)) {
        publish(Publication::manual, std::nullopt, [key = target(manualConnection)](BluetoothTransport& t) {
            if (auto callback = t.onPendingManualConnectionChanged) callback(key);
        });
    }
}

bool BluetoothTransport::isWaitingForManualService(const BluetoothEndpointSession& session,
                                                   const ManualConnection& manual) {
    static constexpr BluetoothEndpointSession::Phases waiting{Phase::connecting, Phase::discoveringServices,
                                                              Phase::discoveringCharacteristics};
    return manual.serviceDiscoveryDeadline.has_value() && session.discoveryKey == manual.discoveryKey &&
           waiting.contains(session.phase);
}

std::int64_t BluetoothTransport::ConnectionPlan::elapsedMs(double nowUptime) const {
    // With startedAt 12.5 and nowUptime 14.0004 this is about 1500.4, and the cast below returns
    // 1500.
    const double ms = (nowUptime - startedAt) * 1000.0;
    // 2^63 is exact as a double; the range is [-2^63, 2^63).
    constexpr double limit = 9223372036854775808.0;
    // Converting a double outside the integer's range is undefined, so it is checked first. NaN
    // fails both comparisons and aborts as well.
    QC_PRECONDITION(ms >= -limit && ms < limit, "connection plan time out of range");
    return static_cast<std::int64_t>(ms);
}

std::vector<BluetoothEndpoint> BluetoothTransport::endpointsAdvertising(
    const std::vector<std::string>& uuids) {
    std::set<platform::UUID> advertised;
    for (const std::string& text : uuids)
        if (auto uuid = platform::UUID::parse(text)) advertised.insert(*uuid);
    std::vector<BluetoothEndpoint> endpoints;
    // Walking the known endpoints, not the advertised list, fixes the order of the result and
    // yields each endpoint at most once, however often its UUID was advertised.
    for (BluetoothEndpoint endpoint : allBluetoothEndpoints) {
        auto service = platform::UUID::parse(BluetoothEndpointProfile::legacy(endpoint).serviceUUID);
        if (service && advertised.contains(*service)) endpoints.push_back(endpoint);
    }
    return endpoints;
}

bool BluetoothTransport::isLabEndpointEnabled(const platform::UserDefaults& defaults,
                                              const char* environmentValue) {
    // Only the exact texts "1" and "0" decide. A value such as "true" is ignored and the stored
    // default applies, which counts as off when it was never set.
    if (environmentValue) {
        const std::string_view value(environmentValue);
        if (value == "1") return true;
        if (value == "0") return false;
    }
    return defaults.boolean(labEndpointDefaultsKey).value_or(false);
}

bool BluetoothTransport::isEndpointEnabled(BluetoothEndpoint endpoint) const {
    return endpoint != BluetoothEndpoint::lab || labEndpointEnabled;
}

// --- The replayer's closures -------------------------------------------------------------------------

void BluetoothTransport::forwardReplayedEvent(const PencilEvent& event) {
    // Once a pipeline has been attached, an event whose pipeline is gone is dropped. It must not
    // fall through to reportEvent, because this runs on the input queue and the callbacks belong
    // to the main thread.
    if (inputQueue) {
        if (auto attached = pipeline.lock()) attached->handle(TransportKind::bluetooth, event);
        return;
    }
    reportEvent(event);
}

bool BluetoothTransport::isReplayCurrent() const {
    // Before the first batch has set a generation there is nothing to compare with, so queued
    // input is accepted. Later, a mailbox that has moved to another session makes the replayer's
    // queue stale even before its reset arrives.
    if (!replayGeneration) return true;
    return *replayGeneration == inputMailbox().input().session;
}

std::optional<BluetoothEventReplayer::Entry> BluetoothTransport::peekRadioInput() const {
    return inputMailbox().peekInput();
}

}  // namespace quillcast
