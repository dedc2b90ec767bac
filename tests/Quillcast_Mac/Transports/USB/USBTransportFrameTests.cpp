// The USB transport's frame dispatch and sending in virtual time over the fake channel package: the
// iPad's Hello (good, bad, another version, a second one), the Mac's answer byte for byte, the paused
// record a good Hello removes, frames before the Hello, events on the road without a pipeline, device
// info, the active area and failed sends; then the input road, where the dial's USBInputDelegate hands
// events to the input session on ioQueue and forwards the rest to the main queue.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Quillcast_Mac/Transports/USB/USBInputDelegate.hpp"
#include "platform/Foundation/JSONCoding.hpp"
#include "shared/EventCodec.hpp"
#include "shared/FrameType.hpp"
#include "shared/IPadModelDB.hpp"
#include "tests/Quillcast_Mac/Transports/USB/RecordingUSBInputStream.hpp"
#include "tests/Quillcast_Mac/Transports/USB/USBTransportTestSupport.hpp"
#include "tests/support/Hex.hpp"

namespace quillcast {
namespace {

using testing::FakeUSBChannel;
using testing::RecordingUSBInputStream;
using testing::usbProperties;
using Outcome = testing::FakeUSBChannelFactory::Outcome;
using Sent = FakeUSBChannel::Sent;
using Strings = std::vector<std::string>;

constexpr std::uint32_t helloType = 1, eventsType = 2, deviceInfoType = 3, usbTrustType = 15;
const Bytes macHelloBytes = testing::hex("51435354 0200 01 00 0000 0000 03 07 0000");

Hello iPadHello(std::uint16_t version = 2) {
    Hello hello;
    hello.version = version;
    hello.side = Side::iPad;
    hello.ipadW = 1180;
    hello.ipadH = 820;
    hello.pencilType = PencilType::pro;
    return hello;
}
Bytes helloBytes(const Hello& hello) {
    auto encoded = hello.encode();
    return Bytes(encoded.begin(), encoded.end());
}
PencilEvent stroke(EventType type, float force) {
    return PencilEvent(type, EventFlags::flag1, 0.25f, 0.5f, force, 1.0f, 0.5f, 100);
}
Bytes records(const std::vector<PencilEvent>& events) {
    Bytes out;
    for (const auto& event : events) {
        auto record = EventCodec::encode(event);
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}
Bytes deviceInfo(const std::string& model) {
    DeviceInfo info;
    info.modelIdentifier = model;
    info.storageGB = 256;
    info.osVersion = "26.0";
    return platform::encodeJSON(info);
}

class USBTransportFrames : public testing::USBTransportTest {
  protected:
    static constexpr testing::DeviceID id = 4;

    USBTransportFrames() {
        hub->list(id, usbProperties("SERIAL-A", 480'000'000));
        channels->outcome = Outcome::answer;
        transport->onDeviceConnected = [this](const ConnectedDevice& device) {
            log.push_back("device connected");
            devices.push_back(device);
        };
        transport->onDeviceInfo = [this](const DeviceInfo& info) {
            log.push_back("device info " + info.modelIdentifier);
        };
        transport->onEvent = [this](const PencilEvent& event) { events.push_back(event); };
    }

    // Started, with the dial answered: the channel awaits the Hello.
    std::shared_ptr<FakeUSBChannel> awaitingHello() {
        transport->start();
        executor.runUntilIdle();
        auto ch = open();
        EXPECT_NE(ch, nullptr);
        EXPECT_NE(transport->helloTimeoutTimer, nullptr);
        log.clear();
        return ch;
    }
    std::shared_ptr<FakeUSBChannel> helloDone() {
        auto ch = awaitingHello();
        EXPECT_TRUE(ch->deliver(helloType, helloBytes(iPadHello())));
        executor.runUntilIdle();
        EXPECT_TRUE(transport->receivedHello);
        log.clear();
        ch->sent.clear();
        return ch;
    }

    std::vector<ConnectedDevice> devices;
    std::vector<PencilEvent> events;
};

TEST_F(USBTransportFrames, AGoodHelloIsAnsweredAndOpensTheConnection) {
    auto ch = awaitingHello();
    const auto generation = transport->generation;
    transport->handshakeAttempt = 2;
    transport->deviceKey = trustKey(BluetoothEndpoint::production, 7);
    // The handshake is logged as completed before anything reports what followed it.
    bool loggedBeforeReports = true;
    const auto before = [&, state = transport->onState](const ConnectionState& reported) {
        loggedBeforeReports = loggedBeforeReports && capture.contains("usb handshake completed");
        state(reported);
    };
    transport->onState = before;

    ASSERT_TRUE(ch->deliver(helloType, helloBytes(iPadHello())));
    executor.runUntilIdle();
    EXPECT_TRUE(loggedBeforeReports);

    EXPECT_EQ(ch->sent, (std::vector<Sent>{{helloType, 0, macHelloBytes}}));
    EXPECT_EQ(logged({"state", "hold", "device"}),
              (Strings{"hold inactive", "device connected", "state connected (iPad)"}));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0], (ConnectedDevice{480'000'000, {1180, 820}, "", "", std::nullopt, false}));
    EXPECT_TRUE(transport->receivedHello);
    EXPECT_EQ(transport->generation, generation + 1);
    EXPECT_EQ(transport->deviceKey, std::nullopt);
    EXPECT_EQ(transport->handshakeAttempt, 0);
    EXPECT_EQ(transport->helloTimeoutTimer, nullptr);
    EXPECT_EQ(transport->retryTimer, nullptr);
    EXPECT_TRUE(capture.contains("usb handshake completed"));

