// The USB transport's dial, back-off, Hello wait, handshake retries, dropped connections, the user
// disconnect and the frame filter, in virtual time over the fake channel package (and once over the real
// channel on an in-memory tunnel, for the farewell's bytes). Without an input pipeline the transport is
// each channel's delegate, on the main queue.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Quillcast_Mac/Transports/USB/USBMuxChannel.hpp"
#include "platform/Log/Logger.hpp"
#include "platform/Network/MemoryStreamConnection.hpp"
#include "shared/FrameType.hpp"
#include "shared/Hello.hpp"
#include "tests/Quillcast_Mac/Transports/USB/USBTransportTestSupport.hpp"
#include "tests/support/Hex.hpp"

namespace quillcast {
namespace {

using platform::PropertyList;
using testing::FakeUSBChannel;
using testing::FakeUSBChannelFactory;
using testing::usbProperties;
using Dictionary = platform::PropertyList::Dictionary;
using Outcome = FakeUSBChannelFactory::Outcome;
using Sent = FakeUSBChannel::Sent;
using Strings = std::vector<std::string>;
using Times = std::vector<double>;

// The state's text as `diagnosticDescription` gives it, which is how the tests recognise it in the
// log and in callbacks.
constexpr const char* silentMessage = "error (iPad didn't respond — try replugging the cable)";
// Type 14 with the single payload byte 0x01. The wire format test below checks the same frame as
// bytes.
const Sent closeFrame{14, 0, Bytes{0x01}};

class USBTransportConnection : public testing::USBTransportTest {
  protected:
    // The iPad on the cable; `start` selects and dials it.
    USBTransportConnection() { hub->list(4, usbProperties("SERIAL-A", 480'000'000)); }

    // Runs the executor until idle, so a dial set to answer or refuse is already settled on
    // return. A test therefore sets `channels->outcome` before calling this.
    void start() {
        // Taken before the transport starts, so the first dial counts as second 0.
        since = executor.now();
        // Installed before `start`, or the first discovering report would be missed.
        transport->onState = [this](const ConnectionState& state) {
            log.push_back("state " + state.diagnosticDescription());
            timedStates.push_back(at() + " " + state.diagnosticDescription());
        };
        transport->start();
        executor.runUntilIdle();
    }
    // The channel of a dial that completed, and the Hello as the frame dispatch takes it.
    std::shared_ptr<FakeUSBChannel> connected() {
        auto open = openChannel();
        // Only the flag is set and no Hello is decoded, so what a real one would bring, such as
        // the device key, has to be assigned by the test.
        transport->receivedHello = true;
        return open;
    }

    // Keeps five characters, so 7 s reads "7.000" and 14 s reads "14.00".
    std::string at() const { return std::to_string(executor.now() - since).substr(0, 5); }
    Times dialTimes() const {
        Times out;
        // Goes through the channels the factory made, so failed and abandoned dials count as well.
        for (const auto& ch : channels->channels) out.push_back(ch->dialledAt - since);
        return out;
    }

