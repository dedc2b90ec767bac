/*
 * Runs a real transport on real dispatch queues with a live central manager to check that threads
 * meet without deadlock, misdelivery or leaks. The fixture supplies the main queue, the input
 * queue and a counting pipeline; each test plays the main thread by queueing a block and running
 * the main loop until stopMain or a time limit. Transport state is planted and read through the
 * I/O queue, while state callbacks write to plain locals that the test reads after the loop
 * returns. Empty syncs act as barriers before the final counts and before locals captured by
 * reference go out of scope.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "Quillcast_Mac/Bluetooth/BluetoothTransportWiFi.hpp"
#include "platform/CoreBluetooth/LiveCentralManager.hpp"
#include "platform/Dispatch/LiveExecutor.hpp"
#include "tests/Quillcast_Mac/Bluetooth/RoutedInputPipeline.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/LiveWaits.hpp"

namespace quillcast {
namespace {

using platform::DispatchQueue;
using platform::LiveExecutor;

// Records where input lands instead of acting on it. The counters are atomic because handle runs
// on the input thread while the test body reads them from the main thread.
class QueuePipeline final : public RoutedInputPipeline {
  public:
    using RoutedInputPipeline::RoutedInputPipeline;
    void handle(TransportKind kind, const PencilEvent&) override {
        // A misrouted event raises both counters, so handled is the total and misrouted is the
        // part of it that came with another transport kind or on another queue.
        if (kind != TransportKind::bluetooth || !queue_->isCurrent()) misrouted.fetch_add(1);
        handled.fetch_add(1);
    }
    std::atomic<int> handled{0};
    std::atomic<int> misrouted{0};
};

// The initializers run in declaration order: the queues need the executor and the pipeline needs
// inputQueue, so these members can't be reordered freely. Destruction runs the other way, which
// leaves the executor until last.
struct BluetoothTransportLive : ::testing::Test {
    LiveExecutor executor;
    std::shared_ptr<DispatchQueue> main = executor.mainQueue();
    std::shared_ptr<DispatchQueue> inputQueue =
        executor.makeQueue("com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive);
    std::shared_ptr<QueuePipeline> pipeline = std::make_shared<QueuePipeline>(inputQueue);

    // Each call builds a fresh trust store kept in memory and a random source with a constant
    // seed, so no pairing data carries over between tests. The pipeline is attached here, before a
    // test can call start.
    std::shared_ptr<BluetoothTransport> make() {
        BluetoothTransport::Environment environment;
        environment.trustStore =
            std::make_shared<BluetoothTrustStore>(std::make_shared<MemoryBluetoothTrustPersistence>());
        environment.ioQueue = executor.makeQueue(std::string(BluetoothTransport::ioQueueLabel),
                                                 platform::DispatchQoS::userInitiated);
        environment.makeCentral = platform::LiveCentralManager::maker();
        environment.defaults = std::make_shared<platform::UserDefaults>();
        environment.random = std::make_shared<platform::SeededSecRandom>(3);
        auto transport = BluetoothTransport::make(std::move(environment));
        transport->attach(pipeline);
        return transport;
    }
};

// Stop waits for the I/O thread and then the input thread while input is still being played out; the
// disconnected state reaches the main thread, where its callback releases the transport.
TEST_F(BluetoothTransportLive, StopFromTheMainThreadWhileInputPlaysAndTheCallbackReleasesTheTransport) {
    auto transport = make();
    // Watches the lifetime without extending it; the check at the end can pass only if every
    // strong reference is gone, including those held by queued blocks.
    std::weak_ptr<BluetoothTransport> weak = transport;
    std::vector<ConnectionState> states;
    std::atomic<bool> calledOnMain{true};
    transport->onState = [&](const ConnectionState& state) {
        // Latches: one call off the main thread leaves the flag false whatever later calls do.
        calledOnMain = calledOnMain && main->isCurrent();
        states.push_back(state);
        transport.reset();
        executor.stopMain();
    };
    main->async([&] {
        transport->start();
        // The blocks capture the replayer rather than the transport, so up to 50 of them waiting
        // on the input queue don't themselves keep the transport alive. They are queued before
        // stop so that stop meets input still in progress.
        for (int i = 0; i < 50; ++i)
            inputQueue->async([replayer = transport->replayer] { replayer->enqueue({{PencilEvent{}}}); });
        transport->stop();
    });
    executor.runMainUntil(platform::DispatchTime::now() + quillcast::testing::liveWaitSeconds);
    EXPECT_EQ(states, std::vector<ConnectionState>{ConnectionState::disconnected()});
    EXPECT_TRUE(calledOnMain);
    // Returns after the replay blocks queued earlier have finished, so the lifetime check doesn't
    // race them.
    inputQueue->sync([] {});
    EXPECT_TRUE(weak.expired());
}

// Hops and syncs from several threads at once; saving from a worker waits for the I/O queue and the
// paired list reaches the main thread.
TEST_F(BluetoothTransportLive, OperationsFromManyThreadsReachTheIOQueue) {
    auto transport = make();
    std::atomic<int> lists{0};
    transport->onTrustedDevicesChanged = [&](const auto& list) {
        // Four entries mean that each worker's peer has been stored; a shorter list is counted but
        // leaves the main loop running.
        if (list.size() == 4) executor.stopMain();
        lists.fetch_add(1);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([transport, i] {
            transport->start();
            transport->resume();
            transport->resumeReconnects();
            // The 16 bytes are all the worker's index, so worker 2 uses sixteen bytes of value 2.
            // Distinct values keep the four saves from replacing one another, which the final size
            // of 4 depends on.
            BluetoothTrustedPeer peer{BluetoothEndpoint::production,
                                      Bytes(16, static_cast<std::uint8_t>(i)),
                                      platform::UUID::random(),
                                      "iPad",
                                      platform::SecureBytes(Bytes(32, 1)),
                                      false,
                                      std::nullopt};
            transport->saveTrustedPeer(peer);
        });
    }
    // The main thread is blocked here and runs no queued blocks, so a worker that waited for it
    // would hang the test. The list reports are delivered by the run that follows.
    for (auto& thread : threads) thread.join();
    executor.runMainUntil(platform::DispatchTime::now() + quillcast::testing::liveWaitSeconds);
    EXPECT_GE(lists.load(), 1);
    EXPECT_EQ(transport->ioQueue->syncResult([&] { return transport->trustStore->allPeers().size(); }), 4u);
    main->async([&] {
        transport->stop();
        executor.stopMain();
    });
    executor.runMainUntil(platform::DispatchTime::now() + quillcast::testing::liveWaitSeconds);
}

// The user's disconnect and cancel hop from worker threads while stale ones race them: only the
// disconnect for the session the user saw ends the link, and its report reaches the main thread.
TEST_F(BluetoothTransportLive, AUserDisconnectFromAWorkerEndsTheSessionItNames) {
    auto transport = make();
    const BluetoothDiscoveryKey key{BluetoothEndpoint::production, platform::UUID::random()};
    std::vector<ConnectionState> states;
    transport->onState = [&](const ConnectionState& state) {
        states.push_back(state);
        executor.stopMain();
    };
    // Plants an authenticated session without any radio traffic. It is done in one block on the
    // I/O queue so that no other work there sees half of it, and the block returns the session
    // number the workers need.
    const std::uint64_t session = transport->ioQueue->syncResult([&] {
        transport->started = true;
        transport->endpointSession.begin(key, std::nullopt);
        transport->endpointSession.phase = BluetoothEndpointSession::Phase::authenticated;
        transport->handshakeComplete = true;
        transport->receivedHello = true;
        return transport->handoff->session().value;
    });
    // This attempt was not handed to the transport, so cancelling it must leave the planted
    // session alone.
    const ManualAttempt attempt{platform::UUID::random(), key, "iPad", TransportKind::bluetooth};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([transport, session, attempt] {
            for (int n = 0; n < 20; ++n) {
                // Names a session one above the live one. With three threads of 20 rounds, 60 such
                // calls and 60 cancels compete with the single valid disconnect.
                transport->disconnectSession(session + 1);
                transport->cancelManualConnection(attempt);
            }
        });
    threads.emplace_back([transport, session] { transport->disconnectSession(session); });
    for (auto& thread : threads) thread.join();
    executor.runMainUntil(platform::DispatchTime::now() + quillcast::testing::liveWaitSeconds);
    // Comparing the whole list also catches a second report, which a stale call that got through
    // could cause.
    EXPECT_EQ(states, std::vector<ConnectionState>{ConnectionState::disconnected()});
    EXPECT_TRUE(
        transport->ioQueue->syncResult([&] { return transport->manuallyDisconnected.contains(key); }));
    main->async([&] {
        transport->stop();
        executor.stopMain();
    });
    executor.runMainUntil(platform::DispatchTime::now() + quillcast::testing::liveWaitSeconds);
}

// The I/O thread feeds timed input while the main thread switches the input mailbox on and off and the
// input thread flushes and discards: events reach the pipeline on its own thread only, and the mailbox
// never holds more than its cap.
TEST_F(BluetoothTransportLive, InputCrossesFromTheIOThreadToTheInputThreadWhileTheRouteChanges) {
    auto transport = make();
    std::atomic<bool> producing{true};
    std::atomic<std::size_t> mostWaiting{0};
    std::thread producer([&] {
        // Each batch holds events at ms and ms + 4 and the step is 8, so the timestamps run 0, 4,
        // 8, 12 without a gap or repeat between batches.
        for (std::uint32_t ms = 0; producing; ms += 8) {
            transport->ioQueue->async([t = transport, ms, &mostWaiting] {
                const double now = t->uptime();
                const std::vector<BluetoothEventReplayer::Entry> batch{
                    {PencilEvent(EventType::move, EventFlags::flag1 | EventFlags::flag8, 0, 0, 0, 0, 0, ms),
                     now},
                    {PencilEvent(EventType::move, EventFlags::flag1 | EventFlags::flag8, 0, 0, 0, 0, 0,
                                 ms + 4),
                     now}};
                t->enqueueInput(batch, t->realtimeInputMailbox->input());
                // The load, comparison and store are separate steps. No update is lost because
                // only blocks on the I/O queue write this value.
                mostWaiting = std::max(mostWaiting.load(), t->realtimeInputMailbox->pendingEntryCount());
            });
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    main->async([&] {
        for (int i = 0; i < 200; ++i) {
            // Switches off on rounds 3, 7, 11 and so on, and on for the other three of every four.
            // A drain is scheduled just when setEnabled asks for one by returning true.
            if (transport->realtimeInputMailbox->setEnabled(i % 4 != 3)) transport->scheduleInputDrain();
            if (i % 10 == 0) inputQueue->async([t = transport] { t->flushPendingInput(); });
            if (i % 10 == 5) inputQueue->async([t = transport] { t->discardPencilInput(); });
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        // Must be cleared, or the producer's loop would not end and the join below would wait
        // forever.
        producing = false;
        executor.stopMain();
    });
    executor.runMainUntil(platform::DispatchTime::now() + quillcast::testing::liveWaitSeconds);
    producer.join();
    // The order matters: I/O blocks can still hand events to the input queue, so that queue is
    // drained second. The first sync also ends the use of mostWaiting, which those blocks hold by
    // reference.
    transport->ioQueue->sync([] {});
    inputQueue->sync([] {});
    EXPECT_GT(pipeline->handled.load(), 0);
    EXPECT_EQ(pipeline->misrouted.load(), 0);
    EXPECT_LE(mostWaiting.load(), BluetoothMainHandoff::maxPendingEntries);
    main->async([&] {
        transport->stop();
        transport.reset();
        executor.stopMain();
    });
    executor.runMainUntil(platform::DispatchTime::now() + quillcast::testing::liveWaitSeconds);
}

// The Wi-Fi side's questions and commands from the main thread wait for the I/O thread, which is busy
// with the transport's own work meanwhile: each answer sees that work done in queue order.
TEST_F(BluetoothTransportLive, TheWiFiSideWaitsForTheIOThreadFromTheMainThread) {
    auto transport = make();
    auto side = BluetoothTransportWiFi::make(transport);
    const BluetoothDiscoveryKey key{BluetoothEndpoint::production, platform::UUID()};
    int pendingSeen = 0;
    bool offQueue = true;
    main->async([&] {
        transport->start();
        for (int i = 0; i < 200; ++i) {
            const bool hold = i % 2 == 0;
            // Takes transport by reference, which works because the question below waits for this
            // block before the round ends.
            transport->ioQueue->async([&transport, key, hold] {
                transport->resumeCandidate = hold ? std::optional(key) : std::nullopt;
            });
            // The wanted answer alternates, true in round 0 and false in round 1, so an answer
            // given before the block ran would show the previous round's value and not be counted.
            pendingSeen += side->isConnectionPending() == hold;
            side->setWiFiConnecting(hold);
            offQueue = offQueue && !side->isOnIOQueue();
        }
        transport->stop();
        executor.stopMain();
    });
    executor.runMainUntil(platform::DispatchTime::now() + quillcast::testing::liveWaitSeconds);
    EXPECT_EQ(pendingSeen, 200) << "each answer came after the work queued before it";
    EXPECT_TRUE(offQueue);
    // The last round is 199, an odd number, so the final command was setWiFiConnecting(false).
    transport->ioQueue->sync([&] { EXPECT_FALSE(transport->wifiConnecting); });
}

}  // namespace
}  // namespace quillcast
