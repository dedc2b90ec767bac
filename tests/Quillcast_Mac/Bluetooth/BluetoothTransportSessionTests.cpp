// The authenticated session, driven as simulated-iPad timelines: a resumed production link, then the
// iPad's sealed Hello, echoes, DeviceInfo, input, revoke and close; the heartbeat on a silent link.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "shared/BluetoothEndpointWire.hpp"
#include "shared/EventCodec.hpp"
#include "shared/HelloFlags.hpp"
#include "tests/Quillcast_Mac/Bluetooth/BluetoothSessionFixture.hpp"

namespace quillcast {
namespace {

using Phase = BluetoothEndpointSession::Phase;
using platform::CBCharacteristicWriteType;

// Takes the place of the input pipeline and keeps the events in the order they arrive. It reports
// Bluetooth as the active transport with a session running, so the transport sees a pipeline that
// is ready for its input.
struct RecordingPipeline final : BluetoothInputPipeline {
    // The queue comes from the test's executor, so delivery to this pipeline follows simulated
    // time like everything else.
    explicit RecordingPipeline(std::shared_ptr<platform::DispatchQueue> queue) : queue_(std::move(queue)) {}
    std::shared_ptr<platform::DispatchQueue> queue() const override { return queue_; }
    void handle(TransportKind, const PencilEvent& event) override { events.push_back(event); }
    std::optional<TransportKind> activeTransportKind() const override { return TransportKind::bluetooth; }
    bool sessionActive() const override { return true; }
    Metrics& wirelessMetrics() override { return metrics; }
    std::vector<PencilEvent> events;
    Metrics metrics;

