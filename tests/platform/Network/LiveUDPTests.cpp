// Live sockets on loopback, live queues. Waits are bounded by a generous limit; nothing here sleeps.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dispatch/LiveExecutor.hpp"
#include "platform/Network/LiveUDPConnection.hpp"
#include "platform/Network/NetworkStack.hpp"
#include "tests/support/LiveWaits.hpp"

namespace quillcast::platform {
namespace {

using namespace std::chrono_literals;

// The longest that one await blocks. Reaching it does not fail by itself; the caller sees a list
// that is too short.
constexpr auto kLimit = quillcast::testing::liveWaitLimit;
const std::string kType = "_quillcast._udp";

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Things reported from other threads, waited for on the test thread.
template <class T>
class Reports {
  public:
    // Notifies while still holding the lock. Some Reports are locals of a test, and a waiter
    // cannot return from await and destroy the condition variable until this lock is released.
    void push(T value) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(value));
        changed_.notify_all();
    }
    // The first `count` reports, or fewer when the limit passed first.
    std::vector<T> await(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate covers reports that came before the wait began as well as spurious
        // wakeups.
        changed_.wait_for(lock, kLimit, [&] { return items_.size() >= count; });
        // A copy of all reports so far, which can be longer than `count`, so a test that compares
        // the size exactly also notices surplus reports that have already come.
        return items_;
    }
    // Takes a snapshot without waiting, for places where an earlier await has already settled what
    // must be there.
    std::vector<T> now() {
        std::lock_guard lock(mutex_);
        return items_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> items_;
};

// `bytes` is empty both for a datagram of length zero and for a completion without content;
// `error` tells a failed receive apart.
struct Received {
    Bytes bytes;
    std::optional<std::uint64_t> ipReceiveTime;
    std::optional<NWError> error;
};

using Inbox = std::shared_ptr<Reports<Received>>;

// Receives on `connection` until it is cancelled or an error comes.
void receiveInto(const std::shared_ptr<NWConnection>& connection, Inbox inbox) {
    // Weak, because the connection stores the handler and would otherwise keep itself alive. The
    // inbox is shared instead, so a handler running late on a queue still has somewhere to write.
    std::weak_ptr<NWConnection> weak = connection;
    connection->receiveMessage([weak, inbox](std::optional<ByteView> content, const NWReceiveContext& context,
                                             bool, const std::optional<NWError>& error) {
        // A ByteView does not own what it points to, so the bytes are copied here before they go
        // to the test thread.
        inbox->push(Received{content ? Bytes(content->begin(), content->end()) : Bytes{},
                             context.ipReceiveTime, error});
        // Ends the chain: after an error no new receive is requested, so an error is the last
        // entry from that connection.
        if (error) return;
        // Asks for the next datagram only if the connection still exists; one handler is pending
        // at a time, which keeps the entries in order of arrival.
        if (auto c = weak.lock()) receiveInto(c, inbox);
    });
}

using StateLog = std::shared_ptr<Reports<NWConnection::State>>;

// Call it before start, or the first states can be missed. It replaces the handler set earlier,
// and the log is shared so that it lives as long as the handler does.
StateLog watchStates(NWConnection& connection) {
    auto log = std::make_shared<Reports<NWConnection::State>>();
    connection.setStateUpdateHandler([log](const NWConnection::State& s) { log->push(s); });
    return log;
}

bool awaitState(const StateLog& log, NWConnection::State::Kind kind) {
    // Waits for one more report on each pass, so the limit applies to each state separately and
    // not to the whole sequence.
    for (std::size_t n = 1;; ++n) {
        auto seen = log->await(n);
        if (seen.size() < n) return false;
        if (seen.back().kind() == kind) return true;
    }
}

NWParameters stamped() {
    NWParameters p = NWParameters::udp();
    p.ipReceiveTime = true;
    return p;
}

// A live listener advertising "peer", whose connections start on `serverQueue` and receive into `server`.
class LiveUDPConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The registry is shared by the whole process, so services left over from another test
        // would be visible to this one.
        BonjourRegistry::shared()->reset();
        listener = NetworkStack::live().makeListener(stamped(), 0);
        listener->setService(NWListener::Service{"peer", kType, std::nullopt, NWTXTRecord{{"v", "1"}}});
        // Copied into locals so that the handler, which runs on the server queue, holds the shared
        // objects themselves and not a pointer to the fixture.
        auto accepted = accepted_;
        auto server = server_;
        auto queue = serverQueue;
        listener->setNewConnectionHandler(
            [accepted, server, queue](std::shared_ptr<NWConnection> connection) {
                // The connection is started and receiving before it is reported, so a test that
                // gets it from acceptedConnections can use it at once.
                connection->start(queue);
                receiveInto(connection, server);
                accepted->push(connection);
            });
        auto ready = std::make_shared<Reports<NWListener::State>>();
        listener->setStateUpdateHandler([ready](const NWListener::State& s) { ready->push(s); });
        listener->start(serverQueue);
        // at(0) throws when the limit passed without a report, which fails the test instead of
        // reading past the end of an empty vector.
        ASSERT_EQ(ready->await(1).at(0), NWListener::State::ready());
    }

    void TearDown() override {
        // Nothing may run into this test's objects once it ends.
        for (auto& c : clients) c->cancel();
        for (auto& c : accepted_->now()) c->cancel();
        listener->cancel();
        // An empty block run synchronously returns after the work queued ahead of it, so callbacks
        // left over from the cancels above are finished on both queues before the fixture's
        // members are destroyed.
        serverQueue->sync([] {});
        clientQueue->sync([] {});
        BonjourRegistry::shared()->reset();
    }

    // A started client connection to `endpoint`, ready (or the test fails).
    std::shared_ptr<NWConnection> connect(NWEndpoint endpoint = NWEndpoint::service("peer", kType),
                                          NWParameters parameters = stamped()) {
        auto connection = NWConnection::make(std::move(endpoint), parameters);
        auto states = watchStates(*connection);
        connection->start(clientQueue);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this method must
        // return a connection. A client that is not ready is therefore still recorded and
        // returned.
        EXPECT_TRUE(awaitState(states, NWConnection::State::Kind::ready));
        clients.push_back(connection);
        return connection;
    }

    // UDP has no handshake, so the listener learns of a client from its first datagram. Call this
    // after the clients have sent, or it waits out the limit.
    std::vector<std::shared_ptr<NWConnection>> acceptedConnections(std::size_t count) {
        return accepted_->await(count);
    }

    // The two sides run on separate queues, so their callbacks can overlap each other and the test
    // thread.
    std::shared_ptr<DispatchQueue> serverQueue = DispatchQueue::make("com.quillcast.test.server");
    std::shared_ptr<DispatchQueue> clientQueue = DispatchQueue::make("com.quillcast.test.client");
    std::shared_ptr<NWListener> listener;
    std::vector<std::shared_ptr<NWConnection>> clients;
    std::shared_ptr<Reports<std::shared_ptr<NWConnection>>> accepted_ =
        std::make_shared<Reports<std::shared_ptr<NWConnection>>>();
    Inbox server_ = std::make_shared<Reports<Received>>();
};

