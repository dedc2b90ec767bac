// The hub, dials and the channel over real sockets, against the fake daemon on a temporary socket.
#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "Quillcast_Mac/Transports/USB/USBMuxChannel.hpp"
#include "Quillcast_Mac/Transports/USB/USBMuxHub.hpp"
#include "platform/Dispatch/DispatchQueue.hpp"
#include "tests/peer/FakeUSBMuxDaemon.hpp"
#include "tests/support/LiveWaits.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace quillcast {
namespace {

using platform::PropertyList;
using Dictionary = platform::PropertyList::Dictionary;
// An upper limit and not a delay: waits return as soon as the event happens, so only a failing
// test uses all of it.
constexpr auto patience = quillcast::testing::liveWaitLimit;

// Called before get(), which would block without limit. A missing event then fails an assertion
// instead of hanging the test run.
template <class T>
bool ready(std::future<T>& future) {
    return future.wait_for(patience) == std::future_status::ready;
}

// A hub on a live queue; notifications of attached device IDs arrive in `attaches`.
struct LiveHub {
    explicit LiveHub(std::function<std::shared_ptr<platform::UnixStreamConnection>()> open,
                     double replyDeadlineSeconds = USBMuxClient::replyDeadlineSeconds) {
        // No socket path is given here; the hub reaches the daemon only through the supplied open
        // function.
        USBMuxHub::Environment environment{std::move(open), queue, center, USBMuxClientIdentity{"Quillcast", "1"}};
        environment.replyDeadlineSeconds = replyDeadlineSeconds;
        hub = USBMuxHub::make(std::move(environment));
        subscription = center->addObserver(USBMuxHub::deviceAttachedNotification, nullptr, nullptr,
                                           [this](const platform::Notification& n) {
                                               const PropertyList* id = n.info<PropertyList>("DeviceID");
                                               // The test thread adds promises in nextAttach()
                                               // while notifications remove them, so both sides
                                               // take this mutex.
                                               std::lock_guard lock(mutex);
                                               // Attaches are matched to waiting promises in
                                               // first-in, first-out order. One that arrives while
                                               // no promise waits is dropped, so nextAttach() must
                                               // be called before the event it is meant to catch.
                                               if (id && id->integer() && !attached.empty()) {
                                                   attached.front().set_value(*id->integer());
                                                   attached.erase(attached.begin());
                                               }
                                           });
    }
    ~LiveHub() {
        // Runs stop() on the hub's queue, where start() also runs, and waits for it, so the hub
        // has stopped before the members it uses are destroyed.
        queue->sync([this] { hub->stop(); });
    }
    std::future<std::int64_t> nextAttach() {
        std::lock_guard lock(mutex);
        attached.emplace_back();
        // The future refers to state shared with the promise, so it stays valid when the vector
        // grows and moves its promises.
        return attached.back().get_future();
    }
    std::future<std::optional<USBMuxError>> start() {
        // Shared because the promise must outlive this call and a std::function needs a copyable
        // capture, which a promise itself is not. A second set_value would throw, so the hub must
        // complete a start only once, even when it goes on retrying.
        auto promise = std::make_shared<std::promise<std::optional<USBMuxError>>>();
        queue->async([this, promise] {
            hub->start([promise](const std::optional<USBMuxError>& error) { promise->set_value(error); });
        });
        return promise->get_future();
    }

    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::make("test.usbmux-hub");
    std::shared_ptr<platform::NotificationCenter> center = std::make_shared<platform::NotificationCenter>();
    std::shared_ptr<USBMuxHub> hub;
    platform::Subscription subscription;
    std::mutex mutex;
    std::vector<std::promise<std::int64_t>> attached;
};

TEST(LiveUSBMuxHub, ListensAndSeesTheDaemonsDevices) {
    peer::FakeUSBMuxDaemon daemon;
    daemon.attach(3, {{"SerialNumber", PropertyList("A")}});  // known before the hub listens
    LiveHub live(daemon.opener());
    // Requested before the start, because the daemon announces device 3 as soon as the hub
    // listens.
    auto first = live.nextAttach();
    auto started = live.start();
    ASSERT_TRUE(ready(started));
    EXPECT_EQ(started.get(), std::nullopt);
    ASSERT_TRUE(ready(first));
    EXPECT_EQ(first.get(), 3);

    auto second = live.nextAttach();
    daemon.attach(8, {{"SerialNumber", PropertyList("B")}});
    ASSERT_TRUE(ready(second));
    EXPECT_EQ(second.get(), 8);
    // The device table changes on the hub's queue, so it is read there and returned as a copy.
    auto devices = live.queue->syncResult([&] { return live.hub->attachedDevices(); });
    EXPECT_EQ(devices.size(), 2u);
    ASSERT_FALSE(daemon.requests().empty());
    EXPECT_EQ(daemon.requests()[0].messageType(), "Listen");
    EXPECT_EQ(daemon.requests()[0].tag, 1u);
}

// The folder exists but nothing is bound at the path yet, so the first connection fails with
// ENOENT. The daemon is created only after that failure has been reported, which leaves the hub's
// retry as the only way to find it.
TEST(LiveUSBMuxHub, ADaemonStartedAfterTheHubDeliversAttachesOnceUp) {
    testing::TemporaryDirectory folder("quillcast-usbmuxd-late");
    std::string path = folder.path() + "/usbmuxd";
    LiveHub live([path] { return platform::UnixStreamConnection::live(path); });
    auto started = live.start();
    ASSERT_TRUE(ready(started));
    auto error = started.get();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), ENOENT);

    peer::FakeUSBMuxDaemon daemon(path);
    auto attach = live.nextAttach();
    // Waits for the new listener first, so device 11 reaches the hub as a broadcast to a running
    // connection.
    ASSERT_TRUE(daemon.waitUntil([&] { return daemon.listenerCount() == 1; }));  // the 2 s retry found it
    daemon.attach(11, {});
    ASSERT_TRUE(ready(attach));
    EXPECT_EQ(attach.get(), 11);
}