  private:
    std::shared_ptr<platform::DispatchQueue> queue_;
};

// Adds one helper for tests that follow input all the way into a pipeline; the other tests use the
// inherited fixture and look at the transport itself.
struct BluetoothSessionTest : testing::BluetoothSessionFixture {
    // A ready resumed link whose input goes to a recording pipeline through the realtime mailbox.
    std::shared_ptr<RecordingPipeline> routedPipeline() {
        // Order matters here: the peer is stored before the transport is built, and the pipeline
        // and callbacks are attached before start, so that no early state or connection is missed.
        keep({testing::storedPeer(1, "Studio iPad", 1)});
        build();
        auto pipeline = std::make_shared<RecordingPipeline>(
            executor.makeQueue("com.quillcast.mac.input-realtime", platform::DispatchQoS::userInteractive));
        transport->attach(pipeline);
        transport->onDeviceConnected = [this](const ConnectedDevice& d) { devices.push_back(d); };
        transport->onState = [this](const ConnectionState& state) { states.push_back(state); };
        transport->start();
        // The simulated radio reports its state only after this delay, so the clock has to pass it
        // before a connection can be made.
        executor.advance(radio->stateReportDelay);
        BluetoothPeerHandshake::Options peer;
        peer.trustSecret = Bytes(32, 1);
        connectResumed(peer);
        hello();
        // This leaves time for the credit echo and for the timing ping with its echo, after which
        // a resumed link is ready.
        executor.advance(0.3);
        EXPECT_TRUE(ready());
        transport->realtimeInputMailbox->setEnabled(true);  // the coordinator routes Bluetooth
        return pipeline;
    }
};

// --- Hello and the credit window ---------------------------------------------------------------------------

TEST_F(BluetoothSessionTest, TheCreditWindowFollowsTheHelloFlagAndAFastEchoReadiesTheLink) {
    // Flag 8 in the Hello makes the Mac ask with code 0x0A and log a confirmed window of 10.
    // Without it the code is 0x01, the result is echo_only and the window is 8.
    struct Case {
        std::uint8_t flags;
        std::uint8_t code;
        const char* result;
        const char* window;
    };
    for (const Case& c : {Case{8, 0x0A, "confirmed", "window=10"}, Case{0, 0x01, "echo_only", "window=8"}}) {
        SCOPED_TRACE(c.result);
        authenticated();
        // Bit 16 is added in both rows, giving flags 24 and 16, and both must log the low-latency
        // request. It therefore has no influence on the window.
        hello(3, c.flags | 16);
        // The 30 ms are enough for the Hello to arrive and be handled but end before the credit
        // echo, which takes 50 ms.
        executor.advance(0.03);
        EXPECT_FALSE(ready()) << "a resume waits for the echo";
        // The handshake is logged as ready while the link is not: the log line marks the end of
        // the handshake, and readiness still waits for the echo.
        EXPECT_EQ(logged(attemptLine("ble_handshake", generation(), " result=ready")), 1u);
        EXPECT_EQ(logged("low_latency_requested=true"), 1u);
        ASSERT_FALSE(handshake->pings().empty());
        // The last byte of the first ping carries the credit code, and the iPad's echo has to
        // return the same one.
        EXPECT_EQ(handshake->pings()[0].back(), c.code);
        executor.advance(0.3);  // the credit echo after 50 ms, then a timing ping and its echo
        EXPECT_EQ(logged(std::string("result=") + c.result + " " + c.window), 1u);
        ASSERT_TRUE(ready());
        EXPECT_EQ(devices[0].ipadSize, platform::CGSize(1194, 834));
        EXPECT_EQ(handshake->pings().size(), 2u) << "the credit request and one timing ping";
        EXPECT_EQ(rtts.size(), 1u);
        EXPECT_TRUE(transport->receivedHello);
        EXPECT_EQ(states.back(), ConnectionState::connected("Studio iPad"));
        // The lists and the log are cleared with the transport, because the next row again expects
        // exactly one log line and one round trip and reads the first device.
        transport->stop();
        transport.reset();
        devices.clear();
        rtts.clear();
        logCapture.clear();
    }
}

TEST_F(BluetoothSessionTest, HelloVersionsAndSides) {
    struct Case {
        BluetoothEndpoint endpoint;
        std::uint16_t version;
        std::uint8_t side;
        bool accepted;
    };
    // The first two rows each break one condition: version 2 from the iPad's side, then version 3
    // from the wrong side. Only version 3 with side 0 is accepted.
    const Case cases[] = {
        {BluetoothEndpoint::production, 2, 0, false},
        {BluetoothEndpoint::production, 3, 1, false},  // from the Mac side
        {BluetoothEndpoint::production, 3, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.version << " side " << int(c.side));
        authenticated();
        hello(c.version, 0, c.side);
        executor.advance(0.03);
        if (c.accepted) {
            EXPECT_FALSE(failure());
        } else {
            // A Hello from the wrong side is reported with the same text as a wrong version, so
            // the message alone does not tell the two apart.
            EXPECT_EQ(failure(), "Bluetooth version mismatch — update Quillcast on both devices");
        }
        transport->stop();
        transport.reset();
    }
}

TEST_F(BluetoothSessionTest, ASecondHelloIsIgnoredBeforeAndAfterReadiness) {
    BluetoothPeerHandshake::Options peer;
    // Without an echo delay the simulated iPad never answers the credit request, so only the
    // watchdog can make this link ready.
    peer.creditEchoDelay.reset();
    authenticated(peer);
    // Both Hellos arrive before readiness, and only the first may send a credit request.
    hello();
    hello();
    executor.advance(0.03);
    EXPECT_EQ(creditRequests(), 1u);
    executor.advance(BluetoothTransport::creditWatchdogDelay);
    ASSERT_EQ(devices.size(), 1u) << "no echo: ready 2.8 s after the Hello";
    // Readiness through the watchdog leaves the round trip empty; the waiting time is not passed
    // off as a measurement.
    EXPECT_FALSE(transport->connectionPlan->creditRTT);
    // A third Hello after readiness must neither announce the device again nor ask for credits
    // again.
    hello();
    executor.advance(0.03);
    EXPECT_EQ(devices.size(), 1u);
    EXPECT_EQ(creditRequests(), 1u);
    EXPECT_FALSE(failure());
}

TEST_F(BluetoothSessionTest, ASlowCreditEchoRerollsAndTheRerollLogCountsIt) {
    // The echo comes back 30 ms after its delay: 230 ms and 330 ms round trips.
    struct Case {
        double echoDelay;
        const char* rtt;
    };
    // The log is matched by prefix, so 3 accepts any value in the 330 ms range and 2 any in the
    // 230 ms range. Both lie above the 220 ms limit for a slow link.
    for (const Case& c : {Case{0.3, " credit_rtt_ms=3"}, Case{0.2, " credit_rtt_ms=2"}}) {
        SCOPED_TRACE(c.echoDelay);
        BluetoothPeerHandshake::Options peer;
        peer.creditEchoDelay = c.echoDelay;
        authenticated(peer);
        hello();
        // The generation is taken before the echo arrives, because both log lines must name the
        // attempt that was slow and not the one that follows it.
        const std::uint64_t first = generation();
        executor.advance(0.4);
        EXPECT_FALSE(ready());
        EXPECT_EQ(logged(attemptLine("ble_slow_link_detected", first, c.rtt)), 1u);
        EXPECT_EQ(logged(attemptLine("ble_reroll_attempt", first, std::string(" retry=1") + c.rtt)), 1u);
        EXPECT_EQ(handshake->pings().size(), 1u) << "no timing ping on a slow echo";
        transport->stop();
        transport.reset();
        logCapture.clear();
    }
}

TEST_F(BluetoothSessionTest, AMismatchedEchoChangesOnlyLivenessAndANegativePongIsIgnored) {
    BluetoothPeerHandshake::Options peer;
    // Neither the credit request nor the pings are answered by the simulated iPad, so the only
    // pongs in this test are the two built by hand.
    peer.creditEchoDelay.reset();
    peer.pongDelay.reset();
    authenticated(peer);
    hello(3, 0);  // eight credits asked
    executor.advance(0.5);
    // The Hello without flag 8 led to a request with code 0x01, but this echo ends in 0x0A. It
    // proves that the iPad is alive, yet it does not settle the request.
    handshake->sendSecure(FrameType::pong, Bytes{'Q', 'C', 'C', 'r', 'e', 'd', 'i', 't', 0x0A});
    executor.advance(0.03);
    EXPECT_TRUE(transport->connectionPlan->creditRequest) << "still waiting";
    EXPECT_NEAR(*transport->liveness.lastActivity, transport->uptime(), 0.025) << "touched by the echo";
    Bytes future(8, 0);
    // In a little-endian count of microseconds byte 5 is worth 2 to the power of 40, which gives
    // the figure stated here. A send time ahead of the clock would make the round trip negative,
    // so no sample is published or logged.
    future[5] = 1;  // about 1.1 million seconds ahead
    handshake->sendSecure(FrameType::pong, future);
    executor.advance(0.03);
    EXPECT_TRUE(rtts.empty());
    EXPECT_EQ(logged("ble_initial_rtt"), 0u);
    EXPECT_FALSE(ready());
    EXPECT_FALSE(failure());
}

TEST_F(BluetoothSessionTest, OnlyThreeTimingSamplesAreLoggedAndAllArePublished) {
    authenticated();
    hello();
    executor.advance(0.3);
    ASSERT_TRUE(ready());
    // These four pings join the one sent after the Hello, so five samples are published while the
    // log stops at three.
    for (int i = 0; i < 4; ++i) onIO([&] { transport->sendTimingPing(false); });
    executor.advance(1.0);
    EXPECT_EQ(rtts.size(), 5u);
    EXPECT_EQ(logged("ble_initial_rtt"), 3u);
}

TEST_F(BluetoothSessionTest, DeviceInfoBeforeReadinessJoinsTheDeviceAndAfterItIsPublished) {
    BluetoothPeerHandshake::Options peer;
    peer.creditEchoDelay.reset();
    authenticated(peer);
    hello();
    // This arrives while the link still waits for its credit echo, so the details are held and
    // become part of the device announced at readiness.
    handshake->sendSecure(FrameType::deviceInfo, bytesOf(R"({"modelIdentifier":"iPad13,4","storageGB":256,)"
                                                         R"("batteryLevel":0.5})"));
    // Malformed text is dropped without ending the link, and the details received just before it
    // stay valid.
    handshake->sendSecure(FrameType::deviceInfo, bytesOf("not json"));
    executor.advance(BluetoothTransport::creditWatchdogDelay + 0.1);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].modelIdentifier, "iPad13,4");
    EXPECT_EQ(devices[0].batteryLevel, 0.5f);
    // The first message left this field out, and a missing value must not be shown as charging.
    EXPECT_FALSE(devices[0].isCharging);
    // Before readiness the separate info callback stays silent; the details travel with the device
    // instead.
    EXPECT_TRUE(infos.empty());
    handshake->sendSecure(FrameType::deviceInfo,
                          bytesOf(R"({"modelIdentifier":"iPad14,1","storageGB":64,"isCharging":true})"));
    executor.advance(0.1);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].isCharging, true);
    EXPECT_FALSE(failure());
}