TEST_F(LiveUDPConnectionTest, ExchangesDatagramsWithAListenersConnectionOverLoopback) {
    auto client = connect();
    auto path = client->currentPath();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->usesInterfaceType(NWInterface::Type::loopback));
    auto back = std::make_shared<Reports<Received>>();
    receiveInto(client, back);

    // Starts as an error value, so that the nullopt of a successful send can be told from a
    // completion that never ran.
    std::optional<NWError> sendResult = NWError::posix(0);
    Reports<bool> sent;
    client->send(text("ping"), NWSendCompletion::contentProcessed([&](const std::optional<NWError>& e) {
                     // Written before the push. The mutex inside Reports then makes the value
                     // visible to the test thread once await returns.
                     sendResult = e;
                     sent.push(true);
                 }));
    ASSERT_EQ(sent.await(1).size(), 1u);
    EXPECT_EQ(sendResult, std::nullopt);
    auto got = server_->await(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, text("ping"));

    auto peers = acceptedConnections(1);
    ASSERT_EQ(peers.size(), 1u);
    peers[0]->send(text("pong"), NWSendCompletion::idempotent());
    auto answer = back->await(1);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].bytes, text("pong"));
}

// A plain socket of the test's own, bound on loopback.
class RawSocket {
  public:
    // The port is left at zero, so the kernel picks a free one, which port() reads back. The check
    // is an EXPECT because ASSERT cannot be used in a constructor.
    RawSocket() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~RawSocket() { close(); }
    // A copy would hold the same descriptor, and both destructors would close it.
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    std::uint16_t port() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        // The kernel fills in the port in network byte order.
        return ntohs(address.sin_port);
    }
    void sendTo(std::uint16_t port, const Bytes& bytes) const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
                           sizeof address),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Resetting the descriptor to -1 makes a second call do nothing, so closing by hand and then
    // destroying is fine.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