// A daemon on a private socket that accepts Listen and says nothing: the hub gives up on it at the
// reply deadline (short here) and listens again, and this time the daemon answers.
TEST(LiveUSBMuxHub, ADaemonThatNeverAnswersListenIsDroppedAndListenedToAgain) {
    peer::FakeUSBMuxDaemon daemon;
    // Atomic because the reply script counts while the test body reads.
    std::atomic<int> listens{0};
    daemon.setReplyScript("Listen", [&](const peer::FakeUSBMuxDaemon::Request& request) {
        // The empty reply sends nothing for the first Listen; from the second on, a Result with
        // number 0 accepts it.
        if (listens++ == 0) return peer::FakeUSBMuxDaemon::ScriptedReply{};  // taken, never answered
        return peer::FakeUSBMuxDaemon::ScriptedReply{peer::FakeUSBMuxDaemon::packet(
            request.tag, {{"MessageType", PropertyList("Result")}, {"Number", PropertyList(0)}})};
    });
    LiveHub live(daemon.opener(), 0.2);
    auto started = live.start();
    ASSERT_TRUE(ready(started));
    auto error = started.get();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), ETIMEDOUT);
    // Covers the 2 s retry delay as well. isListening() is read on the hub's queue, like the rest
    // of its state.
    ASSERT_TRUE(daemon.waitUntil([&] { return live.queue->syncResult([&] { return live.hub->isListening(); }); }));
    // One unanswered Listen and one accepted: once the hub is listening it sends no more.
    EXPECT_EQ(listens.load(), 2);
}