    double since = 0;
    Strings timedStates;  // "seconds since start" + the state
};

TEST_F(USBTransportConnection, ADialGoesToPort2347OfTheSelectedIPadAndOpensHandshaking) {
    channels->outcome = Outcome::answer;
    start();
    auto open = channels->last();
    EXPECT_EQ(open->deviceID, 4);
    EXPECT_EQ(open->port, 2347);
    EXPECT_EQ(open->queue(), platform::DispatchQueue::main());  // the road without a pipeline
    EXPECT_EQ(open->delegate(), transport);
    EXPECT_EQ(transport->channel, open);
    EXPECT_EQ(transport->pendingChannel, nullptr);
    EXPECT_EQ(logged({"state"}), (Strings{"state discovering", "state discovering", "state handshaking"}));
    EXPECT_EQ(lastRows(), Strings{"iPad (USB-C) connecting"});
    // An open channel is not yet a connection: the wait for the iPad's Hello is running.
    EXPECT_NE(transport->helloTimeoutTimer, nullptr);
}

TEST_F(USBTransportConnection, FailedDialsWaitOneAndAHalfThreeAndFiveSecondsThenFiveAgain) {
    channels->outcome = Outcome::refuse;
    start();
    executor.advance(14.5);
    // The gaps are 1.5, 3, 5 and 5 s. The dial at 14.5 s is refused as well, which makes the fifth
    // failure and arms another wait.
    EXPECT_EQ(dialTimes(), (Times{0, 1.5, 4.5, 9.5, 14.5}));
    EXPECT_EQ(transport->connectFailureCount, 5);
    // A failed dial tells the user nothing: discovering stands.
    EXPECT_EQ(logged({"state"}), (Strings{"state discovering", "state discovering"}));
    // Without leeway the timer may not drift, which the exact times above depend on.
    ASSERT_NE(transport->connectRetryTimer, nullptr);
    EXPECT_EQ(transport->connectRetryTimer->leeway(), 0);
}

TEST_F(USBTransportConnection, TheBackOffGrowsFromOneAndAHalfSecondsToAtMostFive) {
    // Zero and negative counts wait as long as one failure does, and a count of 1000 stays at the
    // cap, so the counter may grow without upsetting the delay.
    const std::pair<int, double> cases[] = {{-1, 1.5}, {0, 1.5}, {1, 1.5},   {2, 3.0},
                                            {3, 5.0},  {4, 5.0}, {1000, 5.0}};
    for (const auto& [failures, delay] : cases)
        EXPECT_EQ(USBTransport::connectRetryDelay(failures), delay) << failures << " failures";
}

TEST_F(USBTransportConnection, ADialThatNeverAnswersIsAbandonedAtFiveSecondsAndItsLateAnswerChangesNothing) {
    // Lets the dial still complete after its channel was closed, which the late answer below
    // needs.
    channels->dialsOutliveClose = true;
    start();
    auto silent = channels->last();
    // One millisecond short of the deadline nothing is closed; the next step lands on 5 s exactly.
    executor.advance(4.999);
    EXPECT_EQ(silent->closes, 0);
    executor.advance(0.001);
    EXPECT_EQ(silent->closes, 1);
    EXPECT_EQ(transport->pendingChannel, nullptr);
    EXPECT_EQ(transport->connectFailureCount, 1);

    executor.advance(0.5);
    silent->answer();  // the daemon answers after all
    executor.runUntilIdle();
    EXPECT_EQ(silent->closes, 2);  // closed again, on its own queue
    EXPECT_EQ(transport->channel, nullptr);
    // The late answer neither counts as a second failure nor clears the first.
    EXPECT_EQ(transport->connectFailureCount, 1);
    EXPECT_EQ(logged({"state"}), (Strings{"state discovering", "state discovering"}));
    executor.advance(1);
    // 5 s of deadline plus the 1.5 s back-off after one failure give the second dial at 6.5 s.
    EXPECT_EQ(dialTimes(), (Times{0, 6.5}));  // the back-off stood
}

TEST_F(USBTransportConnection, LateTimersOfAnAbandonedAttemptChangeNothing) {
    start();
    // The first dial's deadline is at 5 s. The replacement dial starts at 2 s and has its own at 7
    // s, so the steps below pass one and then the other.
    executor.advance(2);
    hub->plug(8);  // replaces the iPad still being dialled
    executor.runUntilIdle();
    executor.advance(3);  // the first dial's deadline passes
    EXPECT_EQ(transport->connectFailureCount, 0);
    // The pending dial is still the second one: the first deadline must not close a channel that
    // is not its own.
    EXPECT_EQ(transport->pendingChannel, channels->last());
    executor.advance(2);  // the second dial's own deadline
    EXPECT_EQ(transport->connectFailureCount, 1);

    // A handshake retry is void once another dial has started.
    channels->outcome = Outcome::answer;
    transport->retryConnectNow();
    executor.runUntilIdle();
    // The channel is closed first, so the handshake retry is the one thing left that could dial.
    transport->closeChannel();
    transport->handshakeFailed("Bad handshake from iPad");  // retry due in 2 s
    const auto dials = channels->channels.size();
    transport->connect(8);  // as the wake recovery dials afresh
    executor.runUntilIdle();
    ASSERT_EQ(channels->channels.size(), dials + 1);
    // Goes past the 2 s at which the old retry was due. If it still fired, it would add a channel
    // and replace the one just opened.
    executor.advance(2.5);
    EXPECT_EQ(channels->channels.size(), dials + 1);
    EXPECT_NE(transport->channel, nullptr);
}

TEST_F(USBTransportConnection,
       ASilentChannelIsRetriedThreeTimesThenTheErrorShowsAndRetriesEveryFifteenSeconds) {
    channels->outcome = Outcome::answer;
    start();
    executor.advance(61);
    // A silent channel costs 5 s of waiting for the Hello and 2 s before the retry, so dials fall
    // at 0, 7, 14 and 21. The fourth silence ends at 26 s with the error, and from there 15 s pass
    // before a dial: 26 + 15 = 41, then 46 + 15 = 61.
    EXPECT_EQ(dialTimes(), (Times{0, 7, 14, 21, 41, 61}));
    EXPECT_EQ(timedStates,
              (Strings{"0.000 discovering", "0.000 discovering", "0.000 handshaking", "7.000 handshaking",
                       "14.00 handshaking", "21.00 handshaking", std::string("26.00 ") + silentMessage,
                       "41.00 handshaking", std::string("46.00 ") + silentMessage, "61.00 handshaking"}));
    // The counter stops at 3 although six channels were opened, which keeps the transport on the
    // slow rhythm.
    EXPECT_EQ(transport->handshakeAttempt, 3);
    // The last channel is left out, since it opened at 61 s and is still waiting for its Hello.
    for (std::size_t i = 0; i + 1 < channels->channels.size(); ++i)
        EXPECT_GE(channels->channels[i]->closes, 1) << "channel " << i;
}

TEST_F(USBTransportConnection, AWorkingConnectionThatDropsRedialsOneAndAHalfSecondsLaterWithoutAFailure) {
    channels->outcome = Outcome::answer;
    start();
    auto first = connected();
    // Ends without an error after the Hello, so this is a dropped connection and not a failed
    // handshake.
    first->end();
    executor.runUntilIdle();
    EXPECT_EQ(transport->channel, nullptr);
    EXPECT_FALSE(transport->receivedHello);
    EXPECT_EQ(log.back(), "state discovering");
    EXPECT_EQ(transport->connectFailureCount, 0);
    EXPECT_EQ(transport->helloTimeoutTimer, nullptr);
    // With a failure count of 0 the back-off still gives its shortest delay, 1.5 s.
    executor.advance(1.5);
    EXPECT_EQ(dialTimes(), (Times{0, 1.5}));
    EXPECT_EQ(transport->channel, channels->last());

    // The end of a channel that is no longer the open one changes nothing.
    log.clear();
    // The old channel is opened and ended again by hand while the transport holds another. Its end
    // has to be matched against the current channel, or it would tear down the working one.
    first->open();
    first->end();
    executor.runUntilIdle();
    EXPECT_EQ(logged({"state"}), Strings{});
}

// An iPad whose port sends what is no frame, or a bad Hello, is dialled again and again: one error line
// says why the handshake failed, not one per attempt and not none; a good Hello ends the run.
TEST_F(USBTransportConnection, AFailingHandshakeIsToldOnceWithItsReason) {
    platform::LogCapture capture;
    channels->outcome = Outcome::answer;
    start();
    // Looks at error lines alone, so logging at other levels does not disturb the count.
    auto errors = [&] {
        std::vector<std::string> out;
        for (const auto& line : capture.lines())
            if (line.level == platform::LogLevel::error) out.push_back(line.message);
        return out;
    };
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto open = openChannel();
        // The end carries a reason and comes before any Hello, which makes it a handshake failure.
        open->end(USBMuxError::protocol("frame header with a bad magic"));
        executor.runUntilIdle();
        executor.advance(5);
    }
    ASSERT_EQ(errors().size(), 1u) << ::testing::PrintToString(capture.messages());
    EXPECT_NE(errors()[0].find("usb_handshake_failed"), std::string::npos) << errors()[0];
    // The line has to carry the channel's own reason, not just the fact that the handshake failed.
    EXPECT_NE(errors()[0].find("frame header with a bad magic"), std::string::npos) << errors()[0];

