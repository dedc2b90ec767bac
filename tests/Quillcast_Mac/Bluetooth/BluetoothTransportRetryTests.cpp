/*
 * Checks what a failed link leaves behind: a back-off for its peripheral, and sometimes a pause on
 * automatic reconnects. Tests force a link into a phase, report a failure and read the retry
 * policy, log and reported states. A failure is tied to the link's generation and counts once per
 * generation. A back-off ends with time or is forgiven by the ten-second stability check; a pause
 * outlasts both and needs a lift of its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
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
        // Connecting comes first because it opens the link whose generation and start time the
        // later failure is logged with. The phase is then overwritten, so no handshake has to run.
        onIO([&] {
            transport->connect(peripheralObject(ipadKey.peripheralID), ipadKey, DirectPairingMode::resume,
                               pairedPeer(), std::nullopt, std::nullopt, 0);
        });
        // This span later appears as elapsed_ms in the back-off log: 0.25 here gives 250 there.
        executor.advance(after);
        transport->endpointSession.phase = phase;
    }

    // Reports a failure for the current link and returns whether reconnects are paused. An ignored
    // repeat returns false even while a pause holds, so false does not prove that there is none.
    bool record(Failure reason, std::optional<platform::CBError> error = std::nullopt) {
        bool paused = false;
        onIO(
            [&] { paused = transport->recordFailure(reason, error, transport->endpointSession.generation); });
        return paused;
    }

    // As the first Hello arms it: a work item on the I/O queue 10 s from now, holding the transport weakly.
    void armStabilityCheck() {
        onIO([&] {
            // Generation and deadline are copied when the check is armed. When it fires, the
            // transport can compare them with the current link and so recognise a check that
            // belongs to an older one.
            const std::uint64_t generation = transport->endpointSession.generation;
            const platform::DispatchTime deadline =
                transport->dispatchNow() + BluetoothTransport::stabilityDelay;
            transport->stabilityCheck = transport->ioQueue->asyncAfter(
                deadline, [weak = std::weak_ptr<BluetoothTransport>(transport), generation, deadline] {
                    // The pending item must not keep the transport alive; if the transport is gone
                    // by then, the lock fails and nothing happens.
                    if (auto self = weak.lock()) self->stabilityCheckFired(generation, deadline);
                });
        });
    }
};

TEST_F(BluetoothRetryTest, BeforeStartAFailureChangesNothing) {
    keep({storedPeer(1, "Studio iPad", 1)});
    build();
    onIO([&] {
        // Opens a session without starting the transport. Even a security failure, which pauses a
        // started one, then leaves no back-off, no pause and no remembered generation.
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
    linkInPhase(Phase::authenticated, 0.25);
    const std::uint64_t first = transport->endpointSession.generation;
    // Drops the reports made while starting, so the list compared below holds just the one caused
    // by the pause.
    availabilities.clear();

    // The authenticated iPad's link reports that its encryption failed.
    EXPECT_TRUE(
        record(Failure::disconnect, platform::CBError::central(platform::CBErrorCode::encryptionTimedOut)));
    EXPECT_EQ(logged(attemptLine(
                  "ble_backoff", first,
                  " phase=authenticated elapsed_ms=250 reason=disconnect count=1 delay_seconds=1.000000")),
              1u);
    EXPECT_EQ(logged(attemptLine("ble_reconnect_paused", first, " reason=linkSecurity")), 1u);
    EXPECT_EQ(availabilities, std::vector<BluetoothAvailability>{BluetoothAvailability::reconnectPaused});
    EXPECT_FALSE(record(Failure::write)) << "a second report of one link is ignored";
    EXPECT_EQ(logged("ble_backoff"), 1u);

    // The next link to the iPad authenticates and fails without a pause cause of its own.
    onIO([&] {
        // Stands in for a new link. Without a new generation the next failure would be ignored as
        // a repeat. The clock has not moved, so the log shows 250 ms again.
        ++transport->endpointSession.generation;
        transport->endpointSession.phase = Phase::authenticated;
    });
    const std::uint64_t second = transport->endpointSession.generation;
    // A write failure is no cause for a pause here, but the earlier one still holds. The call
    // therefore returns true and logs the old reason, while the count goes from 1 to 2 and the
    // delay from 1 to 2 seconds.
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
    linkInPhase(Phase::authenticated);
    states.clear();
    // The failure pauses reconnects, and so the text passed in does not surface as an error state:
    // the one state reported is disconnected.
    onIO([&] { transport->fail(Failure::security, "Bluetooth data authentication failed"); });
    EXPECT_EQ(states, std::vector<ConnectionState>{ConnectionState::disconnected()});
    EXPECT_FALSE(transport->canAutoConnect(ipadKey));
    // Long enough for a first failure's back-off to run out, which leaves the pause as the thing
    // still blocking the connection.
    executor.advance(60);
    EXPECT_FALSE(transport->canAutoConnect(ipadKey)) << "the back-off ran out, the pause holds";
    transport->resumeReconnects();
    executor.runUntilIdle();
    EXPECT_TRUE(transport->canAutoConnect(ipadKey));
}

TEST_F(BluetoothRetryTest, ALinkThatHoldsTenSecondsForgivesItsPeripheralButNotThePause) {
    startTransport();
    linkInPhase(Phase::authenticated);
    // Four failures, with a retry time 8 s away. That passes before the ten-second check, yet the
    // entry is still present at 9.99 s: an expired back-off stays in the map until the link is
    // forgiven.
    transport->retryPolicy.backoff[ipadKey] = {4, transport->uptime() + 8};
    transport->retryPolicy.pause = Pause::linkSecurity;
    armStabilityCheck();
    executor.advance(BluetoothTransport::stabilityDelay - 0.01);
    EXPECT_TRUE(transport->retryPolicy.backoff.contains(ipadKey));
    EXPECT_TRUE(transport->stabilityCheck);
    executor.advance(0.01);
    EXPECT_FALSE(transport->retryPolicy.backoff.contains(ipadKey));
    EXPECT_EQ(transport->retryPolicy.pause, Pause::linkSecurity);
    EXPECT_FALSE(transport->stabilityCheck);
}

TEST_F(BluetoothRetryTest, TheStabilityCheckOfALinkThatDidNotHoldForgivesNothing) {
    struct Case {
        const char* name;
        std::function<void(BluetoothRetryTest&)> change;
    };
    // Each case breaks one condition of forgiveness: the link is ending, or the generation has
    // moved past the one the check was armed for.
    const std::vector<Case> cases{
        {"ended", [](BluetoothRetryTest& f) { f.transport->endpointSession.phase = Phase::ending; }},
        {"a newer link", [](BluetoothRetryTest& f) { ++f.transport->endpointSession.generation; }},
    };
    for (const Case& c : cases) {
        startTransport();
        linkInPhase(Phase::authenticated);
        // The retry time of 0 has already passed, so a surviving entry is owed to the refused
        // check and not to a delay still running.
        transport->retryPolicy.backoff[ipadKey] = {4, 0};
        armStabilityCheck();
        // The change lands halfway, after arming and before firing. The second 5 s reach the
        // deadline, so the check does run and must decline.
        executor.advance(5);
        c.change(*this);
        executor.advance(5);
        EXPECT_TRUE(transport->retryPolicy.backoff.contains(ipadKey)) << c.name;
    }
}

}  // namespace
}  // namespace quillcast