    executor.advance(60);  // no time-out and no retry follow
    EXPECT_EQ(transport->channel, ch);
    EXPECT_EQ(channels->channels.size(), 1u);
}

TEST_F(USBTransportFrames, TheMacsHelloIsTheMagicVersionTwoMacSideNoSizeProPencilAndFlagsSeven) {
    auto encoded = USBTransport::macHello().encode();
    EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), macHelloBytes);
}

TEST_F(USBTransportFrames, ABadHelloIsAFailedHandshakeThatIsRetried) {
    auto wrongSide = iPadHello();
    wrongSide.side = Side::mac;
    auto noHeight = iPadHello();
    noHeight.ipadH = 0;
    auto noWidth = iPadHello();
    noWidth.ipadW = 0;
    Bytes shortHello = helloBytes(iPadHello());
    shortHello.pop_back();
    Bytes longHello = helloBytes(iPadHello());
    longHello.push_back(0);
    Bytes badMagic = helloBytes(iPadHello());
    badMagic[0] = 'X';
    const std::vector<std::pair<std::string, Bytes>> cases{
        {"15 bytes", shortHello},
        {"17 bytes", longHello},
        {"mac side", helloBytes(wrongSide)},
        {"zero height", helloBytes(noHeight)},
        {"zero width", helloBytes(noWidth)},
        {"bad magic", badMagic},
    };
    for (const auto& [name, payload] : cases) {
        SCOPED_TRACE(name);
        makeTransport();
        channels->outcome = Outcome::answer;
        auto ch = awaitingHello();
        ASSERT_TRUE(ch->deliver(helloType, payload));
        executor.runUntilIdle();
        EXPECT_TRUE(ch->sent.empty());
        EXPECT_EQ(transport->channel, nullptr);
        EXPECT_GE(ch->closes, 1);
        EXPECT_FALSE(transport->receivedHello);
        EXPECT_EQ(transport->handshakeAttempt, 1);
        EXPECT_NE(transport->retryTimer, nullptr);  // the quick retry, 2 s later
        EXPECT_EQ(logged({"state connected", "device"}), Strings{});
        transport->stop();
        executor.runUntilIdle();
    }
}

