#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "tests/Quillcast_Mac/Bluetooth/BluetoothLinkFixture.hpp"

namespace quillcast {
namespace {

using Phase = BluetoothEndpointSession::Phase;
using Failure = BluetoothRetryPolicy::Failure;
using Pause = BluetoothRetryPolicy::Pause;
using testing::storedPeer;
using testing::trustKey;

struct BluetoothRetryTest : testing::BluetoothLinkFixture {
    // A link to the paired iPad in `phase`, `after` seconds after its connect step.
    void linkInPhase(Phase phase, double after = 0.1) {
        onIO([&] {
            transport->connect(peripheralObject(ipadKey.peripheralID), ipadKey, DirectPairingMode::resume,
                               pairedPeer(), std::nullopt, std::nullopt, 0);
        });
        executor.advance(after);
        transport->endpointSession.phase = phase;
    }

    bool record(Failure reason, std::optional<platform::CBError> error = std::nullopt) {
        bool paused = false;
        onIO(
            [&] { paused = transport->recordFailure(reason, error, transport->endpointSession.generation); });
        return paused;
    }

    // As the first Hello arms it: a work item on the I/O queue 10 s from now, holding the transport weakly.
    void armStabilityCheck() {
        onIO([&] {
            const std::uint64_t generation = transport->endpointSession.generation;
            const platform::DispatchTime deadline =
                transport->dispatchNow() + BluetoothTransport::stabilityDelay;
            transport->stabilityCheck = transport->ioQueue->asyncAfter(
                deadline, [weak = std::weak_ptr<BluetoothTransport>(transport), generation, deadline] {
                    if (auto self = weak.lock()) self->stabilityCheckFired(generation, deadline);
                });
        });
    }
};

TEST_F(BluetoothRetryTest, BeforeStartAFailureChangesNothing) {
    keep({storedPeer(1, "Studio iPad", 1)});
    build();
    onIO([&] {
        transport->endpointSession.begin(ipadKey, std::nullopt);
        EXPECT_FALSE(
            transport->recordFailure(Failure::security, std::nullopt, transport->endpointSession.generation));
    });
    EXPECT_TRUE(transport->retryPolicy.backoff.empty());
    EXPECT_FALSE(transport->retryPolicy.pause);
    EXPECT_FALSE(transport->retryPolicy.lastFailedGeneration);
    EXPECT_EQ(logged("ble_backoff"), 0u);
}

TEST_F(BluetoothRetryTest, ACountedFailureLogsItsBackoffAndAPauseIsLoggedAgainWhileItHolds) {
    startTransport();
    linkInPhase(Phase::subscribing, 0.25);
    const std::uint64_t first = transport->endpointSession.generation;
    availabilities.clear();

    EXPECT_TRUE(record(Failure::security));
    EXPECT_EQ(logged(attemptLine(
                  "ble_backoff", first,
                  " phase=subscribing elapsed_ms=250 reason=security count=1 delay_seconds=1.000000")),
              1u);
    EXPECT_EQ(logged(attemptLine("ble_reconnect_paused", first, " reason=linkSecurity")), 1u);
    EXPECT_EQ(availabilities, std::vector<BluetoothAvailability>{BluetoothAvailability::reconnectPaused});
    EXPECT_FALSE(record(Failure::write)) << "a second report of one link is ignored";
    EXPECT_EQ(logged("ble_backoff"), 1u);

    // The next link to the iPad authenticates and fails without a pause cause of its own.
    onIO([&] {
        ++transport->endpointSession.generation;
        transport->endpointSession.phase = Phase::authenticated;
    });
    const std::uint64_t second = transport->endpointSession.generation;
    EXPECT_TRUE(record(Failure::write)) << "still paused";
    EXPECT_EQ(logged(attemptLine(
                  "ble_backoff", second,
                  " phase=authenticated elapsed_ms=250 reason=write count=2 delay_seconds=2.000000")),
              1u);
    EXPECT_EQ(logged(attemptLine("ble_reconnect_paused", second, " reason=linkSecurity")), 1u);
    EXPECT_EQ(transport->retryPolicy.pause, Pause::linkSecurity);
}

TEST_F(BluetoothRetryTest, APausedTransportReportsAFailureAsDisconnectedAndStartsNoAutomaticConnection) {
    startTransport();
    linkInPhase(Phase::authenticating);
    states.clear();
    onIO([&] { transport->fail(Failure::unauthenticatedRevoke, "The iPad revoked the pairing"); });
    EXPECT_EQ(states, std::vector<ConnectionState>{ConnectionState::disconnected()});
    EXPECT_FALSE(transport->canAutoConnect(ipadKey));
    executor.advance(60);
    EXPECT_FALSE(transport->canAutoConnect(ipadKey)) << "the back-off ran out, the pause holds";
    transport->resumeReconnects();
    executor.runUntilIdle();
    EXPECT_TRUE(transport->canAutoConnect(ipadKey));
}

TEST_F(BluetoothRetryTest, ALinkThatHoldsTenSecondsForgivesItsPeripheralButNotThePause) {
    startTransport();
    linkInPhase(Phase::authenticated);
    transport->retryPolicy.backoff[ipadKey] = {4, transport->uptime() + 8};
    transport->retryPolicy.consecutiveTimeouts = 1;
    transport->retryPolicy.pause = Pause::repeatedPreAuthenticationTimeouts;
    armStabilityCheck();
    executor.advance(BluetoothTransport::stabilityDelay - 0.01);
    EXPECT_TRUE(transport->retryPolicy.backoff.contains(ipadKey));
    EXPECT_TRUE(transport->stabilityCheck);
    executor.advance(0.01);
    EXPECT_FALSE(transport->retryPolicy.backoff.contains(ipadKey));
    EXPECT_EQ(transport->retryPolicy.consecutiveTimeouts, 0);
    EXPECT_EQ(transport->retryPolicy.pause, Pause::repeatedPreAuthenticationTimeouts);
    EXPECT_FALSE(transport->stabilityCheck);
}

TEST_F(BluetoothRetryTest, TheStabilityCheckOfALinkThatDidNotHoldForgivesNothing) {
    struct Case {
        const char* name;
        std::function<void(BluetoothRetryTest&)> change;
    };
    const std::vector<Case> cases{
        {"ended", [](BluetoothRetryTest& f) { f.transport->endpointSession.phase = Phase::ending; }},
        {"a newer link", [](BluetoothRetryTest& f) { ++f.transport->endpointSession.generation; }},
    };
    for (const Case& c : cases) {
        startTransport();
        linkInPhase(Phase::authenticated);
        transport->retryPolicy.backoff[ipadKey] = {4, 0};
        transport->retryPolicy.consecutiveTimeouts = 1;
        armStabilityCheck();
        executor.advance(5);
        c.change(*this);
        executor.advance(5);
        EXPECT_TRUE(transport->retryPolicy.backoff.contains(ipadKey)) << c.name;
        EXPECT_EQ(transport->retryPolicy.consecutiveTimeouts, 1) << c.name;
    }
}

TEST_F(BluetoothRetryTest, AFailedResumeMarksOnlyAProductionIPadAndKeepsAnUnsavedMarkInMemory) {
    struct Case {
        const char* name;
        BluetoothEndpoint endpoint;
        bool saveFails;
        bool stored;
        bool unsaved;
    };
    for (const Case& c :
         std::vector<Case>{{"lab", BluetoothEndpoint::lab, false, false, false},
                           {"production", BluetoothEndpoint::production, false, true, false},
                           {"production, save fails", BluetoothEndpoint::production, true, false, true}}) {
        keep({storedPeer(1, "Studio iPad", 1)}, {storedPeer(1, "Studio iPad", 1)});
        startTransport(false);
        if (c.saveFails)
            persistence->failWrites(std::make_exception_ptr(std::runtime_error("keychain locked")));
        trustedLists.clear();
        BluetoothTransport::PairingAttempt attempt;
        attempt.mode = DirectPairingMode::resume;
        attempt.trustedPeer = *store->peer(trustKey(1, c.endpoint));
        onIO([&] { transport->markPairingRequired(attempt); });
        persistence->failWrites(nullptr);
        EXPECT_EQ(store->peer(trustKey(1, c.endpoint))->requiresPairing, c.stored) << c.name;
        EXPECT_EQ(transport->unsavedPairingRequirements.contains(trustKey(1, c.endpoint)), c.unsaved)
            << c.name;
        EXPECT_EQ(logged("ble_pairing_requirement_save_failed"), c.saveFails ? 1u : 0u) << c.name;
        if (c.endpoint == BluetoothEndpoint::production) {
            EXPECT_FALSE(transport->trustedPeer(trustKey(1))) << c.name << ": a marked iPad is not resumed";
            ASSERT_FALSE(trustedLists.empty()) << c.name;
            const auto& list = trustedLists.back();
            auto entry =
                std::find_if(list.begin(), list.end(), [](const auto& d) { return d.id == trustKey(1); });
            ASSERT_NE(entry, list.end()) << c.name;
            EXPECT_TRUE(entry->requiresPairing) << c.name << ": the list shows the requirement";
        } else {
            EXPECT_TRUE(trustedLists.empty()) << c.name;
        }
        logCapture.clear();
    }
}

TEST_F(BluetoothRetryTest, NoMarkDuringAForgetRecovery) {
    startTransport();
    transport->forgetOperation = BluetoothTransport::ForgetOperation{
        platform::UUID::random(), BluetoothForgetNotice{trustKey(1), ipadKey}};
    transport->forgetOperation->phase = BluetoothTransport::ForgetOperation::Phase::recovering;
    BluetoothTransport::PairingAttempt attempt;
    attempt.trustedPeer = pairedPeer();
    onIO([&] { transport->markPairingRequired(attempt); });
    EXPECT_FALSE(store->peer(trustKey(1))->requiresPairing);
    EXPECT_TRUE(transport->unsavedPairingRequirements.empty());
}

}  // namespace
}  // namespace quillcast