// The hub is never started, so the Connect is the only request the daemon receives and back() must
// be it. The number 3 set as its result comes back as the error code.
TEST(LiveUSBMuxHub, ARefusedConnectCompletesWithTheResult) {
    peer::FakeUSBMuxDaemon daemon;
    daemon.setResult("Connect", 3);
    LiveHub live(daemon.opener());
    std::promise<std::optional<USBMuxError>> outcome;
    auto dial =
        live.hub->connect(1, 2347, live.queue,
                          [&](const std::optional<USBMuxError>& error,
                              std::shared_ptr<platform::UnixStreamConnection>) { outcome.set_value(error); });
    // Taking the future after the dial is fine even if the outcome is already set, as the promise
    // keeps the value.
    auto future = outcome.get_future();
    ASSERT_TRUE(ready(future));
    auto error = future.get();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), 3);
    EXPECT_EQ(error->description(), "connection refused");
    EXPECT_EQ(daemon.requests().back().message.at("PortNumber"), PropertyList(11017));
}

// Covers the two ways a stream can break: a whole packet with a bad version, which the hub must
// reject itself, and one that stops partway, which shows only when the connection ends. Both must
// lead to a new Listen.
TEST(LiveUSBMuxHub, ABadOrCutPacketIsALossAndTheHubListensAgain) {
    peer::FakeUSBMuxDaemon daemon;
    LiveHub live(daemon.opener());
    auto first = live.nextAttach();
    auto started = live.start();
    ASSERT_TRUE(ready(started));
    daemon.attach(1, {});
    ASSERT_TRUE(ready(first));

    // The cut packet announces 0x40 = 64 bytes but delivers 6, not even a full header. The hub
    // would keep waiting for the rest, so the test has to drop the connection.
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"version 0", peer::FakeUSBMuxDaemon::packet(0, {{"MessageType", PropertyList("Attached")}}, 0)},
        {"cut inside a packet", Bytes{0x40, 0, 0, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        // Taken before the break, so that one more request means one new Listen.
        std::size_t listens = daemon.requests().size();
        daemon.sendToListeners(c.bytes);
        if (c.bytes.size() < 16) daemon.dropListeners();  // the daemon stops mid-packet
        ASSERT_TRUE(daemon.waitUntil([&] {
            // The listener count alone could still be the old connection, and the request count
            // alone does not show a registered listener. Together they ensure that the next case
            // writes to the new connection.
            return daemon.requests().size() == listens + 1 && daemon.listenerCount() == 1;
        })) << c.name;  // listened again after the retry delay
        EXPECT_EQ(daemon.requests().back().messageType(), "Listen") << c.name;
    }
}

// Uses USBMuxClient directly, without a hub, to check the fake daemon itself: each listed entry
// holds only DeviceID and Properties.
TEST(LiveFakeUSBMuxDaemon, AnswersTheDeviceListQuery) {
    peer::FakeUSBMuxDaemon daemon;
    daemon.attach(6, {{"SerialNumber", PropertyList("S6")}});
    auto queue = platform::DispatchQueue::make("test.usbmux-list");
    auto client = USBMuxClient::make(daemon.opener()(), queue, USBMuxClientIdentity{});
    std::promise<Dictionary> reply;
    // The client is started, used and later cancelled on the queue it was made with.
    queue->async([&] {
        client->start();
        client->send("ListDevices", {},
                     [&](const std::optional<USBMuxError>&, const Dictionary& d) { reply.set_value(d); });
    });
    auto future = reply.get_future();
    ASSERT_TRUE(ready(future));
    Dictionary entry{{"DeviceID", PropertyList(6)},
                     {"Properties", PropertyList(Dictionary{{"SerialNumber", PropertyList("S6")}})}};
    EXPECT_EQ(future.get(),
              (Dictionary{{"DeviceList", PropertyList(PropertyList::Array{PropertyList(entry)})}}));
    // Waits for the cancel to finish before the locals captured by reference go out of scope.
    queue->sync([&] { client->cancel(); });
}