// --- Slow links --------------------------------------------------------------------------------------------

TEST(BluetoothLinkQuality, SlowIs220MsOrMoreAndTwoRerollsPerChain) {
    using Verdict = BluetoothLinkQuality::Verdict;
    struct Case {
        double credit;
        std::optional<double> initial;
        int retries;
        Verdict verdict;
        int after;
    };
    // Either figure can make a link slow: credit 150 with initial 250 rerolls, while 219.9 with
    // 100 is healthy. A reroll raises the count by one; at two a slow link is exhausted and the
    // count stays. A credit figure of zero or below, with no initial one, is healthy.
    const Case cases[] = {
        {219.9, std::nullopt, 0, Verdict::healthy, 0},
        {219.9, 100, 0, Verdict::healthy, 0},
        {220, std::nullopt, 0, Verdict::reroll, 1},
        {150, 400, 0, Verdict::reroll, 1},
        {150, 250, 1, Verdict::reroll, 2},
        {300, std::nullopt, 2, Verdict::exhausted, 2},
        {0, std::nullopt, 0, Verdict::healthy, 0},
        {-5, std::nullopt, 0, Verdict::healthy, 0},
    };
    for (const Case& c : cases) {
        // The quality object starts with the row's retries, and assess changes that count itself,
        // so both the verdict and the count afterwards are checked.
        BluetoothLinkQuality quality{c.retries};
        EXPECT_EQ(quality.assess(c.credit, c.initial), c.verdict) << c.credit;
        EXPECT_EQ(quality.retries, c.after) << c.credit;
    }
}

