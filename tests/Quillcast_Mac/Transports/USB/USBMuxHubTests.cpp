/*
 * Exercises USBMuxHub against an in-memory daemon end, with a manual executor in place of real
 * time. The fixture gives the hub an opener, a queue and a notification center, records the attach
 * and detach notifications it posts, and lets a test answer Listen, broadcast packets or close the
 * connection. Time moves only when a test advances the executor, so the two-second retries and the
 * reply deadline can be checked to the millisecond. The later tests cover dialling a device port
 * through the hub and the choice of the daemon's socket path.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "Quillcast_Mac/Transports/USB/USBMuxHub.hpp"
#include "platform/Log/Logger.hpp"
#include "tests/Quillcast_Mac/Transports/USB/USBMuxTestSupport.hpp"

namespace quillcast {
namespace {

using platform::PropertyList;
using testing::attached;
using testing::Dictionary;
using testing::ManualDaemonEnd;

// What one notification carried; deviceID is nullopt when the broadcast had no DeviceID or one
// that is not an integer.
struct Posted {
    std::string name;
    std::optional<std::int64_t> deviceID;
};

// The hub's opener and the observers capture this fixture, so hubs are kept as locals of the test
// bodies, which end before the fixture is destroyed.
class USBMuxHubTest : public ::testing::Test {
  protected:
    USBMuxHubTest() {
        for (const char* name :
             {USBMuxHub::deviceAttachedNotification, USBMuxHub::deviceDetachedNotification})
            subscriptions.push_back(
                center->addObserver(name, nullptr, nullptr, [this](const platform::Notification& n) {
                    const PropertyList* id = n.info<PropertyList>("DeviceID");
                    posted.push_back(Posted{n.name, id ? id->integer() : std::nullopt});
                    // Runs after the notification is recorded, so a hook that stops the hub still
                    // leaves a complete record, including the detaches posted from inside that
                    // hook.
                    if (onPost) onPost(n);
                }));
    }

    std::shared_ptr<USBMuxHub> makeHub() {
        return USBMuxHub::make(USBMuxHub::Environment{
            [this]() -> std::shared_ptr<platform::UnixStreamConnection> {
                // Counts attempts, including those refused while daemonUp is false.
                // daemon.opened() sees only the attempts that reach the daemon, so tests of an
                // absent daemon use this counter.
                ++opens;
                // Read anew on each attempt, so a test can bring the daemon up between two retries
                // of the same hub.
                if (!daemonUp)
                    return platform::MemoryStreamConnection::refusing(platform::NWError::posix(ENOENT));
                return daemon.open();
            },
            executor.mainQueue(), center, USBMuxClientIdentity{"Quillcast", "1"}, "/test/usbmuxd"});
    }
    // Starts the hub and answers its Listen with `number`; the start's outcome.
    std::optional<USBMuxError> startListening(USBMuxHub& hub, std::optional<std::int64_t> number = 0) {
        // The outer optional tells whether the completion ran, the inner one whether it brought an
        // error. With a single optional, a success and a completion that never ran would look the
        // same.
        std::optional<std::optional<USBMuxError>> outcome;
        hub.start([&](const std::optional<USBMuxError>& error) { outcome = error; });
        answerListen(number);
        EXPECT_TRUE(outcome.has_value());
        // A completion that never ran also comes back as nullopt, the value for success; the
        // expectation above is what makes the test fail then.
        return outcome.value_or(std::nullopt);
    }
    // Returns void because ASSERT_EQ leaves the function with a plain return. A failed assertion
    // ends only this helper, and the calling test continues.
    void answerListen(std::optional<std::int64_t> number = 0) {
        auto requests = daemon.requests();
        ASSERT_EQ(requests.size(), 1u);
        // The Listen is the first request on its connection and has tag 1, also after a reconnect;
        // the reply must repeat the tag to be matched to it.
        EXPECT_EQ(requests[0].tag, 1u);
        EXPECT_EQ(requests[0].message.at("MessageType"), PropertyList("Listen"));
        daemon.reply(requests[0].tag, number);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& p : posted) out.push_back(p.name);
        return out;
    }

    // Declared before daemon, whose initializer takes it by reference.
    platform::ManualExecutor executor;
    ManualDaemonEnd daemon{executor};
    std::shared_ptr<platform::NotificationCenter> center = std::make_shared<platform::NotificationCenter>();
    std::vector<platform::Subscription> subscriptions;
    std::vector<Posted> posted;
    std::function<void(const platform::Notification&)> onPost;
    bool daemonUp = true;
    int opens = 0;
};

const std::string attachedName = USBMuxHub::deviceAttachedNotification;
const std::string detachedName = USBMuxHub::deviceDetachedNotification;

// The table is keyed by DeviceID and each value is the complete broadcast. After attaches for 4,
// one without an ID and 7, then a detach for 4, only 7 remains, while four notifications were
// posted.
TEST_F(USBMuxHubTest, KeepsTheDeviceTableFromBroadcastsAndPostsEachOne) {
    auto hub = makeHub();
    EXPECT_EQ(startListening(*hub), std::nullopt);
    EXPECT_TRUE(hub->isListening());

    Dictionary noID{{"MessageType", PropertyList("Attached")}, {"Properties", PropertyList(Dictionary{})}};
    daemon.broadcast(attached(4));
    daemon.broadcast(noID);  // still posted, but nothing to key the table with
    daemon.broadcast(attached(7));
    daemon.broadcast({{"MessageType", PropertyList("Paired")}, {"DeviceID", PropertyList(7)}});  // ignored
    daemon.broadcast({{"MessageType", PropertyList("Detached")}, {"DeviceID", PropertyList(4)}});

    EXPECT_EQ(names(), (std::vector<std::string>{attachedName, attachedName, attachedName, detachedName}));
    // The second attach had no DeviceID: it was posted but never entered the table.
    EXPECT_EQ(posted[1].deviceID, std::nullopt);
    ASSERT_EQ(hub->attachedDevices().size(), 1u);
    EXPECT_EQ(hub->attachedDevices().at(7), attached(7));  // the whole broadcast dictionary
}

TEST_F(USBMuxHubTest, NotificationsCarryTheBroadcastDictionary) {
    auto hub = makeHub();
    startListening(*hub);
    std::optional<platform::Notification> seen;
    onPost = [&](const platform::Notification& n) { seen = n; };
    daemon.broadcast(attached(3));
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->object, hub);
    Dictionary info;
    // The value form of any_cast throws if an entry holds another type, so this also checks that
    // userInfo carries PropertyList values.
    for (const auto& [key, value] : seen->userInfo) info[key] = std::any_cast<PropertyList>(value);
    EXPECT_EQ(info, attached(3));
}

// Number 1 is a refusal, which ends the connection attempt but not the hub's wish to listen. The
// completion gets the error once, and the retry is the hub's own.
TEST_F(USBMuxHubTest, AFailedListenIsReportedAndRetriedEveryTwoSeconds) {
    auto hub = makeHub();
    auto error = startListening(*hub, 1);
    EXPECT_EQ(error, USBMuxError::result(1));
    EXPECT_FALSE(hub->isListening());
    EXPECT_EQ(daemon.opened(), 1u);
    // The two advances stop just before and exactly at 2 s, so a retry that comes early or late
    // fails here.
    executor.advance(1.999);
    EXPECT_EQ(daemon.opened(), 1u);
    executor.advance(0.001);
    EXPECT_EQ(daemon.opened(), 2u);
    answerListen(0);
    EXPECT_TRUE(hub->isListening());
    daemon.broadcast(attached(1));
    EXPECT_EQ(hub->attachedDevices().size(), 1u);
}

// A daemon that accepts and never answers Listen: the hub drops the connection at the reply deadline
// and listens again 2 s later, so a daemon that recovers on the same socket is noticed.
TEST_F(USBMuxHubTest, AListenWithoutAReplyIsDroppedAndRetried) {
    auto hub = makeHub();
    std::optional<std::optional<USBMuxError>> outcome;
    hub->start([&](const std::optional<USBMuxError>& error) { outcome = error; });
    ASSERT_EQ(daemon.requests().size(), 1u);  // Listen, never answered
    // One millisecond short of the deadline the start must still be pending; the next step reaches
    // it and the completion gets ETIMEDOUT.
    executor.advance(USBMuxClient::replyDeadlineSeconds - 0.001);
    EXPECT_FALSE(outcome.has_value());
    executor.advance(0.001);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ((*outcome)->code(), ETIMEDOUT);
    EXPECT_FALSE(hub->isListening());
    // The retry delay counts from the drop, so the second connection opens one full retry interval
    // after the deadline, not after the start.
    executor.advance(USBMuxHub::listenRetrySeconds);
    ASSERT_EQ(daemon.opened(), 2u);
    answerListen(0);
    EXPECT_TRUE(hub->isListening());
    daemon.broadcast(attached(2));
    EXPECT_EQ(hub->attachedDevices().size(), 1u);
}

// No daemon at the address: one error line with the address and the reason, quiet retries, and one
// line when it answers again; a later outage is told again, once.
TEST_F(USBMuxHubTest, AnAbsentDaemonIsToldOnceAndItsReturnOnce) {
    platform::LogCapture capture;
    daemonUp = false;
    auto hub = makeHub();
    hub->start();
    executor.advance(USBMuxHub::listenRetrySeconds * 10);
    // The first attempt at start plus ten retries in ten intervals makes 11 attempts, yet only one
    // line is logged.
    EXPECT_EQ(opens, 11);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, platform::LogLevel::error);
    EXPECT_NE(capture.lines()[0].message.find("/test/usbmuxd: No such file or directory"), std::string::npos)
        << capture.lines()[0].message;

    daemonUp = true;
    executor.advance(USBMuxHub::listenRetrySeconds);
    answerListen(0);
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_NE(capture.lines()[1].message.find("usbmux_listen_recovered address=/test/usbmuxd"), std::string::npos)
        << capture.lines()[1].message;

    // A refusal is told once too, with the daemon's reason.
    capture.clear();
    // Closing a listening connection starts a new outage. Number 6 then refuses each of the three
    // retries, and all of this together may log one error line.
    daemon.close();
    for (int i = 0; i < 3; ++i) {
        executor.advance(USBMuxHub::listenRetrySeconds);
        answerListen(6);
    }
    std::size_t errors = 0;
    for (const auto& line : capture.lines()) errors += line.level == platform::LogLevel::error;
    EXPECT_EQ(errors, 1u);
    EXPECT_TRUE(capture.contains("/test/usbmuxd: invalid version")) << ::testing::PrintToString(capture.messages());
}

TEST_F(USBMuxHubTest, DeviceNotificationsBeforeTheListenIsAcceptedListNothing) {
    auto hub = makeHub();
    hub->start([](const std::optional<USBMuxError>&) {});
    executor.runUntilIdle();
    // Until the Listen is accepted, broadcasts neither fill the table nor reach observers.
    daemon.broadcast(attached(4));  // ahead of the answer
    EXPECT_TRUE(hub->attachedDevices().empty());
    answerListen(1);  // refused: the hub is not listening, and no device stays listed
    // Sent after the refusal, to show that the hub no longer acts on what arrives from that daemon
    // end.
    daemon.broadcast(attached(5));
    executor.runUntilIdle();
    EXPECT_FALSE(hub->isListening());
    EXPECT_TRUE(hub->attachedDevices().empty());
    EXPECT_TRUE(posted.empty());
}

TEST_F(USBMuxHubTest, ADaemonStartedAfterTheHubDeliversAttachesOnceUp) {
    daemonUp = false;
    auto hub = makeHub();
    // A single optional is enough here because an error is expected; a start without an error
    // would fail the check below.
    std::optional<USBMuxError> outcome;
    hub->start([&](const std::optional<USBMuxError>& error) { outcome = error; });
    executor.runUntilIdle();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->code(), ENOENT);
    executor.advance(2);
    executor.advance(2);
    // Attempts at 0, 2 and 4 s. They go on after the start has already completed with ENOENT.
    EXPECT_EQ(opens, 3);  // the first try and one every 2 s
    daemonUp = true;
    executor.advance(2);
    answerListen(0);
    daemon.broadcast(attached(9));
    EXPECT_EQ(names(), std::vector<std::string>{attachedName});
    EXPECT_TRUE(hub->attachedDevices().count(9));
}

// When the connection is lost the hub can no longer hear detaches, so it posts one itself for each
// listed device and empties the table. Observers therefore see each attach matched by a detach
// before the daemon's devices are announced again.
TEST_F(USBMuxHubTest, ALossDetachesEveryKnownDeviceAndListensAgain) {
    auto hub = makeHub();
    startListening(*hub);
    daemon.broadcast(attached(1));
    daemon.broadcast(attached(2));
    // Drops the two attaches so that the checks below see only what the loss posts.
    posted.clear();
    daemon.close();  // the daemon went away
    EXPECT_FALSE(hub->isListening());
    EXPECT_TRUE(hub->attachedDevices().empty());
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(names(), (std::vector<std::string>{detachedName, detachedName}));
    EXPECT_EQ(posted[0].deviceID, 1);
    EXPECT_EQ(posted[1].deviceID, 2);

    executor.advance(2);
    answerListen(0);
    EXPECT_TRUE(hub->isListening());
}

TEST_F(USBMuxHubTest, ABadPacketOnTheHubIsALoss) {
    auto hub = makeHub();
    startListening(*hub);
    daemon.broadcast(attached(1));
    // A packet with version 0 is treated like a closed connection: device 2 inside it is not
    // announced, device 1 is detached, and the hub reconnects after 2 s.
    daemon.write(peer::FakeUSBMuxDaemon::packet(0, attached(2), /*version=*/0));
    EXPECT_FALSE(hub->isListening());
    EXPECT_EQ(names(), (std::vector<std::string>{attachedName, detachedName}));
    executor.advance(2);
    EXPECT_EQ(daemon.opened(), 2u);
}