TEST_F(USBTransportFrames, AnotherVersionShowsTheMismatchAndIsNeverRetried) {
    auto ch = awaitingHello();
    ASSERT_TRUE(ch->deliver(helloType, helloBytes(iPadHello(3))));
    executor.runUntilIdle();

    EXPECT_EQ(logged({"state"}),
              Strings{"state error (Version mismatch (iPad v3, Mac v2) — update Quillcast on both devices)"});
    EXPECT_TRUE(transport->versionMismatch);
    EXPECT_EQ(transport->channel, nullptr);
    EXPECT_TRUE(ch->sent.empty());
    EXPECT_EQ(transport->retryTimer, nullptr);
    executor.advance(120);
    EXPECT_EQ(channels->channels.size(), 1u);
}

TEST_F(USBTransportFrames, ASecondHelloIsIgnored) {
    auto ch = helloDone();
    const auto generation = transport->generation;
    ASSERT_TRUE(ch->deliver(helloType, helloBytes(iPadHello(3))));
    ASSERT_TRUE(ch->deliver(helloType, Bytes(15, 0)));
    executor.runUntilIdle();
    EXPECT_TRUE(ch->sent.empty());
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(transport->channel, ch);
    EXPECT_EQ(transport->generation, generation);
}

TEST_F(USBTransportFrames, NothingButTheHelloIsTakenBeforeTheHello) {
    auto ch = awaitingHello();
    EXPECT_TRUE(ch->deliver(deviceInfoType, deviceInfo("iPad13,4")));
    EXPECT_TRUE(ch->deliver(usbTrustType, Bytes{'{', '}'}));
    EXPECT_TRUE(ch->deliver(eventsType, records({stroke(EventType::tipDown, 0.5f)})));
    executor.runUntilIdle();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(transport->attachments.at(id).model, std::nullopt);
    EXPECT_EQ(transport->channel, ch);
    EXPECT_NE(transport->helloTimeoutTimer, nullptr);
}

TEST_F(USBTransportFrames, FramesOfAnotherChannelOrWithoutPayloadAreIgnored) {
    auto ch = awaitingHello();
    FakeUSBChannel stranger(platform::DispatchQueue::main(), transport);
    transport->handleFrame(stranger, helloType, helloBytes(iPadHello()));
    transport->handleFrame(*ch, helloType, std::nullopt);
    transport->handleFrame(*ch, helloType, Bytes{});
    transport->handleFrame(*ch, 256 + helloType, helloBytes(iPadHello()));
    executor.runUntilIdle();
    EXPECT_FALSE(transport->receivedHello);
    EXPECT_NE(transport->helloTimeoutTimer, nullptr);
    EXPECT_TRUE(ch->sent.empty());
}

TEST_F(USBTransportFrames, AGoodHelloRemovesThePausedRecordOfTheSameDevice) {
    storePausedCable(id, std::nullopt, trustKey(BluetoothEndpoint::production, 3));
    transport->start();
    executor.runUntilIdle();
    ASSERT_TRUE(transport->userDisconnected);
    ASSERT_EQ(transport->channel, nullptr);

    // The coordinator resumes the paused cable; the record stays until the iPad answers.
    transport->userDisconnected = false;
    transport->connect(id);
    executor.runUntilIdle();
    auto ch = open();
    ASSERT_NE(ch, nullptr);
    EXPECT_TRUE(hasPausedCableRecord());
    log.clear();
    ch->deliver(helloType, helloBytes(iPadHello()));
    executor.runUntilIdle();
    EXPECT_FALSE(hasPausedCableRecord());
    EXPECT_EQ(logged({"hold"}), Strings{"hold inactive"});
}

TEST_F(USBTransportFrames, AGoodHelloKeepsThePausedRecordOfAnotherDevice) {
    auto ch = awaitingHello();
    storePausedCable(9);
    ch->deliver(helloType, helloBytes(iPadHello()));
    executor.runUntilIdle();
    EXPECT_TRUE(hasPausedCableRecord());
}