TEST_F(BluetoothSessionTest, ASpentBudgetOrAForgetReadiesASlowLink) {
    // One pass spends both rerolls and the other has a forget under way. Either one must keep the
    // slow link and make it ready, since otherwise it would be dropped with no attempt to replace
    // it.
    for (bool forget : {false, true}) {
        SCOPED_TRACE(forget);
        BluetoothPeerHandshake::Options peer;
        // With the 30 ms of travel this gives a round trip of about 330 ms, well past the limit.
        peer.creditEchoDelay = 0.3;
        authenticated(peer);
        // The condition is set before the Hello, so it is already in place when the echo is
        // judged.
        onIO([&] {
            if (forget)
                transport->forgetOperation =
                    BluetoothTransport::ForgetOperation{platform::UUID::random(), {}};
            else
                transport->connectionPlan->quality.retries = 2;
        });
        hello();
        executor.advance(0.4);
        EXPECT_EQ(logged("ble_slow_link_detected"), 1u) << "still logged";
        EXPECT_EQ(logged("ble_reroll_attempt"), 0u);
        EXPECT_TRUE(ready());
        onIO([&] { transport->forgetOperation.reset(); });
        transport->stop();
        transport.reset();
        devices.clear();
        logCapture.clear();
    }
}

// --- Revoke, close and unexpected frames -------------------------------------------------------------------

TEST_F(BluetoothSessionTest, RevokeAndCloseEndTheLink) {
    authenticated();
    // A revoke from the iPad undoes the pairing: the stored peer is deleted, and the key joins the
    // manually disconnected ones.
    handshake->sendSecure(FrameType::revoke, {});
    executor.advance(0.5);
    EXPECT_FALSE(store->peer(testing::trustKey(1)));
    EXPECT_TRUE(transport->manuallyDisconnected.contains(ipadKey));
    // The whole list is searched because further states may follow the disconnect before the clock
    // stops.
    EXPECT_TRUE(std::find(states.begin(), states.end(), ConnectionState::disconnected()) != states.end());
    transport->stop();
    transport.reset();

    states.clear();
    // The revoke above removed the stored peer, so it has to be put back before another resumed
    // link can authenticate.
    keep({testing::storedPeer(1, "Studio iPad", 1)});
    authenticated();
    // An entry is planted so that its absence afterwards shows that an orderly close clears the
    // backoff.
    onIO([&] { transport->retryPolicy.backoff[ipadKey] = {}; });
    handshake->sendSecure(FrameType::close, {});
    executor.advance(0.5);
    EXPECT_FALSE(transport->retryPolicy.backoff.contains(ipadKey));
    EXPECT_TRUE(std::find(states.begin(), states.end(), ConnectionState::disconnected()) != states.end());
    EXPECT_FALSE(failure());
    transport->stop();
    transport.reset();

    states.clear();
    authenticated();
    // A close is expected to be empty. With a single byte of payload it counts as an unexpected
    // frame and fails the link instead of closing it quietly.
    handshake->sendSecure(FrameType::close, Bytes{1});
    executor.advance(0.1);
    EXPECT_EQ(failure(), "Unexpected Bluetooth frame");
}