// Turns channel callbacks into futures the test can wait for. Each promise can be set once, so a
// test using it may receive one frame of type 2 and one end.
class PromisingDelegate : public USBChannelDelegate {
  public:
    void channelDidReceiveFrame(USBChannel&, std::uint32_t type, std::uint32_t,
                                std::optional<ByteView> payload) override {
        // Frames of other types are ignored. The payload arrives as a view, so it is copied into
        // bytes the test can keep; a missing payload becomes empty.
        if (type == 2) frame.set_value(copyPayload(payload).value_or(Bytes{}));
    }
    void channelDidEnd(USBChannel&, const std::optional<USBMuxError>& error) override {
        ended.set_value(error);
    }
    std::promise<Bytes> frame;
    std::promise<std::optional<USBMuxError>> ended;
};

// Runs one channel through its life over a real socket: connect, a frame in, a frame out, then the
// loss of the peer. The daemon's connect handler hands the test the far end of the tunnel, where
// it plays the device.
TEST(LiveUSBChannel, CarriesFramesThroughTheTunnelAndSurvivesAGonePeer) {
    peer::FakeUSBMuxDaemon daemon;
    std::promise<std::shared_ptr<peer::FakeUSBMuxTunnel>> tunnelPromise;
    daemon.setConnectHandler([&](std::int64_t, std::int64_t, std::shared_ptr<peer::FakeUSBMuxTunnel> tunnel) {
        tunnelPromise.set_value(std::move(tunnel));
    });
    LiveHub live(daemon.opener());
    auto delegate = std::make_shared<PromisingDelegate>();
    auto io = platform::DispatchQueue::make("test.usb-input");
    auto channel = USBMuxChannel::make(io, delegate);
    std::promise<std::optional<USBMuxError>> connected;
    channel->connect(
        *live.hub, 5, 2347, [&](const std::optional<USBMuxError>& e) { connected.set_value(e); }, io);
    auto connectedFuture = connected.get_future();
    ASSERT_TRUE(ready(connectedFuture));
    EXPECT_EQ(connectedFuture.get(), std::nullopt);
    auto tunnelFuture = tunnelPromise.get_future();
    ASSERT_TRUE(ready(tunnelFuture));
    auto tunnel = tunnelFuture.get();

    // A frame header of four big-endian 32-bit words. The second is the type, 2, which the
    // delegate waits for, and the last is the payload length, 24, matching the bytes appended
    // below.
    Bytes events = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 24};
    events.insert(events.end(), 24, 0x42);
    ASSERT_TRUE(tunnel->writeAll(events));
    auto frameFuture = delegate->frame.get_future();
    ASSERT_TRUE(ready(frameFuture));
    EXPECT_EQ(frameFuture.get(), Bytes(24, 0x42));

    std::promise<std::optional<platform::NWError>> sent;
    channel->send(1, 0, Bytes(16, 1), [&](const std::optional<platform::NWError>& e) { sent.set_value(e); });
    auto sentFuture = sent.get_future();
    ASSERT_TRUE(ready(sentFuture));
    EXPECT_EQ(sentFuture.get(), std::nullopt);
    // Reads the 16 header bytes and the 16 payload bytes of the frame sent above; the last header
    // word must therefore be 16.
    auto hello = tunnel->readExact(32);
    ASSERT_TRUE(hello.has_value());
    EXPECT_EQ(Bytes(hello->begin(), hello->begin() + 16),
              (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 16}));

    tunnel->close();  // the iPad went away; writing towards it must not raise SIGPIPE
    std::promise<std::optional<platform::NWError>> late;
    // Sends 65,536 bytes to the closed peer. The completion must still run, this time with an
    // error.
    channel->send(1, 0, Bytes(1 << 16, 1),
                  [&](const std::optional<platform::NWError>& e) { late.set_value(e); });
    auto lateFuture = late.get_future();
    ASSERT_TRUE(ready(lateFuture));
    EXPECT_TRUE(lateFuture.get().has_value());
    // The state is checked only after the delegate has been told of the end, as the close is
    // noticed on another thread.
    auto endedFuture = delegate->ended.get_future();
    ASSERT_TRUE(ready(endedFuture));
    EXPECT_EQ(channel->state(), USBChannel::State::closed);
}

}  // namespace
}  // namespace quillcast
