/*
 * Exercises USBMuxClient, which sends property-list requests to the usbmux daemon and matches
 * replies to them by tag. The tests play the daemon by hand: they take the requests that arrived,
 * write replies or raw bytes back, and look at the slot each completion fills. A broken stream, a
 * bad packet or a missed deadline fails the whole client with one shared error, while a cancel
 * completes the requests without reporting a failure. The last tests cover the client's lifetime
 * and the handover of its connection as a tunnel.
 */
#include <errno.h>
#include <gtest/gtest.h>

#include "Quillcast_Mac/Transports/USB/USBMuxClient.hpp"
#include "tests/Quillcast_Mac/Transports/USB/USBMuxTestSupport.hpp"
#include "tests/support/Hex.hpp"

namespace quillcast {
namespace {

using platform::PropertyList;
using testing::attached;
using testing::Dictionary;
using testing::ManualDaemonEnd;

const USBMuxClientIdentity quillcastIdentity{"Quillcast", "412"};

// What a completion received. An error here means that no reply came; a refusal by the daemon is
// found in the reply itself.
struct Outcome {
    std::optional<USBMuxError> error;
    Dictionary reply;
};

class USBMuxClientTest : public ::testing::Test {
  protected:
    // Each call opens a new connection, so the tests that loop over cases give every case its own
    // client, with tags that start again at 1.
    std::shared_ptr<USBMuxClient> makeClient(USBMuxClientIdentity identity = quillcastIdentity) {
        auto client = USBMuxClient::make(daemon.open(), executor.mainQueue(), std::move(identity));
        client->start();
        return client;
    }
    // Sends a request whose outcome lands in the returned slot.
    std::shared_ptr<std::optional<Outcome>> request(USBMuxClient& client, const std::string& type,
                                                    Dictionary keys = {}) {
        // Shared with the completion, so the slot stays valid however late that runs. An empty
        // slot means the request is still open.
        auto slot = std::make_shared<std::optional<Outcome>>();
        client.send(type, std::move(keys),
                    [slot](const std::optional<USBMuxError>& error, const Dictionary& reply) {
                        // Every request made through this helper also checks that it completes at
                        // most once.
                        EXPECT_FALSE(slot->has_value()) << "a completion ran twice";
                        *slot = Outcome{error, reply};
                    });
        return slot;
    }

    platform::ManualExecutor executor;
    ManualDaemonEnd daemon{executor};
};

TEST_F(USBMuxClientTest, WritesNumberedPacketsWithTheCommonKeysWinningAClash) {
    auto client = makeClient();
    request(*client, "Listen");
    // The caller's ProgName has to lose to the client's own, while DeviceID, which clashes with
    // nothing, passes through.
    request(*client, "Connect", {{"DeviceID", PropertyList(5)}, {"ProgName", PropertyList("Other")}});
    Dictionary listen{{"MessageType", PropertyList("Listen")},
                      {"ProgName", PropertyList("Quillcast")},
                      {"ClientVersionString", PropertyList("412")}};
    Bytes payload = PropertyList(listen).encodeXML();
    // Four little-endian words: the length, filled in below, version 1, message type 8 and tag 1.
    Bytes expected = testing::hex("00000000 01000000 08000000 01000000");
    // The length word counts the 16 header bytes as well as the payload.
    std::uint32_t length = static_cast<std::uint32_t>(payload.size() + 16);
    for (int i = 0; i < 4; ++i) expected[i] = static_cast<std::uint8_t>(length >> (8 * i));
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(*USBMuxPacket::encode(1, listen), expected);  // the exact bytes on the wire

    auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].tag, 1u);
    EXPECT_EQ(requests[0].message, listen);
    EXPECT_EQ(requests[1].tag, 2u);
    EXPECT_EQ(requests[1].message, (Dictionary{{"MessageType", PropertyList("Connect")},
                                               {"DeviceID", PropertyList(5)},
                                               {"ProgName", PropertyList("Quillcast")},
                                               {"ClientVersionString", PropertyList("412")}}));
}