TEST_F(USBMuxHubTest, StartWhileListeningSucceedsAtOnceAndStopEndsTheRetries) {
    auto hub = makeHub();
    startListening(*hub);
    std::optional<std::optional<USBMuxError>> again;
    // A second start on a listening hub completes with success and reuses the connection, so
    // opened() stays at 1.
    hub->start([&](const std::optional<USBMuxError>& error) { again = error; });
    executor.runUntilIdle();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, std::nullopt);
    EXPECT_EQ(daemon.opened(), 1u);

    daemon.broadcast(attached(5));
    hub->stop();
    EXPECT_EQ(names(), (std::vector<std::string>{attachedName, detachedName}));
    // Long enough for five retries; none may happen, as stop() ends them along with the
    // connection.
    executor.advance(10);
    EXPECT_EQ(daemon.opened(), 1u);
}

// The hub must cope with being stopped and released from inside its own notification, even while a
// stop() further up the call stack is still posting.
TEST_F(USBMuxHubTest, AnObserverMayStopOrReleaseTheHub) {
    auto hub = makeHub();
    startListening(*hub);
    daemon.broadcast(attached(1));
    onPost = [&](const platform::Notification&) {  // also runs for the detaches that stop() posts
        // stop() posts detaches before it returns, so this hook re-enters itself. The inner call
        // can release the hub first, and calls after that find the pointer null and return.
        if (!hub) return;
        hub->stop();
        hub.reset();
    };
    daemon.broadcast(attached(2));
    daemon.broadcast(attached(3));
    EXPECT_EQ(hub, nullptr);
    executor.advance(10);
    EXPECT_EQ(daemon.opened(), 1u);
}

