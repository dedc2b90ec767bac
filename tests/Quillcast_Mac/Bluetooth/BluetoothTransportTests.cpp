/*
 * Drives the Mac side's Bluetooth transport against a simulated radio and a manually stepped
 * executor, so queue hops and timers run only when a test lets them. The base fixture builds a
 * transport and records what its callbacks report; one derived fixture attaches an input pipeline,
 * and a further one opens the input mailbox so batches can travel from the I/O queue to that
 * pipeline. Tests typically call an operation, check what holds before the executor runs, then
 * step it and check the rest. Many write the transport's fields directly to reach a link state
 * without a real handshake. Table tests of pure helper functions close the suite.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "Quillcast_Mac/Bluetooth/MacDisplayName.hpp"
#include "platform/CoreBluetooth/SimulatedCentralManager.hpp"
#include "platform/CoreBluetooth/SimulatedRadio.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "tests/Quillcast_Mac/Bluetooth/RoutedInputPipeline.hpp"
#include "tests/peer/BluetoothPeer.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace quillcast {
namespace {

using platform::DispatchQueue;
using platform::ManualExecutor;
using platform::SimulatedRadio;
using testing::hex;
using Phase = BluetoothEndpointSession::Phase;

// The parse result is dereferenced unchecked, so this literal has to stay a well-formed UUID.
const platform::UUID ipadID = *platform::UUID::parse("11111111-2222-3333-4444-555555555555");
// A discovery key pairs an endpoint with a peripheral identifier. Tests that need a different key
// keep ipadID and switch the endpoint to lab, which shows that both halves count.
const BluetoothDiscoveryKey ipadKey{BluetoothEndpoint::production, ipadID};
// Sixteen bytes identifying the peer in trust records. It is separate from ipadID, which
// identifies the peripheral to the central, so the two are not interchangeable.
const Bytes peerID = hex("00112233445566778899aabbccddeeff");

// Stands in for the real pipeline and keeps what it is handed. The inherited constructor takes the
// queue that the transport adopts as its input queue on attach.
class RecordingPipeline final : public RoutedInputPipeline {
  public:
    using RoutedInputPipeline::RoutedInputPipeline;
    void handle(TransportKind kind, const PencilEvent& event) override {
        // Once one event arrives on another queue this stays false, so a single check at the end
        // of a test covers each delivery before it.
        allOnQueue = allOnQueue && queue_->isCurrent();
        kinds.push_back(kind);
        events.push_back(event);
    }
    std::vector<TransportKind> kinds;
    std::vector<PencilEvent> events;
    bool allOnQueue = true;
};

// Only type, timestamp and flags vary, so two calls with the same arguments compare equal and
// expected lists can be written inline. The default flag1 marks an event that a pencil discard
// removes; tests pass empty flags for finger events, which survive it.
PencilEvent event(EventType type, std::uint32_t timestampMs, EventFlags flags = EventFlags::flag1) {
    return PencilEvent(type, flags, 0.5f, 0.5f, 0.25f, 1.0f, 0.0f, timestampMs);
}

// Builds a new, equal value on each call, so a test can save one and compare the store with
// another. The secret is 32 bytes long; a test below shows that 31 bytes are refused.
BluetoothTrustedPeer trustedPeer() {
    return {BluetoothEndpoint::production,          peerID, ipadID,      "Studio iPad",
            platform::SecureBytes(Bytes(32, 0x5a)), false,  std::nullopt};
}

// The executor is declared first, so it is constructed before the queues and the transport and
// destroyed after them. Tests run on its main queue, which is why they may call the main-thread
// operations directly.
struct BluetoothTransportTest : ::testing::Test {
    ManualExecutor executor;
    std::shared_ptr<SimulatedRadio> radio = SimulatedRadio::make();
    // Declared before the store because the store's initializer reads it. Tests also reach through
    // it to make reads fail and to count them.
    std::shared_ptr<MemoryBluetoothTrustPersistence> persistence =
        std::make_shared<MemoryBluetoothTrustPersistence>();
    std::shared_ptr<BluetoothTrustStore> store = std::make_shared<BluetoothTrustStore>(persistence);
    // Raised by the factory in build(). Tests use it as evidence that the reconnect decision ran,
    // because that decision makes a central when the transport has none.
    int centralsMade = 0;
    std::shared_ptr<BluetoothTransport> transport;
    std::vector<ConnectionState> states;
    std::vector<std::vector<BluetoothTrustedDeviceSummary>> trustedLists;
    std::vector<BluetoothAvailability> availabilities;

    // Replaces any transport built earlier but leaves the recorded vectors alone, so a test that
    // builds twice has to clear them itself. Callbacks not assigned here must be set again after
    // each build.
    void build(bool mainQueueMode = false, bool withStore = true) {
        BluetoothTransport::Environment environment;
        if (withStore) environment.trustStore = store;
        // Handing over the main queue as the I/O queue is what puts the transport in main-queue
        // mode; no separate switch is passed.
        environment.ioQueue = mainQueueMode
                                  ? executor.mainQueue()
                                  : DispatchQueue::make(std::string(BluetoothTransport::ioQueueLabel),
                                                        platform::DispatchQoS::userInitiated);
        // Wraps the radio's own factory to count calls. The factory is moved into the closure, so
        // the transport can invoke it long after build() has returned.
        environment.makeCentral = [this, maker = radio->maker()](auto delegate, auto queue) {
            ++centralsMade;
            return maker(std::move(delegate), std::move(queue));
        };
        environment.defaults = std::make_shared<platform::UserDefaults>();
        // A fixed seed makes the random bytes the same on each run.
        environment.random = std::make_shared<platform::SeededSecRandom>(7);
        transport = BluetoothTransport::make(std::move(environment));
        // These closures hold the fixture by raw pointer, so the transport must not call them
        // after the fixture is gone.
        transport->onState = [this](const ConnectionState& state) { states.push_back(state); };
        transport->onTrustedDevicesChanged = [this](const auto& list) { trustedLists.push_back(list); };
        transport->onAvailabilityChanged = [this](BluetoothAvailability a) { availabilities.push_back(a); };
    }

    // Counts log lines that contain the fragment anywhere, so a short fragment also matches longer
    // call names.
    std::size_t callsNamed(const std::string& fragment) const {
        const auto& log = radio->callLog();
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
            return line.find(fragment) != std::string::npos;
        }));
    }

    // Puts the transport into an authenticated link with the simulated iPad, as the link Parts leave
    // it, with the main thread knowing the device.
    void authenticateLink(BluetoothPeer& peer) {
        (void)peer;
        // The start body makes the central, and it runs only when the executor does. Without the
        // run, manager would still be null on the next line.
        transport->start();
        executor.runUntilIdle();
        // The BluetoothPeer must already exist on this radio under ipadID: at(0) throws if the
        // central finds no such peripheral.
        transport->peripheral = transport->manager->retrievePeripherals({ipadID}).at(0);
        ASSERT_TRUE(transport->endpointSession.begin(ipadKey, std::nullopt));
        // The phases between connecting and authenticating are skipped by hand, since no radio
        // traffic takes place here.
        transport->endpointSession.phase = Phase::authenticating;
        ASSERT_TRUE(transport->endpointSession.authenticate(peerID));
        transport->handshakeComplete = true;
        // This is the main thread's half of the state. The number is taken from the handoff's
        // current session, so a later reset of the handoff makes it stale and work stamped with it
        // can be recognised as old.
        transport->connectedSessionGeneration = transport->handoff->session();
    }
};

// --- Construction and conformance ------------------------------------------------------------------

TEST_F(BluetoothTransportTest, IsTheBluetoothTransportWithItsInitialState) {
    build();
    // Kind and priority are read through the base interface, which is how code that holds only a
    // Transport sees them.
    const Transport& asTransport = *transport;
    EXPECT_EQ(asTransport.kind(), TransportKind::bluetooth);
    EXPECT_EQ(asTransport.priority(), 75);
    EXPECT_FALSE(transport->usesMainQueue);
    EXPECT_EQ(transport->ioQueue->label(), "com.quillcast.mac.bluetooth");
    EXPECT_TRUE(transport->handoff->isEnabled());
    EXPECT_FALSE(transport->realtimeInputMailbox);
    EXPECT_EQ(transport->endpointSession, BluetoothEndpointSession{});
    EXPECT_EQ(transport->cableHold, USBWirelessHold::inactive());
    // The clock has not moved since construction, so discovery starts out with no delay left to
    // wait for.
    EXPECT_EQ(transport->discoveryResumeAt.uptimeNanoseconds, executor.clock().uptimeNanoseconds());
    EXPECT_EQ(transport->replayer->timerQueue(), executor.mainQueue());
    EXPECT_FALSE(transport->manager) << "the central is made on first need";
    EXPECT_EQ(centralsMade, 0);
    EXPECT_FALSE(transport->isOnIOQueue());
    // The same question gets a different answer depending on the calling queue: false from the
    // test body, true from inside a block on the I/O queue.
    bool onIOQueue = false;
    transport->ioQueue->async([&] { onIOQueue = transport->isOnIOQueue(); });
    executor.runUntilIdle();
    EXPECT_TRUE(onIOQueue);
}

TEST_F(BluetoothTransportTest, TheApplicationsTransportWorksOnItsOwnUserInitiatedQueue) {
    // make() without an environment uses the standard user defaults, so the configuration
    // directory is pointed at a temporary one before the call.
    testing::TemporaryDirectory home;
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    auto app = BluetoothTransport::make();
    EXPECT_EQ(app->ioQueue->label(), "com.quillcast.mac.bluetooth");
    EXPECT_EQ(app->ioQueue->qos(), platform::DispatchQoS::userInitiated);
    EXPECT_NE(app->ioQueue, executor.mainQueue());
    EXPECT_FALSE(app->usesMainQueue);
    EXPECT_FALSE(app->trustStore);
    EXPECT_EQ(app->routeDefaults, platform::UserDefaults::standard());
}

// --- Lifecycle ---------------------------------------------------------------------------------------

TEST_F(BluetoothTransportTest, TwoStartsRunTheStartBodyOnce) {
    // An unreadable keychain: every start's trust reload reads both accounts again.
    persistence->failReads(std::make_exception_ptr(AppleKeychainStoreError(-25308)));
    // Made anew after the failure is armed, so that this store meets the failing reads from its
    // first access.
    store = std::make_shared<BluetoothTrustStore>(persistence);
    build();
    // Opening the store may already have read, so only the difference from here on counts. One
    // start body reads two accounts: a difference of 2 after two starts means the second start did
    // nothing, and 4 means the start after the stop ran the body once more.
    const std::size_t readsBefore = persistence->reads;
    transport->start();
    transport->start();
    executor.runUntilIdle();
    EXPECT_TRUE(transport->started);
    EXPECT_EQ(persistence->reads - readsBefore, 2u);
    EXPECT_EQ(centralsMade, 1);
    EXPECT_EQ(radio->centralCount(), 1u);

    transport->stop();
    transport->start();
    executor.runUntilIdle();
    EXPECT_EQ(persistence->reads - readsBefore, 4u) << "a start after a stop starts afresh";
    EXPECT_EQ(centralsMade, 1) << "the central is kept";
}

TEST_F(BluetoothTransportTest, ResumeRunsTheReconnectDecisionOnlyAfterASuspend) {
    build();
    // Suspending before the first start is allowed and is remembered: the start that follows
    // counts as started but leaves the radio untouched until resume().
    transport->suspend();
    transport->start();
    executor.runUntilIdle();
    EXPECT_EQ(centralsMade, 0) << "a suspended transport makes no attempt";

    transport->resume();
    executor.runUntilIdle();
    EXPECT_FALSE(transport->suspended);
    EXPECT_EQ(centralsMade, 1);

    // Without a suspension, resume does nothing: the decision would make a new central here.
    transport->manager.reset();
    transport->resume();
    executor.runUntilIdle();
    EXPECT_EQ(centralsMade, 1);
}

// The counts below start from an already started transport, so the states and radio calls of the
// start itself are cleared first. The executor runs between the two suspends, which means the
// second finds the first one finished and cannot merely be merged with it.
TEST_F(BluetoothTransportTest, SuspendTwiceRunsTheSuspendBodyOnce) {
    build();
    transport->start();
    executor.runUntilIdle();
    states.clear();
    radio->clearCallLog();

    transport->suspend();
    executor.runUntilIdle();
    transport->suspend();
    executor.runUntilIdle();
    EXPECT_TRUE(transport->suspended);
    EXPECT_TRUE(transport->started);
    EXPECT_EQ(states, std::vector<ConnectionState>{ConnectionState::disconnected()});
    EXPECT_EQ(callsNamed("stopScan"), 1u);
}

TEST_F(BluetoothTransportTest, StopWhileSuspendedClearsTheSuspensionSoALaterStartReconnects) {
    build();
    transport->start();
    executor.runUntilIdle();
    transport->suspend();
    transport->stop();
    // Both flags are checked before the executor runs, so stop() must have settled them by the
    // time it returns.
    EXPECT_FALSE(transport->started);
    EXPECT_FALSE(transport->suspended);

    // Dropping the central makes the decision visible: with one still present it would reuse it
    // and centralsMade would stay at 1.
    transport->manager.reset();
    transport->start();
    executor.runUntilIdle();
    EXPECT_EQ(centralsMade, 2) << "the reconnect decision ran";
}

TEST_F(BluetoothTransportTest, StopAndSuspendEndTheResumeCandidateAndTheManualConnection) {
    build();
    int discoveryRequests = 0;
    std::vector<std::optional<BluetoothDiscoveryKey>> pending;
    transport->onPeerDiscoveryNeeded = [&] { ++discoveryRequests; };
    transport->onPendingManualConnectionChanged = [&](const auto& key) { pending.push_back(key); };
    transport->start();
    executor.runUntilIdle();

    // The second round works on a transport that the first has already stopped, so suspend() has
    // to clear a manual connection even when the transport is not started.
    for (bool suspend : {false, true}) {
        transport->resumeCandidate = ipadKey;
        transport->setManualConnection(BluetoothTransport::ManualConnection{{}, ipadKey});
        // Lets the ipadKey publication reach the main thread. Without this run the nullopt that
        // follows would replace it in the handoff, and the expected list of four would shrink to
        // two.
        executor.runUntilIdle();
        if (suspend)
            transport->suspend();
        else
            transport->stop();
        executor.runUntilIdle();
        EXPECT_FALSE(transport->resumeCandidate);
        EXPECT_FALSE(transport->manualConnection);
    }
    // One request per round: each ended attempt asks for peer discovery again.
    EXPECT_EQ(discoveryRequests, 2);
    const std::vector<std::optional<BluetoothDiscoveryKey>> expected{ipadKey, std::nullopt, ipadKey,
                                                                     std::nullopt};
    EXPECT_EQ(pending, expected);
}

TEST_F(BluetoothTransportTest, StopOrSuspendOffTheMainThreadAborts) {
    build();
    // Runs a member function from the I/O queue, where the main-thread check must stop it.
    // EXPECT_DEATH evaluates its statement in a child process, so the abort leaves this process
    // and its executor intact, and the text is matched against the child's error output.
    auto offMain = [this](void (BluetoothTransport::*operation)()) {
        transport->ioQueue->async([t = transport, operation] { ((*t).*operation)(); });
        executor.runUntilIdle();
    };
    EXPECT_DEATH(offMain(&BluetoothTransport::stop), "main thread");
    EXPECT_DEATH(offMain(&BluetoothTransport::suspend), "main thread");
    EXPECT_DEATH(
        {
            transport->ioQueue->async([t = transport] { t->sendActiveArea({}); });
            executor.runUntilIdle();
        },
        "main thread");
}

TEST_F(BluetoothTransportTest, ResumeReconnectsLiftsThePauseAndPublishesTheAvailability) {
    build();
    transport->start();
    executor.advance(radio->stateReportDelay);  // the central reports the radio on
    ASSERT_EQ(availabilities, std::vector<BluetoothAvailability>{BluetoothAvailability::available});

    // Set by hand, as if an earlier link had failed on security. The second availability entry
    // equals the first, which shows that resumeReconnects() publishes again even when the value is
    // unchanged.
    transport->retryPolicy.pause = BluetoothRetryPolicy::Pause::linkSecurity;
    transport->resumeReconnects();
    executor.runUntilIdle();
    EXPECT_FALSE(transport->retryPolicy.pause);
    EXPECT_EQ(availabilities.size(), 2u);
    EXPECT_EQ(availabilities.back(), BluetoothAvailability::available);
}

TEST_F(BluetoothTransportTest, SuspendForgetsTheBackoffOfTheLinksPeripheral) {
    build();
    // Same peripheral on another endpoint. Backoff is held per key, so an entry that shares only
    // the identifier must survive.
    const BluetoothDiscoveryKey other{BluetoothEndpoint::lab, ipadID};
    transport->retryPolicy.backoff[ipadKey] = {3, 1010};
    transport->retryPolicy.backoff[other] = {1, 1001};
    // Beginning a session is what makes ipadKey the link's peripheral. suspend() erases that key's
    // backoff before it returns, without a run of the executor.
    ASSERT_TRUE(transport->endpointSession.begin(ipadKey, std::nullopt));
    transport->suspend();
    EXPECT_FALSE(transport->retryPolicy.backoff.contains(ipadKey));
    EXPECT_TRUE(transport->retryPolicy.backoff.contains(other));
}

// --- The active area ---------------------------------------------------------------------------------

TEST_F(BluetoothTransportTest, SendActiveAreaWithoutAConnectedDeviceDoesNothing) {
    build();
    transport->start();
    executor.runUntilIdle();
    // Comparing the number of queued blocks shows that the call gives up on the calling thread,
    // before it posts anything to the I/O queue.
    const std::size_t queued = executor.pendingCount();
    transport->sendActiveArea({});
    EXPECT_EQ(executor.pendingCount(), queued) << "no hop";
    executor.runUntilIdle();
    EXPECT_FALSE(transport->pendingActiveAreaPayload);
}

TEST_F(BluetoothTransportTest, SendActiveAreaHandsTheOverlayToTheLinkOfTheConnectedSession) {
    BluetoothPeer peer(radio, ipadID);
    build();
    authenticateLink(peer);
    ActiveAreaOverlay overlay;
    overlay.iPadRegion = {0.1, 0.2, 0.5, 0.5};
    overlay.hostName = "Office";
    transport->writeInFlight = true;  // the overlay stays staged until the write in flight completes
    transport->sendActiveArea(overlay);
    EXPECT_FALSE(transport->pendingActiveAreaPayload) << "the hop runs on the I/O queue";
    executor.runUntilIdle();
    ASSERT_TRUE(transport->pendingActiveAreaPayload);
    // The payload is decoded before comparing, so the test does not depend on key order or number
    // formatting in the JSON.
    EXPECT_EQ(platform::decodeJSON<ActiveAreaOverlay>(*transport->pendingActiveAreaPayload), overlay);
}

TEST_F(BluetoothTransportTest, SendActiveAreaDropsTheOverlayOfASessionThatEndedBeforeTheHop) {
    BluetoothPeer peer(radio, ipadID);
    build();
    authenticateLink(peer);
    transport->sendActiveArea({});
    // Starts a new session while the hop is still queued. The hop carries the session it was
    // posted for, finds another one current when it runs, and leaves the payload unset.
    transport->handoff->reset(false);  // the link is torn down before the I/O queue runs the hop
    executor.runUntilIdle();
    EXPECT_FALSE(transport->pendingActiveAreaPayload);
}

// --- Trusted peers -----------------------------------------------------------------------------------

TEST_F(BluetoothTransportTest, SaveTrustedPeerBeforeTheStoreIsOpenFailsAndPublishesNothing) {
    // Off-main mode without a trust store, the state before the store has been opened.
    build(false, false);
    try {
        transport->saveTrustedPeer(trustedPeer());
        ADD_FAILURE() << "no error";
    } catch (const BluetoothTrustStore::Error& error) {
        EXPECT_EQ(error.code(), BluetoothTrustStore::StoreError::missingHostIdentity);
    }
    // Checked before the executor runs: nothing may even be queued for the main thread, which is
    // stricter than the empty list checked afterwards.
    EXPECT_EQ(transport->handoff->pendingCount(), 0u);
    executor.runUntilIdle();
    EXPECT_TRUE(trustedLists.empty());
}

TEST_F(BluetoothTransportTest, SaveTrustedPeerSavesThenPublishesThePairedList) {
    build();
    transport->saveTrustedPeer(trustedPeer());
    // The save is complete when the call returns, while the list reaches the callback only after
    // the main queue runs. A caller may therefore read the store at once.
    ASSERT_EQ(store->allPeers(), std::vector<BluetoothTrustedPeer>{trustedPeer()});
    executor.runUntilIdle();
    const BluetoothTrustedDeviceSummary row{trustedPeer().trustKey(), ipadKey, "Studio iPad", -71, false};
    EXPECT_EQ(trustedLists, std::vector<std::vector<BluetoothTrustedDeviceSummary>>{{row}});
}

TEST_F(BluetoothTransportTest, SaveTrustedPeerPassesTheStoresErrorOnAndPublishesNothing) {
    build();
    BluetoothTrustedPeer bad = trustedPeer();
    // One byte short of the length that trustedPeer() uses. The store rejects it, and the
    // transport lets that exception through unchanged instead of publishing a list.
    bad.secret = platform::SecureBytes(Bytes(31, 1));
    try {
        transport->saveTrustedPeer(bad);
        ADD_FAILURE() << "no error";
    } catch (const BluetoothTrustStore::Error& error) {
        EXPECT_EQ(error.code(), BluetoothTrustStore::StoreError::invalidData);
        EXPECT_STREQ(error.what(), "invalidData");
    }
    executor.runUntilIdle();
    EXPECT_TRUE(trustedLists.empty());
}

TEST_F(BluetoothTransportTest, SaveTrustedPeerFromTheIOQueueRunsInline) {
    build();
    bool saved = false;
    // A synchronous dispatch onto the queue one is already on would deadlock, so the call has to
    // notice where it runs and do the work directly. Reading the store inside the same block
    // proves that the save was not postponed.
    transport->ioQueue->async([&] {
        transport->saveTrustedPeer(trustedPeer());
        saved = !store->allPeers().empty();
    });
    executor.runUntilIdle();
    EXPECT_TRUE(saved);
}

// --- Publications and the connected device --------------------------------------------------------------

TEST_F(BluetoothTransportTest, ATornDownLinksStatesAreNeverShownButTheTerminalOneIs) {
    build();
    // All four calls run in one block, so the main thread sees none of them until the end. The
    // first two states belong to the session that resetHandoffs() ends and are discarded; the last
    // is published under the new session and gets through, which is why a teardown must reset
    // before it publishes its final state.
    transport->ioQueue->async([t = transport] {
        t->publishState(ConnectionState::handshaking());
        t->publishState(ConnectionState::connected("Studio iPad"));
        t->resetHandoffs();
        t->publishState(ConnectionState::disconnected());
    });
    executor.runUntilIdle();
    EXPECT_EQ(states, std::vector<ConnectionState>{ConnectionState::disconnected()});
}

TEST_F(BluetoothTransportTest, PublicationsOfOneKindCoalesceToTheNewest) {
    build();
    std::vector<std::optional<BluetoothEndpoint>> endpoints;
    transport->onEndpointChanged = [&](const auto& endpoint) { endpoints.push_back(endpoint); };
    // Production, lab, production are published before the main thread runs. They share one
    // publication kind, so each replaces the one waiting and the callback sees a single
    // production.
    transport->ioQueue->async([t = transport] {
        for (auto endpoint :
             {BluetoothEndpoint::production, BluetoothEndpoint::lab, BluetoothEndpoint::production})
            t->publish(BluetoothMainHandoff::Publication::endpoint, std::nullopt,
                       [endpoint](BluetoothTransport& x) { x.onEndpointChanged(endpoint); });
    });
    executor.runUntilIdle();
    EXPECT_EQ(endpoints, std::vector<std::optional<BluetoothEndpoint>>{BluetoothEndpoint::production});
}

TEST_F(BluetoothTransportTest, ResetClearsTheConnectedDeviceButNotTheLastAuthenticated) {
    build();
    const BluetoothTrustKey key{BluetoothEndpoint::production, peerID};
    // Written directly, as if a link had been authenticated. The reset is posted from the I/O
    // queue, but these fields belong to the main thread, so they change only once the main queue
    // has run too.
    transport->connectedSessionGeneration = transport->handoff->session();
    transport->connectedTrustKey = key;
    transport->connectedDiscoveryKey = ipadKey;
    transport->lastAuthenticatedTrustKey = key;
    transport->ioQueue->async([t = transport] { t->resetHandoffs(); });
    executor.runUntilIdle();
    EXPECT_FALSE(transport->connectedSessionGeneration || transport->connectedTrustKey ||
                 transport->connectedDiscoveryKey);
    EXPECT_EQ(transport->lastAuthenticatedTrustKey, key);
}

// --- Main-queue mode -----------------------------------------------------------------------------------

TEST_F(BluetoothTransportTest, MainQueueModeRunsEveryOperationInlineAndCallsCallbacksDirectly) {
    BluetoothPeer peer(radio, ipadID);
    build(true);
    EXPECT_TRUE(transport->usesMainQueue);
    // The test body already runs on the main queue, which here is also the I/O queue. Every check
    // up to the run below therefore holds without stepping the executor.
    EXPECT_TRUE(transport->isOnIOQueue());
    transport->start();
    EXPECT_TRUE(transport->started);
    EXPECT_EQ(centralsMade, 1);

    transport->saveTrustedPeer(trustedPeer());
    EXPECT_EQ(trustedLists.size(), 1u) << "called before saveTrustedPeer returned";

    executor.runUntilIdle();  // the central reports the radio state
    transport->peripheral = transport->manager->retrievePeripherals({ipadID}).at(0);
    ASSERT_TRUE(transport->endpointSession.begin(ipadKey, std::nullopt));
    // In this mode the link state is again set by hand, since no handshake takes place.
    transport->endpointSession.phase = Phase::authenticated;
    transport->handshakeComplete = true;
    transport->connectedSessionGeneration = transport->handoff->session();
    transport->writeInFlight = true;  // the overlay stays staged until the write in flight completes
    transport->sendActiveArea({});
    EXPECT_TRUE(transport->pendingActiveAreaPayload);

    transport->suspend();
    EXPECT_EQ(states, std::vector<ConnectionState>{ConnectionState::disconnected()});
    transport->resume();
    EXPECT_FALSE(transport->suspended);
    transport->stop();
    // The second state comes from stop(). Both suspend() and stop() report a disconnected state,
    // and each does so before returning.
    EXPECT_EQ(states.size(), 2u);
    EXPECT_EQ(transport->handoff->pendingCount(), 0u) << "nothing goes through the mailbox";
}

// --- Teardown --------------------------------------------------------------------------------------------

TEST_F(BluetoothTransportTest, AStateCallbackMayReleaseTheTransport) {
    // The callback drops the last outside reference while the transport is still inside its own
    // stop path, so the transport has to keep itself alive until the call unwinds. The weak
    // pointer then shows that nothing, neither a queued block nor a closure, holds on to it
    // afterwards.
    for (bool mainQueueMode : {false, true}) {
        build(mainQueueMode);
        std::weak_ptr<BluetoothTransport> weak = transport;
        transport->onState = [this](const ConnectionState& state) {
            states.push_back(state);
            transport.reset();
        };
        transport->start();
        executor.runUntilIdle();
        transport->stop();
        executor.runUntilIdle();
        EXPECT_EQ(states.size(), 1u) << mainQueueMode;
        EXPECT_TRUE(weak.expired()) << mainQueueMode;
        EXPECT_EQ(radio->centralCount(), 0u) << "the central went with its transport";
        // The vector belongs to the fixture and would carry the first mode's entry into the second
        // round.
        states.clear();
    }
}

TEST_F(BluetoothTransportTest, NothingReachesTheCallbacksOfAReleasedTransport) {
    build();
    transport->start();
    executor.runUntilIdle();
    transport->stop();  // the disconnected state waits for the main queue
    // A waiting publication must not extend the transport's life or call its callbacks. This
    // differs from a hop to the I/O queue, which the next test shows holding a strong reference.
    transport.reset();
    executor.runUntilIdle();
    EXPECT_TRUE(states.empty());
}

TEST_F(BluetoothTransportTest, AHopKeepsTheTransportUntilItsBodyHasRun) {
    build();
    std::weak_ptr<BluetoothTransport> weak = transport;
    transport->start();
    // The start body is still queued, and its block is now the only owner. Once it has run, the
    // reference goes with it and the transport is destroyed.
    transport.reset();
    EXPECT_FALSE(weak.expired());
    executor.runUntilIdle();
    EXPECT_EQ(centralsMade, 1) << "the start body ran";
    EXPECT_TRUE(weak.expired());
}

// --- Input pipeline and replayer ---------------------------------------------------------------------------

struct AttachedTransportTest : BluetoothTransportTest {
    // The same queue is given to the pipeline and expected back from the transport. Replayer work
    // and pipeline calls share it, so neither needs a lock against the other.
    std::shared_ptr<DispatchQueue> inputQueue =
        DispatchQueue::make("com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive);
    std::shared_ptr<RecordingPipeline> pipeline = std::make_shared<RecordingPipeline>(inputQueue);
    void SetUp() override {
        build();
        // Attached before any start, so input handling is in place when the first link comes up.
        transport->attach(pipeline);
    }
    // After attach the replayer belongs to the input queue, so entries are added from there.
    // Entries built from an event alone carry no arrival time.
    void enqueue(std::vector<BluetoothEventReplayer::Entry> entries) {
        inputQueue->sync([&] { transport->replayer->enqueue(entries); });
    }
};

TEST_F(AttachedTransportTest, AttachTakesThePipelinesQueueAndMakesADisabledInputMailbox) {
    EXPECT_EQ(transport->inputQueue, inputQueue);
    // Before attach the replayer's timers ran on the main queue; attaching moves them here.
    EXPECT_EQ(transport->replayer->timerQueue(), inputQueue);
    ASSERT_TRUE(transport->realtimeInputMailbox);
    // Attaching alone lets no input through. The mailbox must be enabled separately, while the
    // main handoff is enabled from construction.
    EXPECT_FALSE(transport->realtimeInputMailbox->isEnabled());
    EXPECT_TRUE(transport->handoff->isEnabled());
    // The coordinator reaches the same mailbox through its port.
    const BluetoothTransportPort& port = *transport;
    EXPECT_EQ(port.realtimeMailbox(), transport->realtimeInputMailbox);
}

TEST_F(AttachedTransportTest, ReplayedEventsReachThePipelineAsBluetoothOnItsQueue) {
    // Counts events that take the main-thread callback. With a pipeline attached it has to stay at
    // zero, otherwise an event would be delivered twice.
    int slowRoad = 0;
    transport->onEvent = [&](const PencilEvent&) { ++slowRoad; };
    enqueue({{event(EventType::hoverEnter, 1)}, {event(EventType::move, 2)}});
    executor.advance(0.1);  // the untimed poll plays the move
    EXPECT_EQ(pipeline->events,
              (std::vector<PencilEvent>{event(EventType::hoverEnter, 1), event(EventType::move, 2)}));
    EXPECT_EQ(pipeline->kinds, std::vector<TransportKind>(2, TransportKind::bluetooth));
    EXPECT_TRUE(pipeline->allOnQueue);
    EXPECT_EQ(slowRoad, 0);
}

TEST_F(BluetoothTransportTest, WithoutAPipelineReplayedEventsGoToOnEventOnTheMainQueue) {
    build();
    std::vector<PencilEvent> events;
    bool onMain = true;
    transport->onEvent = [&](const PencilEvent& e) {
        onMain = onMain && executor.mainQueue()->isCurrent();
        events.push_back(e);
    };
    // With no pipeline the replayer runs on the main queue, where the test body is, so it may be
    // called directly here.
    transport->replayer->enqueue({{event(EventType::move, 5)}});
    executor.runUntilIdle();
    EXPECT_EQ(events, std::vector<PencilEvent>{event(EventType::move, 5)});
    EXPECT_TRUE(onMain);
}

// A touch-down goes out at once; the contact moves behind it wait for their pacing deadline.
const std::vector<BluetoothEventReplayer::Entry> strokeStart{
    {event(EventType::tipDown, 1)}, {event(EventType::move, 9)}, {event(EventType::move, 17)}};

TEST_F(AttachedTransportTest, StopAndSuspendFlushTheReplayerSoNothingFromBeforeIsPlayedOut) {
    for (bool suspend : {false, true}) {
        pipeline->events.clear();
        // Queued while the input queue is busy: the flush waits for that block, then empties the
        // replayer before the paced moves are due.
        inputQueue->async([this] { transport->replayer->enqueue(strokeStart); });
        if (suspend)
            transport->suspend();
        else
            transport->stop();
        // Already empty when stop() or suspend() returns, so nothing from before can be played
        // into a later link.
        EXPECT_EQ(transport->replayer->queuedCount(), 0u);
        // A full second is well past the pacing deadlines of the two moves, which would have shown
        // up by now had they survived. The touch-down went out the moment it was queued, before
        // the flush could reach it.
        executor.advance(1.0);
        EXPECT_EQ(pipeline->events, std::vector<PencilEvent>{event(EventType::tipDown, 1)}) << suspend;
    }
}

TEST_F(AttachedTransportTest, FlushPendingInputReportsAScrollBeginInTheMailboxOrTheReplayer) {
    const EventFlags finger = EventFlags{};
    const BluetoothEventReplayer::Entry begin{event(EventType::fingerScrollBegin, 30, finger)};
    // A scroll in progress is not a begin. Dropping it is not reported, which is what the second
    // case checks.
    const BluetoothEventReplayer::Entry scroll{event(EventType::fingerScroll, 30, finger)};
    struct Case {
        const char* name;
        std::vector<BluetoothEventReplayer::Entry> inMailbox;
        std::vector<BluetoothEventReplayer::Entry> behindTheStroke;  // waiting in the replayer
        // The expected return value: whether the flush threw away a scroll begin, from either
        // place. The caller needs this because the pipeline never saw that scroll start.
        bool droppedBegin;
    };
    const std::vector<Case> cases{
        {"nothing queued", {}, {}, false},
        {"a scroll under way", {scroll}, {scroll}, false},
        {"a begin in the mailbox", {begin}, {}, true},
        {"a begin in the replayer", {}, {begin}, true},
        {"a begin in both", {begin}, {begin}, true},
    };
    for (const Case& c : cases) {
        pipeline->events.clear();
        auto queued = strokeStart;
        queued.insert(queued.end(), c.behindTheStroke.begin(), c.behindTheStroke.end());
        // Starts as the opposite of the expected answer, so a case whose block never ran would
        // fail.
        bool dropped = !c.droppedBegin;
        // Queueing and flushing happen in one block on the input queue, so no drain or replay
        // timer can slip in between. The mailbox input is stamped with the current generation, so
        // it counts as valid input and not as leftovers.
        inputQueue->sync([&] {
            transport->replayer->enqueue(queued);
            if (!c.inMailbox.empty())
                transport->realtimeInputMailbox->enqueueInput(transport->realtimeInputMailbox->input(),
                                                              c.inMailbox);
            dropped = transport->flushPendingInput();
        });
        EXPECT_EQ(dropped, c.droppedBegin) << c.name;
        EXPECT_EQ(transport->replayer->queuedCount(), 0u) << c.name;
        EXPECT_EQ(transport->realtimeInputMailbox->pendingCount(), 0u) << c.name;
        executor.advance(1.0);
        // The touch-down was played while the entries were being queued, and it is the only one to
        // get through in all five cases.
        EXPECT_EQ(pipeline->events, std::vector<PencilEvent>{event(EventType::tipDown, 1)}) << c.name;
    }
}

TEST_F(AttachedTransportTest, DiscardPencilInputKeepsFingerEntries) {
    // Empty flags make this a finger event although its type is the same as the stroke's moves, so
    // the discard has to decide by flags and not by type.
    const PencilEvent fingerMove = event(EventType::move, 20, EventFlags{});
    const auto before = transport->realtimeInputMailbox->input();
    inputQueue->sync([&] {
        auto queued = strokeStart;
        queued.push_back({fingerMove});
        transport->replayer->enqueue(queued);
        transport->discardPencilInput();
    });
    // The generation has two counters. A pencil discard raises only the pencil one, so batches
    // already under way stay valid for their session and lose just their pencil entries. Of the
    // four queued entries the touch-down is already out, two moves are dropped and the finger move
    // remains.
    EXPECT_EQ(transport->realtimeInputMailbox->input().pencil, before.pencil + 1);
    EXPECT_EQ(transport->realtimeInputMailbox->input().session, before.session);
    executor.advance(1.0);
    EXPECT_EQ(pipeline->events, (std::vector<PencilEvent>{event(EventType::tipDown, 1), fingerMove}));
}

TEST_F(AttachedTransportTest, TheInputControlsAbortOffTheInputQueue) {
    // The test body runs on the main queue, so calling directly is enough to trip the check.
    EXPECT_DEATH(transport->flushPendingInput(), "input queue");
    EXPECT_DEATH(transport->discardPencilInput(), "input queue");
}

TEST_F(AttachedTransportTest, ReplayIsCurrentWhileItPlaysTheInputMailboxsSession) {
    EXPECT_TRUE(transport->isReplayCurrent()) << "no session played yet";
    transport->replayGeneration = transport->realtimeInputMailbox->input().session;
    EXPECT_TRUE(transport->isReplayCurrent());
    EXPECT_TRUE(transport->replayer->acceptsQueuedInput());
    // Raises the mailbox's session, so the generation the replayer is playing no longer matches.
    // From here the replayer must neither play what it holds nor look ahead at waiting radio
    // input.
    transport->realtimeInputMailbox->discardPendingInput();
    EXPECT_FALSE(transport->isReplayCurrent());
    EXPECT_FALSE(transport->replayer->acceptsQueuedInput());
    EXPECT_FALSE(transport->replayer->nextRadioInput());

    // Copies that outlive the transport. The closures must therefore not keep it alive, and must
    // give an answer once it is gone: accept queued input, report no radio input.
    auto closure = transport->replayer->acceptsQueuedInput;
    auto peek = transport->replayer->nextRadioInput;
    transport.reset();
    EXPECT_TRUE(closure()) << "a gone transport holds nothing back";
    EXPECT_FALSE(peek());
}

// --- The input road: I/O queue, input mailbox, replayer, pipeline ----------------------------------------

struct InputRoadTest : AttachedTransportTest {
    // Counts calls to either main-thread callback, so zero shows that neither the events nor their
    // arrivals passed through the main thread.
    int mainRoad = 0;
    void SetUp() override {
        // Must come first: the mailbox exists only after the base class has attached the pipeline.
        AttachedTransportTest::SetUp();
        transport->onEvent = [this](const PencilEvent&) { ++mainRoad; };
        transport->onInputArrival = [this](const PencilEvent&, double) { ++mainRoad; };
        transport->realtimeInputMailbox->setEnabled(true);
    }
    // As the frame handler does on the I/O queue, stamped with the mailbox's generation at arrival.
    void arrive(std::vector<BluetoothEventReplayer::Entry> entries,
                std::optional<BluetoothMainHandoff::InputGeneration> stamp = std::nullopt,
                BluetoothMainHandoff::Completion completion = nullptr) {
        // Read when arrive() is called and not inside the block. A flush that happens before the
        // I/O queue runs therefore makes the batch stale, just as it would for a received frame. A
        // test can pass an older stamp to get the same effect directly.
        const auto generation = stamp.value_or(transport->realtimeInputMailbox->input());
        transport->ioQueue->async([t = transport, entries, generation, completion] {
            t->enqueueInput(entries, generation, completion);
        });
    }
};

TEST_F(InputRoadTest, PacedEventsReachThePipelineOnItsQueueNeverThroughTheMainThread) {
    int completions = 0;
    const double t = executor.now();
    // Source timestamps 8 ms apart but one shared arrival time, as when several events come in a
    // single frame. The replayer has to space them out, and 0.1 s leaves ample room for the 16 ms
    // they span.
    arrive({{event(EventType::tipDown, 100), t},
            {event(EventType::move, 108), t},
            {event(EventType::move, 116), t}},
           std::nullopt, [&] { completions += inputQueue->isCurrent() ? 1 : 100; });
    executor.advance(0.1);
    EXPECT_EQ(pipeline->events.size(), 3u);
    EXPECT_EQ(pipeline->kinds, std::vector<TransportKind>(3, TransportKind::bluetooth));
    EXPECT_TRUE(pipeline->allOnQueue);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(mainRoad, 0);
    // Playing a batch records its session as the one being replayed, which isReplayCurrent()
    // compares with the mailbox.
    EXPECT_EQ(transport->replayGeneration, transport->realtimeInputMailbox->input().session);
}

TEST_F(InputRoadTest, ABatchStampedBeforeAFlushIsDroppedAndOneBeforeAPencilDiscardKeepsItsFingerEntries) {
    const EventFlags finger{};
    const auto stamped = transport->realtimeInputMailbox->input();
    // The flush moves the session on, so the batch stamped before it is refused whole.
    inputQueue->sync([&] { transport->flushPendingInput(); });
    arrive({{event(EventType::hoverEnter, 1)}}, stamped);
    executor.advance(0.1);
    EXPECT_TRUE(pipeline->events.empty());

    // Here the session still matches and only the pencil counter is behind. The batch is taken in,
    // events 2 and 4 with flag1 are filtered out, and finger events 3 and 5 keep their order.
    const auto beforeDiscard = transport->realtimeInputMailbox->input();
    inputQueue->sync([&] { transport->discardPencilInput(); });
    arrive({{event(EventType::hoverEnter, 2)},
            {event(EventType::move, 3, finger)},
            {event(EventType::hoverExit, 4)},
            {event(EventType::fingerScroll, 5, finger)}},
           beforeDiscard);
    executor.advance(0.1);
    EXPECT_EQ(pipeline->events, (std::vector<PencilEvent>{event(EventType::move, 3, finger),
                                                          event(EventType::fingerScroll, 5, finger)}));
}

TEST_F(InputRoadTest, DisablingTheMailboxDiscardsWaitingInput) {
    // A disabled mailbox still accepts entries but schedules no drain, so the first batch just
    // waits.
    transport->realtimeInputMailbox->setEnabled(false);
    arrive({{event(EventType::hoverEnter, 1)}});
    executor.runUntilIdle();
    EXPECT_EQ(transport->realtimeInputMailbox->pendingEntryCount(), 1u) << "kept while disabled";
    // Disabling again, although already disabled, is what throws the waiting entry away. It
    // returns false because there is nothing to drain.
    EXPECT_FALSE(transport->realtimeInputMailbox->setEnabled(false));
    EXPECT_EQ(transport->realtimeInputMailbox->pendingEntryCount(), 0u);
    arrive({{event(EventType::hoverEnter, 2)}});
    executor.runUntilIdle();
    // Enabling does not start a drain by itself. A true result tells the caller that input is
    // waiting and that it must schedule one, or event 2 would stay in the mailbox.
    if (transport->realtimeInputMailbox->setEnabled(true)) transport->scheduleInputDrain();
    executor.advance(0.1);
    EXPECT_EQ(pipeline->events, std::vector<PencilEvent>{event(EventType::hoverEnter, 2)});
}

TEST_F(InputRoadTest, AnOverloadedMailboxFailsTheLink) {
    transport->realtimeInputMailbox->setEnabled(false);  // nothing drains
    // 256 entries wait in one batch and a second batch brings one more. With nothing drained, that
    // total of 257 is too many, and the transport reports an error state instead of carrying on
    // with a gap in the input.
    arrive(std::vector<BluetoothEventReplayer::Entry>(256, {event(EventType::move, 1)}));
    arrive({{event(EventType::move, 2)}});
    executor.runUntilIdle();
    EXPECT_EQ(states,
              std::vector<ConnectionState>{ConnectionState::error("Bluetooth input queue overloaded")});
}

TEST_F(InputRoadTest, InputLeftAfter32RoundsGetsAFreshDrain) {
    // Each publication ends a round, so 40 alternations take 80 rounds. A marker queued behind the
    // first drain shows where it yielded.
    std::vector<std::string> order;
    // Taken once and used for each batch, which works because nothing in this test moves the
    // session on.
    const auto session = transport->realtimeInputMailbox->input();
    for (int i = 0; i < 40; ++i) {
        transport->realtimeInputMailbox->enqueuePublication(
            {std::nullopt, std::nullopt, [&, i](BluetoothTransport&) {
                 order.push_back("p");
                 // Queued from inside the first publication, so it lands behind the running drain
                 // but ahead of the follow-up drain, which is posted only when the first one
                 // yields.
                 if (i == 0) inputQueue->async([&] { order.push_back("marker"); });
             }});
        transport->realtimeInputMailbox->enqueueInput(
            session, std::vector<BluetoothEventReplayer::Entry>{
                         {event(EventType::hoverEnter, static_cast<std::uint32_t>(i))}});
    }
    transport->scheduleInputDrain();
    executor.advance(1.0);
    // 40 publications plus the marker. Batches leave no trace in this list; they are counted
    // through the pipeline below.
    ASSERT_EQ(order.size(), 41u);
    // Publications and batches alternate, so 32 rounds hold 16 of each. With 16 publications
    // logged before it, the marker sits at index 16.
    EXPECT_EQ(std::find(order.begin(), order.end(), "marker") - order.begin(), 16)
        << "16 publications and 16 batch rounds, then the marker, then the next drain";
    EXPECT_EQ(pipeline->events.size(), 40u);
    EXPECT_EQ(transport->realtimeInputMailbox->pendingCount(), 0u);
}

TEST_F(InputRoadTest, ArrivalsAreRecordedInThePipelinesMetricsWhileItRoutesBluetooth) {
    const EventFlags finger{};
    const double t = executor.now();
    // Arrival times are in seconds and source timestamps in milliseconds. The first entry has no
    // predecessor and gives no gap. The second arrives 40 ms later, which sets the maximum and
    // counts as over 30. The third jumps 192 ms at the source against 10 ms in arrival. The fifth,
    // with flag16, is not counted, leaving 4.
    arrive({{event(EventType::move, 100), t - 0.050},
            {event(EventType::move, 108), t - 0.010},  // 40 ms after the last: over 30
            {event(EventType::move, 300), t},          // the iPad's clock jumped: a source break
            {event(EventType::move, 308, finger), t},  // another kind: no gap measured
            {event(EventType::move, 316, EventFlags::flag1 | EventFlags::flag16), t}});  // left out
    executor.advance(0.1);
    const auto& received = pipeline->inputMetrics.received;
    EXPECT_EQ(received.count, 4u);
    // The gap is a difference of floating-point seconds scaled to milliseconds, so it is compared
    // with a tolerance.
    EXPECT_NEAR(received.maximum, 40.0, 1e-6);
    EXPECT_EQ(received.over30, 1u);
    EXPECT_EQ(received.sourceBreaks, 1u);
    ASSERT_TRUE(pipeline->inputMetrics.lastActive);

    // Cleared so that the zero below can only mean the new arrival was not recorded.
    pipeline->inputMetrics = {};
    pipeline->activeKind = TransportKind::usb;
    arrive({{event(EventType::move, 400), t}});
    executor.advance(0.1);
    EXPECT_EQ(pipeline->inputMetrics.received.count, 0u) << "another transport is routed";
}

// --- Manual connection bookkeeping -----------------------------------------------------------------------

TEST_F(BluetoothTransportTest, ManualConnectionChangesPublishTheTargetAndDropTheServiceTimer) {
    build();
    std::vector<std::optional<BluetoothDiscoveryKey>> published;
    transport->onPendingManualConnectionChanged = [&](const auto& key) { published.push_back(key); };
    const BluetoothDiscoveryKey labKey{BluetoothEndpoint::lab, ipadID};
    auto timer = platform::DispatchSourceTimer::make(transport->ioQueue);
    const auto deadline = transport->dispatchNow() + 2.5;

    BluetoothTransport::ManualConnection manual{{}, ipadKey};
    transport->setManualConnection(manual);
    // Assigned after the first call, because a call that changes the deadline drops whatever timer
    // is set.
    transport->serviceDiscoveryTimer = timer;
    manual.serviceDiscoveryDeadline = deadline;
    // The timer was armed for the old deadline and would fire at the wrong moment, so it is
    // cancelled and released even though the target is the same.
    transport->setManualConnection(manual);  // same target, new deadline
    EXPECT_TRUE(timer->isCancelled());
    EXPECT_FALSE(transport->serviceDiscoveryTimer);

    transport->serviceDiscoveryTimer = timer = platform::DispatchSourceTimer::make(transport->ioQueue);
    manual.discoveryKey = labKey;
    // The deadline decides the timer's fate, not the target: it is unchanged here, so the timer
    // keeps running. Clearing the connection below removes the deadline and with it the timer.
    transport->setManualConnection(manual);  // new target, same deadline
    EXPECT_FALSE(timer->isCancelled());
    transport->setManualConnection(std::nullopt);
    EXPECT_TRUE(timer->isCancelled());
    executor.runUntilIdle();
    // Keyed publications coalesce: only the last target before the main thread ran is seen.
    EXPECT_EQ(published, std::vector<std::optional<BluetoothDiscoveryKey>>{std::nullopt});

    // The new transport has no pending-connection callback yet, so it is assigned again before the
    // calls.
    build(true);
    published.clear();
    transport->onPendingManualConnectionChanged = [&](const auto& key) { published.push_back(key); };
    transport->setManualConnection(BluetoothTransport::ManualConnection{{}, ipadKey});
    transport->setManualConnection(BluetoothTransport::ManualConnection{{}, labKey});
    // Repeats the target of the call before it. Three calls therefore give two callbacks, as only
    // a change of target is announced.
    transport->setManualConnection(BluetoothTransport::ManualConnection{{}, labKey});
    const std::vector<std::optional<BluetoothDiscoveryKey>> direct{ipadKey, labKey};
    EXPECT_EQ(published, direct) << "main-queue mode calls it directly, once per change of target";
}

TEST(BluetoothTransportHelpers, IsWaitingForManualServiceTable) {
    const BluetoothDiscoveryKey other{BluetoothEndpoint::lab, ipadID};
    // The cases differ only in whether a deadline is present, so its value plays no part in the
    // expected results.
    const platform::DispatchTime deadline{2'000'000'000'000};
    struct Case {
        Phase phase;
        std::optional<BluetoothDiscoveryKey> sessionKey;
        BluetoothDiscoveryKey manualKey;
        std::optional<platform::DispatchTime> deadline;
        // True only if three things hold together: the phase is connecting or one of the two
        // discovery phases, the session's key equals the manual one, and a deadline is set. Each
        // false row breaks just one of them.
        bool waiting;
    };
    const std::vector<Case> cases{
        {Phase::connecting, ipadKey, ipadKey, deadline, true},
        {Phase::discoveringServices, ipadKey, ipadKey, deadline, true},
        {Phase::discoveringCharacteristics, ipadKey, ipadKey, deadline, true},
        {Phase::subscribing, ipadKey, ipadKey, deadline, false},
        {Phase::authenticated, ipadKey, ipadKey, deadline, false},
        {Phase::connecting, ipadKey, ipadKey, std::nullopt, false},
        {Phase::connecting, ipadKey, other, deadline, false},
        {Phase::connecting, std::nullopt, ipadKey, deadline, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        BluetoothEndpointSession session;
        session.phase = cases[i].phase;
        session.discoveryKey = cases[i].sessionKey;
        BluetoothTransport::ManualConnection manual{{}, cases[i].manualKey};
        manual.serviceDiscoveryDeadline = cases[i].deadline;
        EXPECT_EQ(BluetoothTransport::isWaitingForManualService(session, manual), cases[i].waiting) << i;
    }
}

TEST(BluetoothTransportHelpers, ElapsedMillisecondsTruncateTowardZero) {
    const BluetoothTransport::ConnectionPlan plan(1000.0, ipadKey, 1, DirectPairingMode::pair);
    // The plan starts at 1000.0 seconds. 1000.0019 is 1.9 ms later and gives 1, while 999.9985 is
    // 1.5 ms earlier and gives -1, where rounding down would give -2. A time before the start is
    // thus allowed and yields a negative result.
    const std::vector<std::pair<double, std::int64_t>> cases{
        {1000.0, 0}, {1000.0009, 0}, {1000.0019, 1}, {1001.5, 1500}, {999.9985, -1}, {4600.25, 3600250},
    };
    for (const auto& [now, ms] : cases) EXPECT_EQ(plan.elapsedMs(now), ms) << now;
    // 1e300 seconds cannot be expressed as a 64-bit count of milliseconds, and converting it would
    // be undefined, so the range check aborts first.
    EXPECT_DEATH(plan.elapsedMs(1e300), "out of range");
}

TEST(BluetoothTransportHelpers, EndpointsAdvertisingTable) {
    // The two identifiers differ in a single digit, 0001 against 1001, so the comparison has to
    // cover the whole UUID.
    const std::string production = "7F3A0001-6C1B-4C8D-9E2A-11A0B1C2D3E4";
    const std::string lab = "7F3A1001-6C1B-4C8D-9E2A-11A0B1C2D3E4";
    using Endpoints = std::vector<BluetoothEndpoint>;
    // The result follows a fixed order, production before lab, whatever order the identifiers are
    // advertised in. Lower case matches too, a malformed string is skipped without losing its
    // neighbours, and a valid UUID that belongs to neither endpoint adds nothing.
    const std::vector<std::pair<std::vector<std::string>, Endpoints>> cases{
        {{lab}, {BluetoothEndpoint::lab}},
        {{lab, production}, {BluetoothEndpoint::production, BluetoothEndpoint::lab}},
        {{"7f3a0001-6c1b-4c8d-9e2a-11a0b1c2d3e4"}, {BluetoothEndpoint::production}},
        {{"not a uuid"}, {}},
        {{"not a uuid", lab}, {BluetoothEndpoint::lab}},
        {{"7F3A0005-6C1B-4C8D-9E2A-11A0B1C2D3E4"}, {}},
        {{}, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(BluetoothTransport::endpointsAdvertising(cases[i].first), cases[i].second) << i;
}

TEST(MacDisplayName, OneLocalSuffixIsRemovedFromTheLocalizedOrHostName) {
    struct Case {
        // When present this name wins over the host name, and the same suffix rule is applied to
        // it.
        std::optional<std::string> localized;
        std::string host;
        std::string expected;
    };
    // Just one trailing suffix goes, so Office.local.local becomes Office.local. The match is
    // case-sensitive, which leaves Office.LOCAL as it is, and a host named only .local gives an
    // empty name, so callers must be ready for one.
    const std::vector<Case> cases{
        {std::nullopt, "Office.local", "Office"},
        {std::nullopt, "Office.local.local", "Office.local"},
        {std::nullopt, "Office", "Office"},
        {std::nullopt, ".local", ""},
        {std::nullopt, "Office.LOCAL", "Office.LOCAL"},
        {"Ada's Mac", "office.local", "Ada's Mac"},
        {"Studio.local", "office", "Studio"},
    };
    for (const Case& c : cases) EXPECT_EQ(macDisplayName(c.localized, c.host), c.expected) << c.host;
    EXPECT_EQ(displayName(BluetoothEndpoint::production), "Quillcast (Production)");
    EXPECT_EQ(displayName(BluetoothEndpoint::lab), "Quillcast Lab");
}

}  // namespace
}  // namespace quillcast