TEST_F(LiveUDPConnectionTest, DatagramFromAThirdSocketIsNotDelivered) {
    auto client = connect();
    auto back = std::make_shared<Reports<Received>>();
    receiveInto(client, back);
    // Makes the listener hand out the connection that plays the genuine peer.
    client->send(text("hello"), NWSendCompletion::idempotent());
    auto peers = acceptedConnections(1);
    ASSERT_EQ(peers.size(), 1u);
    // localPort belongs to the live class and not to the NWConnection interface used elsewhere,
    // hence the cast.
    auto clientPort = std::dynamic_pointer_cast<LiveUDPConnection>(client)->localPort();
    ASSERT_TRUE(clientPort);

    // The intruder writes to the client's own port before the genuine peer answers twice.
    RawSocket intruder;
    // Sent before both genuine datagrams, so if it were let through it would be expected at
    // got[0], ahead of "genuine 1".
    intruder.sendTo(*clientPort, text("intruder"));
    peers[0]->send(text("genuine 1"), NWSendCompletion::idempotent());
    peers[0]->send(text("genuine 2"), NWSendCompletion::idempotent());
    auto got = back->await(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, text("genuine 1"));
    EXPECT_EQ(got[1].bytes, text("genuine 2"));
}

TEST_F(LiveUDPConnectionTest, LargeDatagramsArriveWithTheirFullLength) {
    auto client = connect();
    auto back = std::make_shared<Reports<Received>>();
    receiveInto(client, back);
    // 65507 is 65535 less 20 bytes of IPv4 header and 8 of UDP header.
    const std::size_t sizes[] = {1200, 1201, 9000, 65507};  // 65507: the largest UDP payload over IPv4
    for (std::size_t size : sizes) {
        Bytes datagram(size);
        // The pattern depends on the size as well as the index, kept modulo 256. For 1200 the
        // first byte is 176 and the last is 121, while for 1201 the first is 177, so datagrams
        // cannot be mistaken for one another.
        for (std::size_t i = 0; i < size; ++i) datagram[i] = static_cast<std::uint8_t>(i * 7 + size);
        client->send(datagram, NWSendCompletion::idempotent());
    }
    auto got = server_->await(std::size(sizes));
    ASSERT_EQ(got.size(), std::size(sizes));
    auto peers = acceptedConnections(1);
    ASSERT_EQ(peers.size(), 1u);
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        ASSERT_EQ(got[i].bytes.size(), sizes[i]);
        // The last byte is the one a truncated or padded read would get wrong. Whole contents are
        // compared only on the way back, against what the server received.
        EXPECT_EQ(got[i].bytes[sizes[i] - 1], static_cast<std::uint8_t>((sizes[i] - 1) * 7 + sizes[i]));
        peers[0]->send(got[i].bytes, NWSendCompletion::idempotent());
    }
    auto echoed = back->await(std::size(sizes));
    ASSERT_EQ(echoed.size(), std::size(sizes));
    for (std::size_t i = 0; i < std::size(sizes); ++i) EXPECT_EQ(echoed[i].bytes, got[i].bytes);
}

TEST_F(LiveUDPConnectionTest, ReceiveErrorReachesTheCompletion) {
    std::uint16_t closedPort;
    {
        // The socket is closed at the end of this block, which leaves a port number that was just
        // free and has nobody bound to it.
        RawSocket gone;
        closedPort = gone.port();
    }
    // Becomes ready although nobody is there, since connecting a UDP socket exchanges no packets.
    auto client = connect(NWEndpoint::hostPort("127.0.0.1", closedPort));
    auto back = std::make_shared<Reports<Received>>();
    receiveInto(client, back);
    // The refusal comes only in answer to a datagram: the closed port is reported back and the
    // kernel raises it on the connected socket as ECONNREFUSED, which completes the pending
    // receive.
    client->send(text("anyone?"), NWSendCompletion::idempotent());
    auto got = back->await(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].error, NWError::posix(ECONNREFUSED));
    EXPECT_TRUE(got[0].bytes.empty());
}