// The name and the version travel together: without a name the version is left out too, even
// though one is set here.
TEST_F(USBMuxClientTest, ABundleWithoutANameSendsOnlyTheMessageTypeAndItsOwnKeys) {
    auto client = makeClient(USBMuxClientIdentity{std::nullopt, "412"});
    request(*client, "Connect", {{"DeviceID", PropertyList(5)}});
    auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].message,
              (Dictionary{{"MessageType", PropertyList("Connect")}, {"DeviceID", PropertyList(5)}}));
}

// Replies may come in any order. Tag 2 is answered before tag 1 and completes its own request, and
// the unasked tag 9 neither completes a request nor fails the client.
TEST_F(USBMuxClientTest, RepliesFindTheirRequestByTagAndAnUnknownTagIsDropped) {
    auto client = makeClient();
    auto first = request(*client, "Listen");
    auto second = request(*client, "Connect");
    daemon.requests();
    daemon.reply(9, 0);  // nobody asked
    daemon.reply(2, 3);
    EXPECT_FALSE(first->has_value());
    ASSERT_TRUE(second->has_value());
    // Result 3 is a refusal, yet the exchange itself worked, so the completion gets no error. A
    // caller has to pass the reply to resultError to learn the outcome.
    EXPECT_EQ((*second)->error, std::nullopt);
    EXPECT_EQ(USBMuxClient::resultError((*second)->reply), USBMuxError::result(3));
    daemon.reply(1, 0);
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(USBMuxClient::resultError((*first)->reply), std::nullopt);
    EXPECT_EQ(client->failure(), std::nullopt);
}

// Number 0 alone is success. A reply without a number becomes an error with no code, so it can't
// be taken for success.
TEST_F(USBMuxClientTest, ResultsBecomeTypedErrors) {
    struct Case {
        std::optional<std::int64_t> number;
        std::optional<USBMuxError> error;
    } cases[] = {
        {0, std::nullopt},
        {1, USBMuxError::result(1)},
        {3, USBMuxError::result(3)},
        {std::nullopt, USBMuxError::result(std::nullopt)},
    };
    for (const auto& c : cases) {
        Dictionary reply{{"MessageType", PropertyList("Result")}};
        if (c.number) reply["Number"] = PropertyList(*c.number);
        EXPECT_EQ(USBMuxClient::resultError(reply), c.error);
    }
    EXPECT_EQ(USBMuxError::result(3).description(), "connection refused");
    EXPECT_EQ(USBMuxError::result(3).code(), 3);
}

// After a bad packet the stream can't be trusted to line up again, so one error ends the client
// for every request, present and future. The lengths probe both limits: 15 is one less than the
// header, and 1,048,577 (0x100001, low byte first) is one more than 1 MiB. The empty payload has a
// valid length of 16 but holds no property list, and the array is a valid list whose root is no
// dictionary.
TEST_F(USBMuxClientTest, ABadPacketFailsEveryPendingAndLaterRequestWithOneError) {
    Bytes plist = PropertyList(Dictionary{}).encodeXML();
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"length 15", testing::hex("0f000000 01000000 08000000 01000000")},
        {"length 1,048,577", testing::hex("01001000 01000000 08000000 01000000")},
        {"version 0", peer::FakeUSBMuxDaemon::packetWithPayload(1, plist, 0, 8)},
        {"message type 7", peer::FakeUSBMuxDaemon::packetWithPayload(1, plist, 1, 7)},
        {"empty payload", testing::hex("10000000 01000000 08000000 01000000")},
        {"an array",
         peer::FakeUSBMuxDaemon::packetWithPayload(1, PropertyList(PropertyList::Array{}).encodeXML())},
    };
    for (const auto& c : cases) {
        auto client = makeClient();
        std::vector<USBMuxError> reported;
        client->setFailureHandler([&](const USBMuxError& error) { reported.push_back(error); });
        auto first = request(*client, "Listen");
        auto second = request(*client, "Connect");
        daemon.requests();
        daemon.write(c.bytes);
        ASSERT_TRUE(first->has_value() && second->has_value()) << c.name;
        ASSERT_TRUE((*first)->error.has_value()) << c.name;
        EXPECT_EQ((*first)->error->kind(), USBMuxError::Kind::protocol) << c.name;
        EXPECT_EQ((*second)->error, (*first)->error) << c.name;
        // The handler hears of the failure once, not once for each request that it ended.
        EXPECT_EQ(reported, std::vector<USBMuxError>{*(*first)->error}) << c.name;

        // A request on a failed client gets the stored error, but from the queue and not inside
        // send. A caller can thus finish its own bookkeeping before its completion runs.
        auto later = request(*client, "Listen");
        EXPECT_FALSE(later->has_value()) << "completed inside send: " << c.name;
        executor.runUntilIdle();
        ASSERT_TRUE(later->has_value()) << c.name;
        EXPECT_EQ((*later)->error, (*first)->error) << c.name;
        EXPECT_EQ(client->pendingCount(), 0u);
    }
}