TEST_F(USBTransportFrames, EventsOnTheRoadWithoutAPipelineGoToOnEventRecordByRecord) {
    auto ch = helloDone();
    const auto down = stroke(EventType::tipDown, 0.25f);
    const auto move = stroke(EventType::move, 0.75f);
    Bytes firstBad = records({down, move});
    firstBad[0] ^= 0xFF;  // a wrong magic byte

    ch->deliver(eventsType, Bytes(50, 0));  // no whole number of records: dropped whole
    ch->deliver(eventsType, records({down, move}));
    ch->deliver(eventsType, firstBad);
    executor.runUntilIdle();
    EXPECT_EQ(events, (std::vector<PencilEvent>{down, move, move}));
}

TEST_F(USBTransportFrames, DeviceInfoNamesTheCableAndRecordsItsProfile) {
    auto ch = helloDone();
    ch->deliver(deviceInfoType, deviceInfo("iPad13,4"));
    executor.runUntilIdle();
    const std::string name = IPadModelDB::shortName("iPad13,4");
    EXPECT_EQ(transport->attachments.at(id).model, name);
    EXPECT_EQ(transport->profiles().lookup(transport->attachments.at(id).serialHash).name, name);
    EXPECT_EQ(log, Strings{"device info iPad13,4"});
}

TEST_F(USBTransportFrames, DeviceInfoOfNoIPadModelOnlyReachesOnDeviceInfo) {
    auto ch = helloDone();
    ch->deliver(deviceInfoType, deviceInfo("Mac"));
    ch->deliver(deviceInfoType, bytesOf(std::string_view("{\"modelIdentifier\": 5}")));
    ch->deliver(deviceInfoType, bytesOf(std::string_view("not json")));
    executor.runUntilIdle();
    EXPECT_EQ(transport->attachments.at(id).model, std::nullopt);
    EXPECT_EQ(transport->profiles().lookup(transport->attachments.at(id).serialHash).name, std::nullopt);
    EXPECT_EQ(log, Strings{"device info Mac"});
}

TEST_F(USBTransportFrames, TheActiveAreaIsSentOnceAChannelIsOpenEvenBeforeTheHello) {
    ActiveAreaOverlay overlay;
    overlay.iPadRegion = {0, 0, 0.5, 0.5};
    overlay.displayRegion = {0, 0, 1, 1};
    overlay.hostName = "Desk";
    transport->sendActiveArea(overlay);  // no channel: nothing, and nothing reported
    EXPECT_TRUE(log.empty());

    auto ch = awaitingHello();
    transport->sendActiveArea(overlay);
    EXPECT_EQ(ch->sent, (std::vector<Sent>{{7, 0, platform::encodeJSON(overlay)}}));

    overlay.displayRegion.width = std::numeric_limits<double>::infinity();  // cannot be encoded
    transport->sendActiveArea(overlay);
    EXPECT_EQ(ch->sent.size(), 1u);
    EXPECT_TRUE(log.empty());
}

TEST_F(USBTransportFrames, AFailedSendEndsTheConnectionAsADroppedOne) {
    auto ch = awaitingHello();
    ch->failSends = true;
    ch->deliver(helloType, helloBytes(iPadHello()));
    executor.runUntilIdle();
    EXPECT_EQ(transport->channel, nullptr);
    EXPECT_GE(ch->closes, 1);
    EXPECT_EQ(logged({"state"}), (Strings{"state connected (iPad)", "state discovering"}));
    EXPECT_NE(transport->connectRetryTimer, nullptr);
}

