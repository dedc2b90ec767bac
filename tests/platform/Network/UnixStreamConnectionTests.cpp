/*
 * Tests stream connections twice over: the live one against a real Unix socket served by Listener,
 * and the in-memory pair stepped by a ManualExecutor. For the live tests, small helpers turn each
 * callback into a future, so the test thread can block on a result produced on the connection's
 * queue. State futures are taken before start, since the state may change as soon as the
 * connection runs. The in-memory tests need no waiting and read their results after runUntilIdle.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>

#include "platform/Dispatch/DispatchQueue.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Network/MemoryStreamConnection.hpp"
#include "platform/Network/UnixStreamConnection.hpp"
#include "tests/support/TemporaryDirectory.hpp"

using namespace quillcast;
using namespace quillcast::platform;

namespace {

using Kind = NWConnectionState::Kind;

// A listening socket at a path in a temporary folder, accepting one client on demand.
class Listener {
  public:
    // folder_ is declared before path_, so the folder exists by the time the path is built from
    // it.
    Listener() : path_(folder_.path() + "/sock") {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed first, so the path copied in without its terminator still ends in a NUL.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.data(), path_.size());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    ~Listener() {
        if (client_ >= 0) ::close(client_);
        ::close(fd_);
    }
    const std::string& path() const { return path_; }
    // Blocks until a client connects. The descriptor stays with the Listener, which closes it in
    // closeClient or the destructor.
    int accept() { return client_ = ::accept(fd_, nullptr, nullptr); }
    void closeClient() {
        ::close(client_);
        // Marks the client as closed, so the destructor does not close a number that may since
        // belong to another descriptor.
        client_ = -1;
    }
    void closeListener() {
        ::close(fd_);
        // Closing a Unix socket does not remove its file. The new, unbound socket gives the
        // destructor a descriptor of its own to close.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    }

  private:
    quillcast::testing::TemporaryDirectory folder_;
    std::string path_;
    int fd_ = -1;
    int client_ = -1;
};

struct Received {
    Bytes content;
    bool isComplete;
    std::optional<NWError> error;
};

// Gives the first state of the wanted kind, or a terminal state if that comes first, so that
// waiting for ready does not hang when the connection fails. Callers therefore check the kind they
// got. It installs the state handler and so has to be called before start.
std::future<NWConnectionState> stateMatching(UnixStreamConnection& connection, Kind kind) {
    // std::promise is move-only; behind a shared_ptr it leaves the lambda copyable.
    auto promise = std::make_shared<std::promise<NWConnectionState>>();
    auto done = std::make_shared<bool>(false);
    connection.setStateHandler([promise, done, kind](const NWConnectionState& state) {
        // Setting a promise twice throws, and more matching states may follow. The flag is a plain
        // bool and relies on the handler being called one state at a time.
        if (!*done && (state.kind() == kind || state.isTerminal())) {
            *done = true;
            promise->set_value(state);
        }
    });
    return promise->get_future();
}

// Completes once at least `minimum` bytes are there, with `maximum` as the upper limit; the end of
// the stream or an error may complete it with fewer.
std::future<Received> receive(UnixStreamConnection& connection, std::size_t minimum, std::size_t maximum) {
    auto promise = std::make_shared<std::promise<Received>>();
    connection.receive(minimum, maximum,
                       [promise](Bytes content, bool isComplete, const std::optional<NWError>& error) {
                           promise->set_value(Received{std::move(content), isComplete, error});
                       });
    return promise->get_future();
}

// The future holds nullopt when the bytes were processed and the error otherwise.
std::future<std::optional<NWError>> send(UnixStreamConnection& connection, Bytes bytes) {
    auto promise = std::make_shared<std::promise<std::optional<NWError>>>();
    connection.send(std::move(bytes),
                    NWSendCompletion::contentProcessed(
                        [promise](const std::optional<NWError>& error) { promise->set_value(error); }));
    return promise->get_future();
}

TEST(LiveUnixStreamConnection, AMissingOrRefusingSocketFailsWithItsErrno) {
    quillcast::testing::TemporaryDirectory folder;
    auto missing = UnixStreamConnection::live(folder.path() + "/none");
    auto missingState = stateMatching(*missing, Kind::failed);
    missing->start(DispatchQueue::make("test.missing"));
    EXPECT_EQ(missingState.get(), NWConnectionState::failed(NWError::posix(ENOENT)));

    Listener listener;
    listener.closeListener();  // the file stays, nobody listens: a stale socket
    auto refused = UnixStreamConnection::live(listener.path());
    auto refusedState = stateMatching(*refused, Kind::failed);
    refused->start(DispatchQueue::make("test.refused"));
    EXPECT_EQ(refusedState.get(), NWConnectionState::failed(NWError::posix(ECONNREFUSED)));
    // A receive asked for after the failure completes with the same error instead of staying
    // pending.
    EXPECT_EQ(receive(*refused, 1, 1).get().error, NWError::posix(ECONNREFUSED));
}

TEST(LiveUnixStreamConnection, SendsAndReceivesBetweenMinimumAndMaximum) {
    Listener listener;
    auto connection = UnixStreamConnection::live(listener.path());
    auto ready = stateMatching(*connection, Kind::ready);
    connection->start(DispatchQueue::make("test.stream"));
    int peer = listener.accept();
    ASSERT_EQ(ready.get().kind(), Kind::ready);

    EXPECT_EQ(send(*connection, bytesOf("hello")).get(), std::nullopt);
    char buffer[5];
    // MSG_WAITALL holds the call until all five bytes are in, however they were split on the way.
    ASSERT_EQ(::recv(peer, buffer, 5, MSG_WAITALL), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    auto first = receive(*connection, 4, 6);  // asked before the bytes arrive
    // Two bytes are below the minimum of 4, so the receive has to keep waiting for the second
    // send.
    ASSERT_EQ(::send(peer, "ab", 2, 0), 2);
    ASSERT_EQ(::send(peer, "cdefgh", 6, 0), 6);
    auto got = first.get();
    EXPECT_GE(got.content.size(), 4u);
    EXPECT_LE(got.content.size(), 6u);
    std::string all = stringOf(got.content);
    // Eight bytes were sent in total. If the first receive took 6, this one asks for exactly 2; if
    // it took 4, for exactly 4.
    all += stringOf(receive(*connection, 8 - all.size(), 8 - all.size()).get().content);
    EXPECT_EQ(all, "abcdefgh");

    ASSERT_EQ(::send(peer, "xy", 2, 0), 2);
    // Bytes already sent stay readable after the peer closes, so "xy" is delivered together with
    // the end. A further receive gets the end alone.
    listener.closeClient();
    auto tail = receive(*connection, 4, 4).get();  // fewer than the minimum, then the end
    EXPECT_EQ(stringOf(tail.content), "xy");
    EXPECT_TRUE(tail.isComplete);
    EXPECT_EQ(tail.error, std::nullopt);
    auto after = receive(*connection, 1, 1).get();
    EXPECT_TRUE(after.content.empty());
    EXPECT_TRUE(after.isComplete);
}

TEST(LiveUnixStreamConnection, WritingToAClosedPeerFailsWithEPIPEAndTheProcessRunsOn) {
    Listener listener;
    auto connection = UnixStreamConnection::live(listener.path());
    auto failed = stateMatching(*connection, Kind::failed);
    connection->start(DispatchQueue::make("test.pipe"));
    listener.accept();
    listener.closeClient();
    std::optional<NWError> error;
    // Sends until one fails, up to 100 blocks of 4096 bytes, as early ones may still succeed.
    // Writing to a closed peer raises SIGPIPE, which by default kills the process, so reaching the
    // next line is part of the test.
    for (int i = 0; i < 100 && !error; ++i) error = send(*connection, Bytes(4096, 1)).get();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isPosix(EPIPE) || error->isPosix(ECONNRESET)) << error->description();
    EXPECT_EQ(failed.get().kind(), Kind::failed);
}

TEST(LiveUnixStreamConnection, CancelCompletesOutstandingReceivesAndEndsInCancelled) {
    Listener listener;
    auto connection = UnixStreamConnection::live(listener.path());
    auto cancelled = stateMatching(*connection, Kind::cancelled);
    connection->start(DispatchQueue::make("test.cancel"));
    listener.accept();
    // The peer sends nothing, so only the cancel can complete this receive.
    auto pending = receive(*connection, 1, 10);
    connection->cancel();
    EXPECT_EQ(pending.get().error, NWError::posix(ECANCELED));
    EXPECT_EQ(cancelled.get().kind(), Kind::cancelled);
    EXPECT_EQ(send(*connection, bytesOf("late")).get(), NWError::posix(ECANCELED));
}

TEST(LiveUnixStreamConnection, AHandlerMayReleaseTheConnection) {
    Listener listener;
    auto queue = DispatchQueue::make("test.release");
    auto connection = UnixStreamConnection::live(listener.path());
    auto released = std::make_shared<std::promise<void>>();
    std::shared_ptr<UnixStreamConnection> holder = connection;
    // The box is captured by reference, so it must stay in scope until the handler has finished.
    // The promise is set after the reset, which means the handler goes on using its captures once
    // its connection is gone.
    connection->setStateHandler([&holder, released](const NWConnectionState& state) {
        if (state.isReady()) {
            holder.reset();  // the last owner goes inside its own callback
            released->set_value();
        }
    });
    connection->start(queue);
    connection.reset();
    listener.accept();
    released->get_future().get();
    // The promise is set while the handler is still running; an empty block run through the same
    // queue waits until it has returned.
    queue->sync([] {});
    EXPECT_EQ(holder, nullptr);
}

TEST(MemoryStreamConnection, CarriesBytesBothWaysInVirtualTime) {
    ManualExecutor executor;
    auto [a, b] = MemoryStreamConnection::makePair();
    std::vector<NWConnectionState> states;
    a->setStateHandler([&](const NWConnectionState& s) { states.push_back(s); });
    a->start(executor.mainQueue());
    b->start(executor.mainQueue());
    // Starts out as an error, so that finding nullopt later proves the completion ran.
    std::optional<NWError> sent = NWError::posix(0);
    a->send(bytesOf("abcdef"),
            NWSendCompletion::contentProcessed([&](const std::optional<NWError>& e) { sent = e; }));
    std::vector<std::string> got;
    // Six bytes are sent. The first receive takes its maximum, "abcd", and the second needs three
    // but finds two.
    b->receive(2, 4, [&](Bytes c, bool, const std::optional<NWError>&) { got.push_back(stringOf(c)); });
    b->receive(3, 3, [&](Bytes c, bool, const std::optional<NWError>&) { got.push_back(stringOf(c)); });
    executor.runUntilIdle();
    EXPECT_EQ(sent, std::nullopt);
    EXPECT_EQ(got, (std::vector<std::string>{"abcd"}));  // "ef" waits for a third byte
    EXPECT_EQ(states,
              (std::vector<NWConnectionState>{NWConnectionState::preparing(), NWConnectionState::ready()}));

    bool complete = false;
    // The end releases the waiting receive with its short "ef"; the receive asked for next finds
    // no bytes and the end mark.
    a->cancel();  // b reads the end of the stream
    b->receive(1, 1, [&](Bytes c, bool isComplete, const std::optional<NWError>&) {
        complete = isComplete && c.empty();
    });
    executor.runUntilIdle();
    EXPECT_EQ(got.back(), "ef");
    EXPECT_TRUE(complete);

    std::optional<NWError> broken;
    // With the other end gone, the send fails with EPIPE and takes the connection to failed.
    b->send(bytesOf("x"),
            NWSendCompletion::contentProcessed([&](const std::optional<NWError>& e) { broken = e; }));
    executor.runUntilIdle();
    EXPECT_EQ(broken, NWError::posix(EPIPE));
    EXPECT_EQ(b->state().kind(), Kind::failed);
}

TEST(MemoryStreamConnection, ARefusingEndFails) {
    ManualExecutor executor;
    auto end = MemoryStreamConnection::refusing(NWError::posix(ECONNREFUSED));
    std::optional<NWConnectionState> last;
    end->setStateHandler([&](const NWConnectionState& s) { last = s; });
    end->start(executor.mainQueue());
    executor.runUntilIdle();
    EXPECT_EQ(last, NWConnectionState::failed(NWError::posix(ECONNREFUSED)));
}

}  // namespace