TEST_F(BluetoothSessionTest, SixteenFramesWaitForTheHandshakeAndTheSeventeenthFailsIt) {
    authenticated();
    onIO([&] {
        // Turning the flag back makes the transport treat sealed frames as early arrivals, which
        // it stores instead of opening.
        transport->handshakeComplete = false;
        for (int i = 0; i < 16; ++i) {
            auto sealed = handshake->sealNext(FrameType::pong, Bytes{1});
            transport->receiveSecureFrame(*sealed, {});
        }
        EXPECT_EQ(transport->bufferedSecureFrames.size(), 16u);
        // The buffer holds at most 16 frames. One more fails the link, so a peer cannot make it
        // grow without limit while the handshake is unfinished.
        transport->receiveSecureFrame(*handshake->sealNext(FrameType::pong, Bytes{1}), {});
    });
    executor.advance(0.03);
    EXPECT_EQ(failure(), "Bluetooth handshake sent too much data");
}

TEST_F(BluetoothSessionTest, AFrameThatDoesNotOpenFailsTheLink) {
    authenticated();
    auto sealed = *handshake->sealNext(FrameType::pong, Bytes{1});
    // Flipping a single bit of the sealed bytes is enough, since authenticated encryption rejects
    // the whole frame.
    sealed.back() ^= 1;
    // The damaged frame is wrapped and notified by hand, because sendSecure would seal a good one
    // of its own.
    ipad.notifyEvent(BluetoothEndpoint::production,
                     BluetoothEndpointWire::encode(FrameType::secure, sealed, BluetoothEndpoint::production));
    executor.advance(0.03);
    EXPECT_TRUE(transport->retryPolicy.pause || failure() == "Bluetooth data authentication failed");
    EXPECT_NE(transport->endpointSession.phase, Phase::authenticated);
}

// --- Input and acknowledgements ----------------------------------------------------------------------------