TEST_F(LiveUDPConnectionTest, ReceiveTimesAreOnTheUptimeTimeline) {
    auto client = connect();
    auto back = std::make_shared<Reports<Received>>();
    receiveInto(client, back);
    auto& clock = LiveExecutor::shared().clock();
    // Read before the first send, and `after` only once the answer has come, so both datagrams are
    // received between the two readings.
    const std::uint64_t before = clock.uptimeNanoseconds();
    client->send(text("stamp me"), NWSendCompletion::idempotent());
    auto peers = acceptedConnections(1);
    ASSERT_EQ(peers.size(), 1u);
    peers[0]->send(text("and me"), NWSendCompletion::idempotent());
    auto answer = back->await(1);
    const std::uint64_t after = clock.uptimeNanoseconds();
    auto got = server_->await(1);
    ASSERT_EQ(answer.size(), 1u);
    ASSERT_EQ(got.size(), 1u);
    // The kernel stamps in wall-clock time; moved onto uptime it falls between the two readings, give
    // or take the error of relating the two clocks.
    constexpr std::uint64_t slack = 50'000'000;
    for (const auto& stamp : {got[0].ipReceiveTime, answer[0].ipReceiveTime}) {
        ASSERT_TRUE(stamp);
        // The slack is added to the stamp and not taken from `before`, because the values are
        // unsigned and an uptime under 50 ms would wrap round.
        EXPECT_GE(*stamp + slack, before);
        EXPECT_LE(*stamp, after + slack);
    }

    // Without the option there is no stamp.
    auto plain = connect(NWEndpoint::service("peer", kType), NWParameters::udp());
    // Only the client is without the option here. The listener was made with stamped() parameters,
    // so what is checked is the client's own inbox.
    auto plainBack = std::make_shared<Reports<Received>>();
    receiveInto(plain, plainBack);
    plain->send(text("plain"), NWSendCompletion::idempotent());
    // The first client accounts for one accepted connection, so the second entry is the one for
    // `plain`.
    auto morePeers = acceptedConnections(2);
    ASSERT_EQ(morePeers.size(), 2u);
    morePeers[1]->send(text("plain answer"), NWSendCompletion::idempotent());
    auto plainAnswer = plainBack->await(1);
    ASSERT_EQ(plainAnswer.size(), 1u);
    EXPECT_EQ(plainAnswer[0].ipReceiveTime, std::nullopt);
}

TEST_F(LiveUDPConnectionTest, AnUnknownServiceWaitsWithTheDNSError) {
    auto connection = NWConnection::make(NWEndpoint::service("nobody", kType), NWParameters::udp());
    auto states = watchStates(*connection);
    // Started by hand because connect() expects ready, which this connection does not reach. It
    // still goes into `clients` so that TearDown cancels it.
    connection->start(clientQueue);
    clients.push_back(connection);
    auto seen = states->await(2);
    EXPECT_EQ(seen, (std::vector{NWConnection::State::preparing(),
                                 NWConnection::State::waiting(NWError::dns(NWError::dnsNoSuchRecord))}));
    std::optional<NWError> sendError;
    Reports<bool> done;
    connection->send(text("x"), NWSendCompletion::contentProcessed([&](const std::optional<NWError>& e) {
                         sendError = e;
                         done.push(true);
                     }));
    ASSERT_EQ(done.await(1).size(), 1u);
    EXPECT_EQ(sendError, NWError::posix(ENOTCONN));
}

TEST_F(LiveUDPConnectionTest, CancelDropsThePendingReceiveAndReleasesTheHandlers) {
    auto client = connect();
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    // Shared and atomic, because the handlers would run on the client queue while the test thread
    // reads the count.
    auto calls = std::make_shared<std::atomic<int>>(0);
    client->receiveMessage([token, calls](auto, const auto&, bool, const auto&) { ++*calls; });
    auto states = std::make_shared<Reports<NWConnection::State>>();
    // Replaces the handler installed by connect, after ready was already reported, so the first
    // state in this log must be cancelled.
    client->setStateUpdateHandler([token, states](const NWConnection::State& s) { states->push(s); });
    token.reset();
    client->cancel();
    ASSERT_EQ(states->await(1).at(0), NWConnection::State::cancelled());
    // The state is pushed from inside a handler, so the handlers may not be released yet when
    // await returns. Draining the queue lets that work end before the token is checked.
    clientQueue->sync([] {});
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(*calls, 0);
    EXPECT_FALSE(client->currentPath());
    client->receiveMessage([calls](auto, const auto&, bool, const auto&) { ++*calls; });
    client->send(text("after"), NWSendCompletion::contentProcessed([calls](const auto&) { ++*calls; }));
    // Gives a wrongly queued completion the chance to run, so that the count checked next means
    // something.
    clientQueue->sync([] {});
    EXPECT_EQ(*calls, 0);
}