TEST_F(USBTransportFrames, ACallbackMayReleaseTheTransportAtEveryStepOfAGoodHello) {
    for (const std::string step : {"hold", "rows", "device", "state"}) {
        SCOPED_TRACE(step);
        makeTransport();
        channels->outcome = Outcome::answer;
        auto ch = awaitingHello();
        std::weak_ptr<USBTransport> weak = transport;
        auto release = [this] {
            if (auto last = std::exchange(transport, nullptr)) last->stop();  // stop reports again
        };
        if (step == "hold") transport->onWirelessSuppression = [&](const USBWirelessHold&) { release(); };
        if (step == "rows") transport->onPhysicalAttachments = [&](const auto&) { release(); };
        if (step == "device") transport->onDeviceConnected = [&](const ConnectedDevice&) { release(); };
        if (step == "state")
            transport->onState = [&](const ConnectionState& state) {
                if (state.isConnected()) release();
            };
        ch->deliver(helloType, helloBytes(iPadHello()));
        executor.runUntilIdle();
        EXPECT_TRUE(weak.expired());
    }
}

TEST_F(USBTransportFrames, ATrustCallbackMayStopOrReleaseTheTransport) {
    const USBTrust::Device offer(BluetoothEndpoint::production, Bytes(16, 1), Bytes(32, 2), Bytes(16, 3),
                                 "iPad13,4", 0, false);
    const USBTrust::Host host(Bytes(16, 4), Bytes(32, 5), platform::SecureBytes(Bytes(32, 6)), offer.nonce,
                              "Mac", "mac");
    for (const std::string step : {"answer", "commit"}) {
        for (const bool release : {false, true}) {
            SCOPED_TRACE(step + (release ? " releasing" : " stopping"));
            makeTransport();
            channels->outcome = Outcome::answer;
            auto ch = helloDone();
            std::weak_ptr<USBTransport> weak = transport;
            const auto stop = [this, release] {
                transport->stop();
                if (release) transport.reset();
            };
            transport->makeTrust = [&](const USBTrust::Device&) -> std::optional<USBTrust::Host> {
                if (step == "answer") stop();
                return host;
            };
            transport->commitTrust = [&](const USBTrust::Device&, const USBTrust::Host&) {
                stop();
                return true;
            };
            ch->deliver(usbTrustType, platform::encodeJSON(offer));
            executor.runUntilIdle();
            if (step == "commit") {
                ch->deliver(usbTrustType, platform::encodeJSON(offer.markedCommitted()));
                executor.runUntilIdle();
            }
            EXPECT_EQ(weak.expired(), release);
            if (auto left = weak.lock()) {
                EXPECT_FALSE(left->pendingTrust.has_value());
                EXPECT_FALSE(left->deviceKey.has_value());
                EXPECT_FALSE(left->revocationPayload.has_value());
            }
            EXPECT_EQ(ch->sent.size(), step == "answer" ? 0u : 1u);  // only the answer, before the commit
        }
    }
}

// --- The input road -------------------------------------------------------------------------------

class USBTransportInputRoad : public USBTransportFrames {
  protected:
    USBTransportInputRoad() {
        transport->makeInputStream = [this](USBInputStream::Overflow overflow) {
            streams.push_back(std::make_shared<RecordingUSBInputStream>(sessionQueue, std::move(overflow)));
            return streams.back();
        };
    }

    std::shared_ptr<platform::DispatchQueue> sessionQueue =
        platform::DispatchQueue::make("com.quillcast.mac.input-realtime");
    std::vector<std::shared_ptr<RecordingUSBInputStream>> streams;
};

TEST_F(USBTransportInputRoad, TheDialsChannelRunsOnTheIOQueueWithADelegateOwningItsSession) {
    auto ch = awaitingHello();
    EXPECT_EQ(ch->queue(), transport->ioQueue);
    EXPECT_EQ(transport->ioQueue->label(), "com.quillcast.mac.usb-input");
    auto delegate = std::dynamic_pointer_cast<USBInputDelegate>(ch->delegate());
    ASSERT_NE(delegate, nullptr);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(delegate->stream, streams[0]);
    EXPECT_EQ(delegate->transport.lock(), transport);
}