// Where the stream breaks off makes no difference here: 2 of 4 length bytes, or 9 bytes of a
// packet announced as 64, give the same end-of-stream error as a close before any reply.
TEST_F(USBMuxClientTest, TheDaemonGoingAwayFailsThePendingRequests) {
    struct Case {
        const char* name;
        Bytes before;  // what the daemon writes before it closes
    } cases[] = {
        {"closed before any reply", {}},
        {"closed inside a length word", testing::hex("4000")},
        {"closed inside a packet", testing::hex("40000000 01000000 08")},
    };
    for (const auto& c : cases) {
        auto client = makeClient();
        auto pending = request(*client, "Listen");
        daemon.requests();
        if (!c.before.empty()) daemon.write(c.before);
        daemon.close();
        ASSERT_TRUE(pending->has_value()) << c.name;
        EXPECT_EQ((*pending)->error, USBMuxError::endOfStream()) << c.name;
    }
}

// The connection fails before any byte is exchanged. The request must still complete, with the
// socket's errno kept in a system error.
TEST_F(USBMuxClientTest, ASocketThatRefusesFailsTheRequestWithItsErrno) {
    auto client =
        USBMuxClient::make(platform::MemoryStreamConnection::refusing(platform::NWError::posix(ECONNREFUSED)),
                           executor.mainQueue(), quillcastIdentity);
    client->start();
    auto pending = request(*client, "Listen");
    executor.runUntilIdle();
    ASSERT_TRUE(pending->has_value());
    ASSERT_TRUE((*pending)->error.has_value());
    EXPECT_EQ((*pending)->error->kind(), USBMuxError::Kind::system);
    EXPECT_EQ((*pending)->error->code(), ECONNREFUSED);
}

// A daemon that takes a request and never answers: at the reply deadline the connection is dropped,
// every pending request fails with ETIMEDOUT and the failure is reported like any other.
TEST_F(USBMuxClientTest, ARequestWithoutAReplyTimesOutAndDropsTheConnection) {
    auto client = makeClient();
    std::optional<USBMuxError> reported;
    client->setFailureHandler([&](const USBMuxError& error) { reported = error; });
    auto first = request(*client, "Listen");
    // The second request starts one second later, so it has a second left when the first one's
    // deadline passes. It fails all the same, because the connection they share is dropped.
    executor.advance(1);
    auto second = request(*client, "Connect");
    ASSERT_EQ(daemon.requests().size(), 2u);
    // Brings the clock to one millisecond before the first deadline, where nothing may have failed
    // yet; the next step reaches it exactly.
    executor.advance(USBMuxClient::replyDeadlineSeconds - 1 - 0.001);
    EXPECT_FALSE(first->has_value());
    executor.advance(0.001);
    const USBMuxError timedOut = USBMuxError::system(platform::NWError::posix(ETIMEDOUT));
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->error, timedOut);
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ((*second)->error, timedOut);
    EXPECT_EQ(reported, timedOut);
    EXPECT_EQ(client->failure(), timedOut);
}