TEST_F(USBMuxHubTest, ConnectSendsTheSwappedPortAndHandsOverTheTunnel) {
    // The port goes out with its two bytes exchanged: 2347 is 0x092B, and 0x2B09 is 11017.
    EXPECT_EQ(USBMuxHub::swappedPort(2347), 11017u);
    // The hub is never started: a dial opens its own connection and does not depend on the Listen.
    auto hub = makeHub();
    // Starts as an error, so the later nullopt can only have come from the completion.
    std::optional<USBMuxError> error = USBMuxError::endOfStream();
    std::shared_ptr<platform::UnixStreamConnection> tunnel;
    auto dial = hub->connect(
        42, 2347, executor.mainQueue(),
        [&](const std::optional<USBMuxError>& e, std::shared_ptr<platform::UnixStreamConnection> t) {
            error = e;
            tunnel = std::move(t);
        });
    auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].tag, 1u);
    EXPECT_EQ(requests[0].message, (Dictionary{{"MessageType", PropertyList("Connect")},
                                               {"DeviceID", PropertyList(42)},
                                               {"PortNumber", PropertyList(11017)},
                                               {"ProgName", PropertyList("Quillcast")},
                                               {"ClientVersionString", PropertyList("1")}}));
    // The Result must carry tag 1, the tag of the Connect request.
    Bytes stream = peer::FakeUSBMuxDaemon::packet(
        1, {{"MessageType", PropertyList("Result")}, {"Number", PropertyList(0)}});
    // After a successful Connect the same connection becomes the raw tunnel. Bytes arriving right
    // behind the reply belong to the tunnel's reader and must not be lost or parsed as a usbmux
    // packet.
    stream.insert(stream.end(), {0, 0, 0, 1});  // the iPad's first frame starts in the same write
    daemon.write(stream);
    EXPECT_EQ(error, std::nullopt);
    ASSERT_NE(tunnel, nullptr);
    Bytes first;
    tunnel->receive(1, 16,
                    [&](Bytes content, bool, const std::optional<platform::NWError>&) { first = content; });
    executor.runUntilIdle();
    EXPECT_EQ(first, (Bytes{0, 0, 0, 1}));
}