TEST_F(USBTransportInputRoad, AHelloStartsValidationAndTheGoodOneConfirmsAfterTheEarlySamples) {
    auto ch = awaitingHello();
    const auto down = stroke(EventType::tipDown, 0.25f);
    ch->deliver(helloType, helloBytes(iPadHello()));
    ch->deliver(eventsType, records({down}));  // before the main thread took the Hello
    executor.runUntilIdle();
    EXPECT_EQ(streams[0]->calls(), (Strings{"beginValidation", "receive", "confirm"}));
    EXPECT_EQ(ch->sent, (std::vector<Sent>{{helloType, 0, macHelloBytes}}));  // sent through ioQueue
    EXPECT_EQ(logged({"state"}), Strings{"state connected (iPad)"});
    EXPECT_TRUE(events.empty());  // events never take the main road here
}

TEST_F(USBTransportInputRoad, EveryRecordOfAFrameCarriesTheFramesArrivalAndNoIPTime) {
    auto ch = helloDone();
    const auto down = stroke(EventType::tipDown, 0.25f);
    const auto move = stroke(EventType::move, 0.5f);
    const auto lift = stroke(EventType::tipUp, 0.0f);
    Bytes firstBad = records({move, move});
    firstBad[0] = 0x00;
    executor.advance(0.123456789);
    const auto nanoseconds = executor.clock().uptimeNanoseconds();

    ch->deliver(eventsType, Bytes(50, 0));                 // dropped whole
    ch->deliver(eventsType, records({down, move, lift}));  // three samples
    ch->deliver(eventsType, firstBad);                     // one sample
    executor.runUntilIdle();
    auto samples = streams[0]->samples();
    ASSERT_EQ(samples.size(), 4u);
    const std::vector<PencilEvent> expected{down, move, lift, move};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].event, expected[i]);
        EXPECT_EQ(samples[i].time, static_cast<double>(nanoseconds) / 1e9);
        EXPECT_EQ(samples[i].arrivalUS, nanoseconds / 1000);
        EXPECT_EQ(samples[i].ip, std::nullopt);
    }
}

// The session's queue stalls while the iPad keeps drawing: what waits for it is the newest move of each
// kind and every contact change, in order, so the queue stays short and no tip-down or lift is lost.
TEST_F(USBTransportInputRoad, AStalledSessionQueueHoldsTheNewestMovesAndEveryContactChange) {
    auto ch = helloDone();
    const std::size_t idle = executor.pendingCount();
    const std::size_t before = streams[0]->samples().size();
    auto event = [](EventType type, EventFlags flags, float force) {
        return PencilEvent(type, flags, 0.25f, 0.5f, force, 1.0f, 0.5f, 100);
    };
    const EventFlags contact = EventFlags::flag1, hover = EventFlags::flag1 | EventFlags::flag8;
    std::vector<PencilEvent> expected;
    for (int stroke = 0; stroke < 10; ++stroke) {
        const auto down = event(EventType::tipDown, contact, 0.5f);
        ch->deliver(eventsType, records({down}));
        expected.push_back(down);
        PencilEvent last = down;
        for (int i = 0; i < 98; ++i) {
            last = event(EventType::move, contact, 0.01f * static_cast<float>(i));
            ch->deliver(eventsType, records({last}));
        }
        expected.push_back(last);
        const auto up = event(EventType::tipUp, contact, 0.0f);
        const auto hovered = event(EventType::move, hover, 0.0f);
        ch->deliver(eventsType, records({up, hovered, hovered, hovered}));
        expected.push_back(up);
        expected.push_back(hovered);
    }
    EXPECT_LE(executor.pendingCount() - idle, 2u) << "a stalled session queue has a bounded backlog";

    executor.runUntilIdle();
    std::vector<PencilEvent> received;
    for (const auto& sample : streams[0]->samples()) received.push_back(sample.event);
    received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(received, expected);
}

TEST_F(USBTransportInputRoad, TheChannelsEndClosesTheSessionAndEndsTheConnection) {
    auto ch = helloDone();
    ch->end();
    executor.runUntilIdle();
    EXPECT_EQ(streams[0]->calls().back(), "close");
    EXPECT_EQ(transport->channel, nullptr);
    EXPECT_EQ(logged({"state"}), Strings{"state discovering"});
}