TEST_F(BluetoothSessionTest, InputFrameSizes) {
    struct Case {
        std::size_t bytes;
        std::optional<std::size_t> entries;  // none: refused
    };
    // A record has 24 bytes, so 6144 is 256 records, the largest frame allowed. 6168 is whole but
    // holds 257, and 25 is not a multiple of 24; both are refused. An empty frame is valid and
    // yields no entries.
    const Case cases[] = {{0, 0}, {24, 1}, {6144, 256}, {6168, std::nullopt}, {25, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        authenticated();
        // The division rounds down, so 25 bytes give one record, and the resize then appends a
        // stray zero byte. Multiples of 24 are left as they are.
        Bytes frame = records(c.bytes / 24);
        frame.resize(c.bytes, 0);
        onIO([&] {
            auto entries = transport->decodeInputFrame(frame, {});
            // A failed ASSERT leaves only this lambda, not the test, so the refused rows still go
            // on to the failure check below.
            ASSERT_EQ(entries.has_value(), c.entries.has_value());
            if (entries) {
                EXPECT_EQ(entries->size(), *c.entries);
                if (!entries->empty()) {
                    EXPECT_TRUE(entries->front().receivedAt) << "production stamps arrivals";
                }
            }
        });
        if (!c.entries) {
            executor.advance(0.03);
            EXPECT_EQ(failure(), "Invalid Bluetooth input frame");
        }
        transport->stop();
        transport.reset();
    }
}

TEST_F(BluetoothSessionTest, ABadMiddleRecordIsSkipped) {
    authenticated();
    Bytes frame = records(3);
    // Offset 24 is the first byte of the second record.
    frame[24] ^= 0xff;  // the middle record's magic
    onIO([&] {
        auto entries = transport->decodeInputFrame(frame, {});
        ASSERT_TRUE(entries);
        ASSERT_EQ(entries->size(), 2u);
        // The records are stamped 0, 1 and 2, so 0 and 2 show that only the damaged one is missing
        // and that its neighbours were still read from their proper offsets.
        EXPECT_EQ((*entries)[0].event.timestampMs, 0u);
        EXPECT_EQ((*entries)[1].event.timestampMs, 2u);
    });
}

TEST_F(BluetoothSessionTest, ProductionInputIsAcknowledgedFramePerFrameAndReadiesTheLink) {
    BluetoothPeerHandshake::Options peer;
    // With no credit echo and the watchdog still far off, only the input can make this link ready.
    peer.creditEchoDelay.reset();
    authenticated(peer);
    hello();
    executor.advance(0.03);
    handshake->sendSecure(FrameType::events, records(2));
    executor.advance(0.03);
    EXPECT_TRUE(ready()) << "the first input ends the credit wait";
    // An empty frame is acknowledged too. The count is of frames and not of records: two records
    // and then none give 1 and 1.
    handshake->sendSecure(FrameType::events, {});
    executor.advance(0.03);
    EXPECT_EQ(handshake->eventAcks(), (std::vector<int>{1, 1}));
    EXPECT_EQ(transport->pendingEventAckCount, 0);
}

TEST_F(BluetoothSessionTest, SecureInputBeforeHelloFails) {
    // The link is authenticated, but no Hello has come, and input in that gap is a protocol error
    // that ends the link.
    authenticated();
    handshake->sendSecure(FrameType::events, records(1));
    executor.advance(0.03);
    EXPECT_EQ(failure(), "Bluetooth input arrived before Hello");
}

TEST_F(BluetoothSessionTest, AcknowledgementCountsCapAt255AndStopWhileEnding) {
    authenticated();
    onIO([&] {
        transport->writeInFlight = true;  // nothing can go at once
        // Of the 300 frames counted, 255 are kept, the most that fits in one byte. The other 45
        // are not carried over, so a single acknowledgement of 255 goes out.
        for (int i = 0; i < 300; ++i) transport->countEventAck(1);
        EXPECT_EQ(transport->pendingEventAckCount, 255);
        transport->writeInFlight = false;
        transport->sendPendingEventAck();
        EXPECT_EQ(transport->pendingEventAckCount, 0);
        // A session that is ending counts nothing more. The phase is restored afterwards so that
        // the link carries on normally while the clock advances.
        transport->endpointSession.phase = Phase::ending;
        transport->countEventAck(1);
        EXPECT_EQ(transport->pendingEventAckCount, 0);
        transport->endpointSession.phase = Phase::authenticated;
    });
    executor.advance(0.05);
    EXPECT_EQ(handshake->eventAcks(), (std::vector<int>{255}));
}

TEST_F(BluetoothSessionTest, LabLinksAcknowledgeEverySecondFrameUnlessWiFiConnects) {
    authenticated();
    onIO([&] {
        // The plan of a live production link is swapped for a lab one. It keeps the current
        // generation, so the transport still takes it for the present link.
        auto lab = std::make_shared<BluetoothTransport::ConnectionPlan>(
            0.0, BluetoothDiscoveryKey{BluetoothEndpoint::lab, ipadKey.peripheralID}, generation(),
            DirectPairingMode::resume);
        transport->connectionPlan = lab;
        // The session's key is changed along with the plan, so that both name the lab endpoint.
        transport->endpointSession.discoveryKey = lab->discoveryKey;
        transport->countEventAck(1);
        EXPECT_EQ(transport->pendingEventAckCount, 1) << "the first frame waits";
        // The second frame completes the pair, and one acknowledgement with a count of 2 covers
        // both.
        transport->countEventAck(1);
        EXPECT_EQ(transport->pendingEventAckCount, 0);
        transport->wifiConnecting = true;
        transport->countEventAck(1);
        EXPECT_EQ(transport->pendingEventAckCount, 0) << "at once while Wi-Fi connects";
    });
    executor.advance(0.05);
    const auto& writes = ipad.controlWrites();
    std::vector<Bytes> acks;
    // Decoding as a lab frame and checking the type leaves out the other writes made on this link,
    // such as those of the handshake.
    for (const auto& write : writes)
        if (auto frame = BluetoothEndpointWire::decode(write.value, BluetoothEndpoint::lab);
            frame && frame->type == FrameType::eventAck)
            acks.push_back(frame->payload);
    EXPECT_EQ(acks, (std::vector<Bytes>{{2}, {1}}));
}

// --- The heartbeat -----------------------------------------------------------------------------------------

TEST_F(BluetoothSessionTest, ASilentLinkIsProbedAndEndsAtTheTickThatFindsThreeSecondsOfSilence) {
    BluetoothPeerHandshake::Options peer;
    peer.pongDelay.reset();  // the iPad stays silent
    authenticated(peer);
    // Silence is measured from the last frame heard and not from the start of the test, so the
    // limits below are set relative to this time.
    const double lastHeard = *transport->liveness.lastActivity;
    // The executor takes a duration, so the target time is turned into the distance from the
    // present uptime.
    executor.advance(lastHeard + 2.9 - transport->uptime());
    EXPECT_EQ(transport->endpointSession.phase, Phase::authenticated);
    EXPECT_GE(handshake->pings().size(), 2u) << "a probe at each tick after 1 s of silence";
    executor.advance(lastHeard + 3.0 - transport->uptime());
    EXPECT_NE(transport->endpointSession.phase, Phase::authenticated) << "dead at 3 s";
    EXPECT_EQ(transport->retryPolicy.backoff.count(ipadKey), 1u) << "counted as a heartbeat time-out";
}

TEST_F(BluetoothSessionTest, InputKeepsTheProbesAwayAndABusyChannelDefersThem) {
    authenticated();
    hello();
    executor.advance(0.3);
    const std::size_t before = handshake->pings().size();
    // Thirty frames at 0.1 s apart span 3 s. That would be enough for several probes, or for the
    // link to be given up, if input did not count as activity.
    for (int i = 0; i < 30; ++i) {
        handshake->sendSecure(FrameType::events, records(1));
        executor.advance(0.1);
    }
    EXPECT_EQ(handshake->pings().size(), before) << "no probe while input flows";

    onIO([&] {
        // A silence of 1.5 s lies past the 1 s that calls for a probe and short of the 3 s that
        // ends the link.
        transport->liveness = {transport->uptime() - 1.5, false};
        transport->writeInFlight = true;
        // The call without a generation stands for the timer's tick. With a write under way the
        // probe cannot go out, so it is only noted.
        transport->heartbeatTick(std::nullopt, true);
        EXPECT_TRUE(transport->liveness.deferredProbe);
        transport->heartbeatTick(generation() + 1, false);
        EXPECT_TRUE(transport->liveness.deferredProbe) << "another generation's write does nothing";
        transport->writeInFlight = false;
        // This is the completion of a write of the present link. The channel is free again, so the
        // noted probe is sent now and does not wait for the next tick.
        transport->heartbeatTick(generation(), false);
        EXPECT_FALSE(transport->liveness.deferredProbe);
    });
    executor.advance(0.03);
    EXPECT_EQ(handshake->pings().size(), before + 1) << "the deferred probe went at the completion";
}

// --- Retry -------------------------------------------------------------------------------------------------

TEST_F(BluetoothSessionTest, AHelloArmsTheStabilityCheck) {
    authenticated();
    onIO([&] { transport->retryPolicy.backoff[ipadKey] = {}; });
    hello();
    // Half a second before the delay is over the backoff must still be there: a Hello alone does
    // not clear it, the link has to last as well.
    executor.advance(BluetoothTransport::stabilityDelay - 0.5);
    EXPECT_TRUE(transport->retryPolicy.backoff.contains(ipadKey));
    executor.advance(1.0);
    EXPECT_FALSE(transport->retryPolicy.backoff.contains(ipadKey)) << "the link held 10 s";
}

// --- End to end --------------------------------------------------------------------------------------------

TEST_F(BluetoothSessionTest, AHoverAndAStrokeReachThePipelinePacedAndNothingPlaysAfterStop) {
    auto pipeline = routedPipeline();
    ASSERT_TRUE(ready());

    // 240 Hz on the iPad, two samples per connection event: a hover, then a stroke.
    std::uint32_t ms = 0;
    // The counter is captured by reference, so timestamps run on across frames: 0 and 4, then 8
    // and 12, then 16 and 20. The order check below depends on this.
    auto frameOf = [&](std::vector<std::pair<EventType, EventFlags>> kinds) {
        Bytes frame;
        for (const auto& [type, flags] : kinds) {
            PencilEvent event(type, flags, 0.5f, 0.5f, 0.5f, 1.0f, 0.0f, ms);
            ms += 4;
            const auto record = EventCodec::encode(event);
            frame.insert(frame.end(), record.begin(), record.end());
        }
        return frame;
    };
    const EventFlags hover = EventFlags::flag2;
    const std::vector<std::vector<std::pair<EventType, EventFlags>>> frames = {
        {{EventType::move, hover}, {EventType::move, hover}},
        {{EventType::tipDown, EventFlags()}, {EventType::move, EventFlags()}},
        {{EventType::move, EventFlags()}, {EventType::tipUp, EventFlags()}},
    };
    for (const auto& kinds : frames) {
        handshake->sendSecure(FrameType::events, frameOf(kinds));
        // Two samples at 240 Hz take 1/120 s, so the frames leave at the rate at which the samples
        // were drawn.
        executor.advance(1.0 / 120);
    }
    // Events are played out at a pace and not all on arrival, so the test waits well beyond the
    // last frame.
    executor.advance(0.5);
    ASSERT_EQ(pipeline->events.size(), 6u);
    for (std::size_t i = 1; i < pipeline->events.size(); ++i)
        EXPECT_GT(pipeline->events[i].timestampMs, pipeline->events[i - 1].timestampMs) << "in order";
    // Two hover moves come first, so the stroke starts at index 2 and ends with the last event, at
    // index 5.
    EXPECT_EQ(pipeline->events[2].type, EventType::tipDown);
    EXPECT_EQ(pipeline->events[5].type, EventType::tipUp);
    EXPECT_EQ(handshake->eventAcks().size(), 3u);

    handshake->sendSecure(FrameType::events, frameOf(frames[0]));
    executor.advance(0.021);  // arrived at the transport, not yet played
    transport->stop();
    // The count is taken after stop, so the test asks only that nothing is added later, whatever
    // had been played by then.
    const std::size_t played = pipeline->events.size();
    executor.advance(1.0);
    EXPECT_EQ(pipeline->events.size(), played) << "nothing queued plays after stop";
}

TEST_F(BluetoothSessionTest, TheLargestInputFrameTravelsSealedAndOneRecordMoreIsRefused) {
    struct Case {
        std::size_t records;
        bool accepted;
    };
    // The size limit is tested here through sealing and transport, and not by calling the decoder
    // directly: 256 records make 6144 bytes, and 257 make 6168.
    for (const Case& c : {Case{256, true}, Case{257, false}}) {
        SCOPED_TRACE(c.records);
        auto pipeline = routedPipeline();
        ASSERT_TRUE(ready());
        const Bytes frame = records(c.records);
        ASSERT_EQ(frame.size(), c.records * 24);  // 6144 bytes for 256 records
        // The sender has to accept the oversized frame as well, so that the refusal comes from the
        // receiving transport.
        ASSERT_TRUE(handshake->sendSecure(FrameType::events, frame));
        executor.advance(2.5);  // arrived and played out
        if (c.accepted) {
            EXPECT_EQ(pipeline->events.size(), 256u);
            // All 256 events came in a single frame, so there is a single acknowledgement.
            EXPECT_EQ(handshake->eventAcks(), std::vector<int>{1});
            EXPECT_FALSE(failure());
        } else {
            // The oversized frame is refused as a whole; its first 256 records are not played
            // either.
            EXPECT_TRUE(pipeline->events.empty());
            EXPECT_EQ(failure(), "Invalid Bluetooth input frame");
        }
        transport->stop();
        transport.reset();
        devices.clear();
        states.clear();
    }
}

}  // namespace
}  // namespace quillcast