TEST_F(USBMuxHubTest, AFailedConnectCompletesWithTheResultAndClosesItsConnection) {
    // A Result without a Number is a failure too, reported with code 0 and no description.
    struct Case {
        std::optional<std::int64_t> number;
        std::int64_t code;
        std::optional<std::string> description;
    } cases[] = {{3, 3, "connection refused"}, {2, 2, "unknown device"}, {std::nullopt, 0, std::nullopt}};
    auto hub = makeHub();
    for (const auto& c : cases) {
        std::optional<USBMuxError> error;
        bool called = false;
        auto dial = hub->connect(
            1, 2347, executor.mainQueue(),
            [&](const std::optional<USBMuxError>& e, std::shared_ptr<platform::UnixStreamConnection> t) {
                called = true;
                error = e;
                EXPECT_EQ(t, nullptr);
            });
        daemon.requests();
        daemon.reply(1, c.number);
        ASSERT_TRUE(called);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->description(), c.description);
        EXPECT_EQ(daemon.current().state().kind(), platform::NWConnectionState::Kind::ready);
        // The daemon's own end is still ready at this point, so the close is observed by reading:
        // complete being true means the other side ended the stream.
        std::optional<bool> ended;
        daemon.current().receive(
            1, 1, [&](Bytes, bool complete, const std::optional<platform::NWError>&) { ended = complete; });
        executor.runUntilIdle();
        EXPECT_EQ(ended, true);  // the client closed its side
    }
}