    // A Hello at last, then later a bad one: told again, once.
    auto open = openChannel();
    // A real Hello is encoded and delivered here instead of setting the flag, because the
    // transport's own handling of it is what ends the run of failures.
    Hello hello;
    hello.side = Side::iPad;
    hello.ipadW = 1180;
    hello.ipadH = 820;
    const auto encoded = hello.encode();
    EXPECT_TRUE(open->deliver(static_cast<std::uint32_t>(FrameType::hello), Bytes(encoded.begin(), encoded.end())));
    executor.runUntilIdle();
    ASSERT_TRUE(transport->receivedHello);
    // After a good Hello a plain end is a dropped connection. The capture is cleared behind it, so
    // the count below starts with the bad Hellos.
    open->end();
    executor.runUntilIdle();
    capture.clear();
    for (int attempt = 0; attempt < 2; ++attempt) {
        executor.advance(5);
        auto next = openChannel();
        // The type is right but three bytes make no Hello, so this failure comes from decoding and
        // not from the channel's end.
        next->deliver(static_cast<std::uint32_t>(FrameType::hello), Bytes{1, 2, 3});
        executor.runUntilIdle();
    }
    ASSERT_EQ(errors().size(), 1u) << ::testing::PrintToString(capture.messages());
    EXPECT_NE(errors()[0].find("Bad handshake from iPad"), std::string::npos) << errors()[0];
}

TEST_F(USBTransportConnection, AChannelThatEndsWhileAHandshakeRetryWaitsReportsDisconnected) {
    channels->outcome = Outcome::answer;
    start();
    auto open = openChannel();
    // Called while the channel is still open, so the 2 s handshake retry is already waiting when
    // the channel ends.
    transport->handshakeFailed("Bad handshake from iPad");
    open->end();
    executor.runUntilIdle();
    EXPECT_EQ(log.back(), "state disconnected");
    // No back-off is armed next to the handshake retry. It would dial at 1.5 s, and the iPad would
    // be dialled twice.
    EXPECT_EQ(transport->connectRetryTimer, nullptr);
    executor.advance(2);
    EXPECT_EQ(dialTimes(), (Times{0, 2}));  // the handshake retry alone redials
}

TEST_F(USBTransportConnection, RetryConnectNowSkipsOnlyAPendingBackOff) {
    // `arrange` brings a transport that is waiting in its back-off into the state named, and
    // `dials` says whether the call may then dial.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool dials;
    };
    const Case cases[] = {
        {"back-off pending", [] {}, true},
        {"a dial under way", [this] { executor.advance(1.5); }, false},
        {"a channel open",
         [this] {
             // Set before the back-off runs out, so that the redial at 1.5 s opens a channel.
             channels->outcome = Outcome::answer;
             executor.advance(1.5);
         },
         false},
        {"the cable paused", [this] { transport->disconnectCable(std::nullopt); }, false},
        {"stopped", [this] { transport->stop(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeTransport();
        channels->outcome = Outcome::refuse;
        start();  // the first dial fails: 1.5 s back-off
        // Later dials stay unanswered, so a dial started by the call cannot fail at once and raise
        // the count that is checked.
        channels->outcome = Outcome::silent;
        // A count other than 0 shows whether the call reset it: it goes to 0 with a dial and is
        // left alone without one.
        transport->connectFailureCount = 2;
        c.arrange();
        executor.runUntilIdle();
        // Both values are read after the arrangement, so the checks cover what `retryConnectNow`
        // does by itself.
        const auto before = channels->channels.size();
        const auto failures = transport->connectFailureCount;
        transport->retryConnectNow();
        EXPECT_EQ(channels->channels.size(), before + (c.dials ? 1 : 0));
        EXPECT_EQ(transport->connectFailureCount, c.dials ? 0 : failures);
        if (c.dials) {
            EXPECT_EQ(transport->connectRetryTimer, nullptr);
        }
        transport->stop();
        // The paused record outlives the transport. Left in place, it would make the next case
        // start with a paused cable and no dial.
        defaults->remove(std::string(USBTransport::pausedCableDefaultsKey));
    }
}

TEST_F(USBTransportConnection, TheUserDisconnectWithoutPayloadSendsOnlyTheCloseFrameAndPausesTheCable) {
    channels->outcome = Outcome::answer;
    start();
    auto open = connected();
    const auto key = trustKey(BluetoothEndpoint::lab, 0x5a);
    // `connected` sets no key, and the paused record and the "trusted" row below need one.
    transport->deviceKey = key;
    // Holding the send keeps the farewell half done, so the test can see that the channel is not
    // closed before its frame is out.
    open->holdSends = true;
    log.clear();
    transport->disconnectCable(std::nullopt);

    EXPECT_EQ(open->sent, std::vector<Sent>{closeFrame});
    EXPECT_EQ(open->closes, 0);  // closed once the frame is out
    open->releaseSends();
    executor.runUntilIdle();
    EXPECT_EQ(open->closes, 1);

    // Asking for three kinds of report in one list also checks their order: the hold, then the
    // wired state, then the connection state.
    EXPECT_EQ(logged({"hold", "wired", "state"}),
              (Strings{"hold paused lab", "wired unattached", "state disconnected"}));
    // Compared as a whole, so an extra entry would fail too. The record holds a hash of the serial
    // and not the serial itself.
    EXPECT_EQ(defaults->dictionary(USBTransport::pausedCableDefaultsKey),
              (Dictionary{{"id", PropertyList(4)},
                          {"serialHash", PropertyList(*transport->attachments.at(4).serialHash)},
                          {"peerID", PropertyList(key.peerID)},
                          {"endpoint", PropertyList("lab")}}));
    // The iPad stays selected while its cable is paused; the flag, not a cleared selection, is
    // what stops the dialling.
    EXPECT_EQ(transport->connectingDeviceID, 4);
    EXPECT_TRUE(transport->userDisconnected);
    EXPECT_EQ(transport->channel, nullptr);
    EXPECT_EQ(lastRows(), Strings{"iPad (USB-C) disconnected trusted"});

    // Longer than the delays the transport uses between dials, of which 15 s is the longest seen
    // here.
    executor.advance(60);  // paused: nothing redials
    EXPECT_EQ(channels->channels.size(), 1u);
    EXPECT_EQ(logged({"state"}), Strings{"state disconnected"});
}

TEST_F(USBTransportConnection, ThePausedRecordOfAnIPadWithoutSerialOrKeyHoldsOnlyItsID) {
    // Replaces the fixture's iPad, which has a serial, with one listed without properties.
    hub->table.clear();
    hub->list(7);
    start();
    transport->disconnectCable(std::nullopt);
    // What is unknown is left out of the record instead of being stored empty.
    EXPECT_EQ(defaults->dictionary(USBTransport::pausedCableDefaultsKey),
              (Dictionary{{"id", PropertyList(7)}}));
    EXPECT_EQ(channels->last()->closes, 1);  // the dial under way is abandoned
    // No channel was open yet, so there is nobody to send a farewell to.
    EXPECT_TRUE(channels->last()->sent.empty());

    // Without a selected iPad the disconnect does nothing.
    transport->stop();
    log.clear();
    // The payload makes no difference: without a selection nothing is reported.
    transport->disconnectCable(Bytes(32, 1));
    EXPECT_EQ(log, Strings{});
}

TEST_F(USBTransportConnection, WithAPayloadTheRevokeFrameComesFirstAndTheChannelClosesWithinOneSecond) {
    // `frames` lists the farewell in sending order. The close frame comes last because the channel
    // is closed once it is out.
    struct Case {
        const char* name;
        std::optional<Bytes> payload;
        std::vector<Sent> frames;
    };
    const Bytes code(32, 0xc3);
    const Case cases[] = {
        {"revoke", code, {{6, 0, code}, closeFrame}},
        {"close only", std::nullopt, {closeFrame}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeTransport();
        channels->outcome = Outcome::answer;
        start();
        auto open = connected();
        transport->disconnectCable(c.payload);
        executor.runUntilIdle();
        EXPECT_EQ(open->sent, c.frames);
        EXPECT_EQ(open->closes, 1);

        // A farewell the iPad never takes is cut short 1 s after it was queued.
        transport->stop();
        // Without this the second half would start on a paused cable and get no channel to stall.
        defaults->remove(std::string(USBTransport::pausedCableDefaultsKey));
        makeTransport();
        channels->outcome = Outcome::answer;
        start();
        auto stalled = connected();
        stalled->holdSends = true;
        transport->disconnectCable(c.payload);
        executor.advance(0.999);
        // One frame even with a payload: the close frame is not handed over until the revoke
        // frame's send has finished.
        EXPECT_EQ(stalled->sent.size(), 1u);
        EXPECT_EQ(stalled->closes, 0);
        // Reaches 1 s exactly. The held send has still not completed, so it is the time limit that
        // closes the channel.
        executor.advance(0.001);
        EXPECT_GE(stalled->closes, 1);
        EXPECT_EQ(stalled->state(), USBChannel::State::closed);
        transport->stop();
        defaults->remove(std::string(USBTransport::pausedCableDefaultsKey));
    }
}

// --- The farewell's bytes, through the real channel on an in-memory tunnel.

class MemoryTunnelChannels final : public USBChannelFactory {
  public:
    // Makes the real channel, so that frames are encoded by the code under test and not recorded
    // by a fake.
    std::shared_ptr<USBChannel> makeChannel(std::shared_ptr<platform::DispatchQueue> queue,
                                            std::weak_ptr<USBChannelDelegate> delegate) override {
        return USBMuxChannel::make(std::move(queue), std::move(delegate));
    }
    void connect(USBChannel& channel, std::int64_t, std::uint16_t,
                 USBChannel::ConnectCompletion completion) override {
        // One end becomes the channel's tunnel and the other is kept as the iPad's side, where the
        // test reads what was sent.
        auto [mac, ipad] = platform::MemoryStreamConnection::makePair();
        iPad = ipad;
        iPad->start(platform::DispatchQueue::main());
        // The completion is queued and not called in place, so `open` below has run by the time
        // the transport hears that the dial succeeded.
        platform::DispatchQueue::main()->async([completion] { completion(std::nullopt); });
        // The cast relies on `makeChannel` above, which returns nothing but this type.
        static_cast<USBMuxChannel&>(channel).open(mac);
    }
    // The iPad's end of the latest dial; a further dial would replace it.
    std::shared_ptr<platform::MemoryStreamConnection> iPad;
};

TEST_F(USBTransportConnection, TheFarewellFramesMatchTheWireFormatByteForByte) {
    auto tunnels = std::make_shared<MemoryTunnelChannels>();
    // Built by hand so that the tunnel factory takes the place of the fake one.
    transport = USBTransport::make(
        {[hub = hub] { return hub; }, center, defaults, tunnels, [mux = mux] { return mux->open(); }});
    start();
    ASSERT_NE(transport->channel, nullptr);
    transport->receivedHello = true;
    // Taken before the disconnect, while the transport still has the channel, and weak so that the
    // test does not keep it alive itself.
    std::weak_ptr<USBChannel> farewell = transport->channel;
    Bytes code;
    // Counting bytes make a swapped or missing byte visible, which a repeated value would hide.
    for (int i = 0; i < 32; ++i) code.push_back(static_cast<std::uint8_t>(i));
    transport->disconnectCable(code);
    executor.runUntilIdle();

    Bytes wire;
    // Takes whatever is waiting, from 1 byte up to 65,536; the two frames come to 48 + 17 = 65
    // bytes.
    tunnels->iPad->receive(1, 1 << 16, [&](Bytes content, bool, const auto&) { wire = std::move(content); });
    executor.runUntilIdle();
    // A header is four 32-bit words, high byte first. The second is the type, 6 and then 0x0e =
    // 14, and the fourth the payload length, 0x20 = 32 and then 1.
    EXPECT_EQ(wire, testing::hex("00000001 00000006 00000000 00000020"
                                 "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
                                 "00000001 0000000e 00000000 00000001 01"));
    EXPECT_TRUE(farewell.expired());  // closed after the close frame's send, and released
}

// --- The frame filter.

TEST_F(USBTransportConnection, TheFilterTakesHelloEventsDeviceInfoAndSmallTrustRecordsOnly) {
    struct Case {
        std::uint32_t type;
        std::uint32_t size;
        bool accepted;
    };
    // Events and device info pass up to 65,536 bytes and type 15 up to 1,024. Types such as 257
    // and 256 + 15 would turn into 1 and 15 if the number were cut to eight bits, so the full 32
    // bits have to be compared.
    const Case cases[] = {
        {1, 16, true},      {2, 48, true},          {3, 0, true},          {2, 65'536, true},
        {2, 65'537, false}, {3, 0xffffffff, false}, {15, 1'024, true},     {15, 1'025, false},
        {15, 0, true},      {4, 0, false},          {4, 100, false},       {5, 0, false},
        {6, 32, false},     {7, 10, false},         {8, 10, false},        {9, 10, false},
        {10, 10, false},    {11, 10, false},        {12, 10, false},       {13, 10, false},
        {14, 1, false},     {0, 0, false},          {16, 10, false},       {255, 10, false},
        {256, 10, false},   {257, 16, false},       {256 + 15, 10, false}, {0x80000002, 24, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(USBTransport::acceptsFrame(c.type, c.size), c.accepted)
            << "type " << c.type << " size " << c.size;
}

TEST_F(USBTransportConnection, OnlyTheOpenChannelsFramesPassTheFilter) {
    start();
    auto dialling = channels->last();
    // `deliver` returns the filter's verdict. The same frame is refused while dialling, taken once
    // the channel is open and refused again after it was closed.
    EXPECT_FALSE(dialling->deliver(1, Bytes(16, 0)));  // still dialling
    dialling->answer();
    executor.runUntilIdle();
    EXPECT_TRUE(dialling->deliver(1, Bytes(16, 0)));
    // Being the open channel is not enough: a type outside the filter is refused there too.
    EXPECT_FALSE(dialling->deliver(4, Bytes(8, 0)));
    transport->closeChannel();
    EXPECT_FALSE(dialling->deliver(1, Bytes(16, 0)));
}

// --- Teardown: callbacks and completions that release or stop the transport.

TEST_F(USBTransportConnection, AStateCallbackMayReleaseTheTransportAtEveryReport) {
    struct Case {
        const char* name;
        std::string releaseAt;
        std::function<void()> drive;
    };
    // The callback is installed after `start`, so the first handshaking report has already passed.
    // The first two cases need no push: silence brings the redial at 7 s and the error at 26 s.
    const Case cases[] = {
        {"handshaking", "handshaking", [] {}},  // the redial after the first silence
        {"the silent iPad's error", silentMessage, [] {}},
        {"a dropped connection", "discovering", [this] { channels->last()->end(); }},
        {"the user disconnect", "disconnected", [this] { transport->disconnectCable(Bytes(32, 7)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeTransport();
        channels->outcome = Outcome::answer;
        start();
        // Watches the transport without owning it, so the test can tell that nothing else keeps it
        // alive.
        std::weak_ptr<USBTransport> weak = transport;
        transport->onState = [this, at = c.releaseAt](const ConnectionState& state) {
            // This drops the test's reference while the transport is still inside its own report.
            // Whatever runs after the callback must therefore keep the transport alive for that
            // long or touch none of its members.
            if (state.diagnosticDescription() == at) transport.reset();
        };
        c.drive();
        // Long enough for both silent cases, and for a leftover timer to fire on the released
        // transport.
        executor.advance(60);
        EXPECT_TRUE(weak.expired());
        defaults->remove(std::string(USBTransport::pausedCableDefaultsKey));
    }
}

TEST_F(USBTransportConnection, ADialCompletingAfterStopOrAfterReleaseOnlyClosesItsChannel) {
    channels->dialsOutliveClose = true;
    start();
    auto first = channels->last();
    transport->stop();
    log.clear();
    first->answer();
    executor.runUntilIdle();
    EXPECT_EQ(log, Strings{});
    EXPECT_EQ(transport->channel, nullptr);
    // Closed once by `stop` and again by the late completion, which finds that its attempt is
    // over.
    EXPECT_GE(first->closes, 2);

    transport->start();
    executor.runUntilIdle();
    auto second = channels->last();
    ASSERT_NE(second, first);
    std::weak_ptr<USBTransport> weak = transport;
    transport.reset();
    // The dial is still unanswered here, so its pending completion must not own the transport.
    EXPECT_TRUE(weak.expired());
    // Read after the release, so the check below counts just the close made by the completion
    // itself.
    const int closes = second->closes;
    second->answer();
    executor.advance(30);
    EXPECT_EQ(second->closes, closes + 1);
    // One dial for each of the two starts, and none in the 30 s after the release.
    EXPECT_EQ(dialTimes().size(), 2u);
}

TEST_F(USBTransportConnection, ARowCallbackThatStopsTheTransportInsideADialCompletionEndsIt) {
    channels->outcome = Outcome::answer;
    // The connecting row is published from within the dial's completion, so `stop` runs in the
    // middle of it. The completion has to look again after the callback before it goes on.
    transport->onPhysicalAttachments = [this](const std::vector<USBPhysicalAttachment>& list) {
        if (!list.empty() && list[0].state == USBPhysicalAttachment::State::connecting) transport->stop();
    };
    start();
    EXPECT_EQ(log.back(), "state disconnected");
    // Neither the handshaking report nor the Hello timer may follow; either would revive a
    // transport that has already reported disconnected.
    EXPECT_EQ(logged({"state handshaking"}), Strings{});
    EXPECT_EQ(transport->helloTimeoutTimer, nullptr);
    EXPECT_EQ(channels->last()->closes, 1);
    executor.advance(30);
    EXPECT_EQ(channels->channels.size(), 1u);
}

TEST_F(USBTransportConnection, AFarewellOutlivesTheTransportAndClosesItsChannel) {
    channels->outcome = Outcome::answer;
    start();
    auto open = connected();
    open->holdSends = true;
    transport->disconnectCable(Bytes(32, 9));
    // The revoke frame is still held at this point, so the rest of the farewell has to run without
    // the transport.
    transport.reset();
    // Finishes the revoke frame; the close frame is then sent and held in turn, which is why a
    // second release is needed below.
    open->releaseSends();
    executor.runUntilIdle();
    EXPECT_EQ(open->sent.size(), 2u);
    EXPECT_EQ(open->closes, 0);  // the close frame waits too
    open->releaseSends();
    executor.runUntilIdle();
    EXPECT_EQ(open->closes, 1);
}

}  // namespace
}  // namespace quillcast