// The completion drops the last reference to its own connection, from the connection's queue.
TEST_F(LiveUDPConnectionTest, CompletionReleasingItsConnectionIsSound) {
    struct Owner {
        std::shared_ptr<NWConnection> connection;
    };
    auto owner = std::make_shared<Owner>();
    owner->connection = connect();
    // The fixture's list holds a strong reference too; without dropping it, `watch` could not
    // expire.
    clients.clear();
    std::weak_ptr<NWConnection> watch = owner->connection;
    Reports<bool> done;
    // Capturing `owner` by value forms a ring from owner to connection to handler and back. The
    // reset inside the handler is what breaks it.
    owner->connection->receiveMessage([owner, &done](auto, const auto&, bool, const auto&) {
        owner->connection->cancel();
        owner->connection.reset();
        done.push(true);
    });
    owner->connection->send(text("bounce"), NWSendCompletion::idempotent());
    auto peers = acceptedConnections(1);
    ASSERT_EQ(peers.size(), 1u);
    peers[0]->send(text("back"), NWSendCompletion::idempotent());
    ASSERT_EQ(done.await(1).size(), 1u);
    owner.reset();
    // `done` is pushed while the handler is still running and holding its copy of `owner`; this
    // waits for the handler to finish and be destroyed.
    clientQueue->sync([] {});
    EXPECT_TRUE(watch.expired());
}

TEST_F(LiveUDPConnectionTest, TwoPeersGetTwoConnectionsThatOutliveTheListener) {
    auto first = connect();
    auto second = connect();
    auto firstBack = std::make_shared<Reports<Received>>();
    auto secondBack = std::make_shared<Reports<Received>>();
    receiveInto(first, firstBack);
    receiveInto(second, secondBack);
    first->send(text("from first"), NWSendCompletion::idempotent());
    // Waits for the first connection before the second client sends, which fixes the order:
    // peers[0] answers `first` and peers[1] answers `second`.
    ASSERT_EQ(acceptedConnections(1).size(), 1u);
    second->send(text("from second"), NWSendCompletion::idempotent());
    auto peers = acceptedConnections(2);
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_NE(peers[0]->endpoint(), peers[1]->endpoint());
    peers[1]->send(text("to second"), NWSendCompletion::idempotent());
    peers[0]->send(text("to first"), NWSendCompletion::idempotent());
    ASSERT_EQ(firstBack->await(1).size(), 1u);
    ASSERT_EQ(secondBack->await(1).size(), 1u);
    EXPECT_EQ(firstBack->now()[0].bytes, text("to first"));
    EXPECT_EQ(secondBack->now()[0].bytes, text("to second"));

    // Cancelling the listener withdraws the service; its connections go on.
    listener->cancel();
    // Lets the server queue finish what the cancel left on it before the registry is looked at.
    serverQueue->sync([] {});
    EXPECT_TRUE(BonjourRegistry::shared()->browse(kType, std::nullopt).empty());
    first->send(text("still here"), NWSendCompletion::idempotent());
    // The inbox is shared by all accepted connections and already holds the two greetings, so the
    // new datagram is the third entry, at index 2.
    auto got = server_->await(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].bytes, text("still here"));
}

TEST(LiveUDPListener, ATakenPortIsRefused) {
    auto first = NetworkStack::live().makeListener(NWParameters::udp(), 0);
    // The listener has a port without having been started, so the port is taken at creation, and
    // the second creation is where the conflict is thrown.
    ASSERT_TRUE(first->port());
    try {
        NetworkStack::live().makeListener(NWParameters::udp(), *first->port());
        FAIL() << "port taken twice";
    } catch (const NWError& error) {
        EXPECT_EQ(error, NWError::posix(EADDRINUSE));
    }
}

}  // namespace
}  // namespace quillcast::platform