TEST_F(USBTransportInputRoad, AnOverflowEndsAndClosesTheChannelAndALateOneOfAnOldSessionDoesNothing) {
    auto ch = awaitingHello();
    auto first = streams[0];
    first->overflow();
    executor.runUntilIdle();
    EXPECT_EQ(transport->channel, nullptr);
    EXPECT_GE(ch->closes, 1);
    EXPECT_EQ(first->calls().back(), "close");
    EXPECT_EQ(logged({"state"}), Strings{"state discovering"});

    executor.advance(USBTransport::connectRetryBaseSeconds);  // redialled, with a new session
    ASSERT_EQ(streams.size(), 2u);
    auto second = open();
    ASSERT_NE(second, nullptr);
    first->overflow();
    executor.runUntilIdle();
    EXPECT_EQ(transport->channel, second);
}

TEST_F(USBTransportInputRoad, AReplacedOrAbandonedDialsSessionIsClosed) {
    channels->outcome = Outcome::silent;
    transport->start();
    executor.runUntilIdle();
    ASSERT_EQ(streams.size(), 1u);
    executor.advance(USBTransport::dialDeadlineSeconds);  // abandoned
    EXPECT_EQ(streams[0]->calls(), Strings{"close"});
}

TEST_F(USBTransportInputRoad, FramesAndTheEndAfterTheTransportIsGoneOnlyCloseTheSession) {
    auto ch = awaitingHello();
    auto delegate = ch->delegate();
    transport.reset();
    ch->open();  // the transport's release closed it; the iPad's bytes were already read
    delegate->channelDidReceiveFrame(*ch, helloType, 0, helloBytes(iPadHello()));
    delegate->channelDidReceiveFrame(*ch, deviceInfoType, 0, deviceInfo("iPad13,4"));
    delegate->channelDidEnd(*ch, std::nullopt);
    executor.runUntilIdle();
    // The release closed the session (a closed session stays closed); the channel's end, which the
    // release caused, and the late one close it again; nothing reaches the main queue.
    EXPECT_EQ(streams[0]->calls(), (Strings{"close", "beginValidation", "close", "close"}));
    EXPECT_TRUE(ch->sent.empty());
}

TEST_F(USBTransportInputRoad, AFailedSendThroughTheIOQueueEndsTheConnection) {
    auto ch = awaitingHello();
    ch->failSends = true;
    ch->deliver(helloType, helloBytes(iPadHello()));
    executor.runUntilIdle();
    EXPECT_EQ(transport->channel, nullptr);
    EXPECT_EQ(logged({"state"}), (Strings{"state connected (iPad)", "state discovering"}));
    EXPECT_EQ(streams[0]->calls().back(), "close");
}

TEST_F(USBTransportInputRoad, ACallbackReleasingTheTransportDuringTheHelloLeavesTheSessionSound) {
    auto ch = awaitingHello();
    std::weak_ptr<USBTransport> weak = transport;
    transport->onDeviceConnected = [this](const ConnectedDevice&) { transport.reset(); };
    ch->deliver(helloType, helloBytes(iPadHello()));
    ch->deliver(eventsType, records({stroke(EventType::tipDown, 0.5f)}));
    executor.runUntilIdle();
    EXPECT_TRUE(weak.expired());
    // Confirmed by the Hello that was under way, then closed with the channel the release closed.
    EXPECT_EQ(streams[0]->calls(), (Strings{"beginValidation", "receive", "confirm", "close"}));
}

TEST_F(USBTransportInputRoad, WithoutASessionTheDialTakesTheRoadWithoutAPipeline) {
    transport->makeInputStream = [](USBInputStream::Overflow) { return nullptr; };
    auto ch = awaitingHello();
    EXPECT_EQ(ch->queue(), platform::DispatchQueue::main());
    EXPECT_EQ(ch->delegate(), transport);
}

}  // namespace
}  // namespace quillcast