// Each reply in time cancels its own deadline only.
TEST_F(USBMuxClientTest, ARepliedRequestKeepsNoDeadline) {
    auto client = makeClient();
    auto first = request(*client, "Listen");
    auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The reply comes half a second before the deadline.
    executor.advance(USBMuxClient::replyDeadlineSeconds - 0.5);
    daemon.reply(requests[0].tag, 0);
    ASSERT_TRUE(first->has_value());
    EXPECT_FALSE((*first)->error.has_value());
    client->setKeepsReading(true);
    // A deadline left armed by the answered request would fire in this span and fail a client that
    // is merely idle.
    executor.advance(USBMuxClient::replyDeadlineSeconds * 3);
    EXPECT_FALSE(client->failure().has_value());
}

TEST_F(USBMuxClientTest, CancelCompletesPendingRequestsWithoutReportingAFailure) {
    auto client = makeClient();
    bool reported = false;
    client->setFailureHandler([&](const USBMuxError&) { reported = true; });
    auto pending = request(*client, "Listen");
    // The pending request completes inside cancel, before the executor runs again. The handler
    // stays silent because the owner asked for this end.
    client->cancel();
    ASSERT_TRUE(pending->has_value());
    EXPECT_EQ((*pending)->error, USBMuxError::system(platform::NWError::posix(ECANCELED)));
    executor.runUntilIdle();
    EXPECT_FALSE(reported);
}

TEST_F(USBMuxClientTest, CallbacksMayReleaseOrCancelTheirClient) {
    {  // a completion drops the last owner while the next reply waits in the same read
        auto client = makeClient();
        std::shared_ptr<USBMuxClient> owner = client;
        client->send("Listen", {},
                     [&owner](const std::optional<USBMuxError>&, const Dictionary&) { owner.reset(); });
        auto second = request(*client, "Connect");
        // From here on `owner` holds the last reference, so the first completion destroys the
        // client while the client is calling it.
        client.reset();
        daemon.requests();
        daemon.reply(1, 0);
        daemon.reply(2, 0);
        EXPECT_EQ(owner, nullptr);
        EXPECT_FALSE(second->has_value());  // a released client calls nothing more
    }
    {  // a broadcast handler cancels the client and releases it
        auto client = makeClient();
        client->setKeepsReading(true);
        std::shared_ptr<USBMuxClient> owner = client;
        // The handler belongs to the client it releases, so the client has to stay alive until the
        // handler has returned.
        client->setBroadcastHandler([&owner](const Dictionary&) {
            owner->cancel();
            owner.reset();
        });
        client.reset();
        executor.runUntilIdle();
        daemon.broadcast(attached(1));
        // If this second broadcast still reached the handler, it would call cancel through the
        // emptied pointer.
        daemon.broadcast(attached(2));
        EXPECT_EQ(owner, nullptr);
    }
}

// The client may read no further than the end of the reply packet. The five bytes behind it come
// in the same write but belong to the tunnel's new owner, and any the client had buffered would be
// lost to it.
TEST_F(USBMuxClientTest, ReleasedConnectionKeepsTheBytesAfterTheReply) {
    auto client = makeClient();
    std::shared_ptr<platform::UnixStreamConnection> tunnel;
    client->send("Connect", {}, [&](const std::optional<USBMuxError>&, const Dictionary&) {
        // Taken inside the completion, before the client can read on from a stream that no longer
        // carries its packets.
        tunnel = client->releaseConnection();
    });
    daemon.requests();
    Bytes stream = peer::FakeUSBMuxDaemon::packet(
        1, {{"MessageType", PropertyList("Result")}, {"Number", PropertyList(0)}});
    stream.insert(stream.end(), {1, 2, 3, 4, 5});
    daemon.write(stream);
    ASSERT_NE(tunnel, nullptr);
    Bytes rest;
    // Accepts from 1 to 100 bytes, so it returns whatever is left; exactly the five trailing bytes
    // must come out.
    tunnel->receive(1, 100,
                    [&](Bytes content, bool, const std::optional<platform::NWError>&) { rest = content; });
    executor.runUntilIdle();
    EXPECT_EQ(rest, (Bytes{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace quillcast