// Cancelling before an answer arrives still runs the completion, with ECANCELED, so a caller
// waiting on a dial is always told of its end.
TEST_F(USBMuxHubTest, ACancelledDialCompletesWithECANCELED) {
    auto hub = makeHub();
    std::optional<USBMuxError> error;
    auto dial = hub->connect(1, 2347, executor.mainQueue(),
                             [&](const std::optional<USBMuxError>& e,
                                 std::shared_ptr<platform::UnixStreamConnection>) { error = e; });
    dial->cancel();
    executor.runUntilIdle();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), ECANCELED);
}

// An unset or empty variable gives the default path, a plain path is used unchanged, and a leading
// UNIX: is removed.
TEST(USBMuxSocketPath, HonoursTheEnvironment) {
    const char* saved = std::getenv("USBMUXD_SOCKET_ADDRESS");
    // Copied into a string because the pointer from getenv may no longer be valid after setenv or
    // unsetenv. The environment belongs to the whole process, so the old value, or its absence, is
    // put back at the end.
    std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
    struct Case {
        const char* value;  // null: unset
        const char* path;
    } cases[] = {
        {nullptr, "/var/run/usbmuxd"},
        {"", "/var/run/usbmuxd"},
        {"/tmp/x/usbmuxd", "/tmp/x/usbmuxd"},
        {"UNIX:/tmp/y", "/tmp/y"},
    };
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("USBMUXD_SOCKET_ADDRESS", c.value, 1);
        else
            ::unsetenv("USBMUXD_SOCKET_ADDRESS");
        EXPECT_EQ(usbmuxdSocketPath(), c.path) << (c.value ? c.value : "(unset)");
    }
    if (restore)
        ::setenv("USBMUXD_SOCKET_ADDRESS", restore->c_str(), 1);
    else
        ::unsetenv("USBMUXD_SOCKET_ADDRESS");
}

}  // namespace
}  // namespace quillcast
