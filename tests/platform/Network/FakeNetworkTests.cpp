/*
 * Drives a simulated network from a hand-run executor, so deliveries and state changes wait until
 * the test calls runUntilIdle or advance, and the assertions after such a call are deterministic.
 * SetUp leaves one advertised listener running; connect then starts a client, whose datagrams pass
 * through its outbound Wire to a connection handed out by the listener and end up in `server`.
 * Through network.connection(i) a test reaches the controls of one connection: scripting its wire,
 * injecting datagrams or raising receive errors. The browsing tests look at the registry where
 * that same listener publishes its service.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Network/FakeNetwork.hpp"
#include "platform/Network/NWBrowser.hpp"

namespace quillcast::platform {
namespace {

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
std::string textOf(ByteView b) {
    return std::string(b.begin(), b.end());
}

const std::string kType = "_quillcast._udp";

// What one connection received, asking again after every datagram.
struct Inbox {
    std::vector<std::string> datagrams;
    // Grows in step with `datagrams`: the entry at an index is the stamp of the datagram at that
    // index, or nullopt when it carried none.
    std::vector<std::optional<std::uint64_t>> stamps;
    std::vector<NWError> errors;

    // One receiveMessage call yields one completion, so the handler asks again from inside itself.
    // It captures `this` as a raw pointer, so the Inbox must stay at its address for as long as
    // the connection can still deliver.
    void receive(const std::shared_ptr<NWConnection>& connection) {
        // The connection keeps the pending handler, so a strong pointer in it would make the
        // connection own itself and never be released.
        std::weak_ptr<NWConnection> weak = connection;
        connection->receiveMessage([this, weak](std::optional<ByteView> content,
                                                const NWReceiveContext& context, bool,
                                                const std::optional<NWError>& error) {
            // Error and content are looked at separately; a completion with only an error adds
            // nothing to `datagrams` or `stamps`.
            if (error) errors.push_back(*error);
            if (content) {
                datagrams.push_back(textOf(*content));
                stamps.push_back(context.ipReceiveTime);
            }
            // Asks again after an error too, so datagrams that follow an error would still be
            // recorded.
            if (auto c = weak.lock()) receive(c);
        });
    }
};

// A listener advertising "peer" and a client connection to that service, both started on the main queue;
// the listener's connection for the client, once it exists, receives into `server`.
class FakeNetworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        listener = network.makeListener(NWParameters::udp(), 0);
        listener->setService(NWListener::Service{"peer", kType, std::nullopt, NWTXTRecord{{"v", "1"}}});
        // Must be set before the listener starts and clients send. Pushing to `accepted` gives the
        // fixture its own strong reference, since the Inbox holds only a weak one.
        listener->setNewConnectionHandler([this](std::shared_ptr<NWConnection> connection) {
            accepted.push_back(connection);
            connection->start(main);
            server.receive(connection);
        });
        listener->start(main);
        executor.runUntilIdle();
    }

    // Returns once the executor has nothing left to run, so a client of "peer" is ready, or has
    // gone through its scripted states, by then. The handler is installed before start so that the
    // first state is recorded too. States of successive clients pile up in the one `states`
    // vector.
    std::shared_ptr<NWConnection> connect(NWParameters parameters = NWParameters::udp()) {
        auto connection = network.makeConnection(NWEndpoint::service("peer", kType), parameters);
        connection->setStateUpdateHandler([this](const NWConnection::State& s) { states.push_back(s); });
        connection->start(main);
        executor.runUntilIdle();
        return connection;
    }

    void sendAll(NWConnection& connection, const std::vector<std::string>& datagrams) {
        for (const std::string& d : datagrams) connection.send(text(d), NWSendCompletion::idempotent());
    }

    // Declared ahead of `network` and `main`, which are built from it; members are initialised in
    // declaration order and destroyed in reverse.
    ManualExecutor executor;
    FakeNetwork network{executor};
    std::shared_ptr<DispatchQueue> main = executor.mainQueue();
    std::shared_ptr<NWListener> listener;
    std::vector<std::shared_ptr<NWConnection>> accepted;
    std::vector<NWConnection::State> states;
    Inbox server;
};

TEST_F(FakeNetworkTest, ConnectionToAServiceBecomesReadyAndDeliversAfterTheWireDelay) {
    auto client = connect();
    EXPECT_EQ(states, (std::vector{NWConnection::State::preparing(), NWConnection::State::ready()}));
    ASSERT_TRUE(client->currentPath());
    auto fake = network.connection(0);
    // The delay belongs to this client's outbound direction and is set before sending. At 0.049
    // nothing may have arrived; the further 0.001 reaches 0.050 and both datagrams are delivered
    // in sending order.
    fake->outbound().delay = 0.05;
    sendAll(*client, {"one", "two"});
    executor.advance(0.049);
    EXPECT_TRUE(server.datagrams.empty());
    executor.advance(0.001);
    EXPECT_EQ(server.datagrams, (std::vector<std::string>{"one", "two"}));
    ASSERT_EQ(accepted.size(), 1u);

    // The listener's connection answers its own peer.
    Inbox back;
    back.receive(client);
    accepted[0]->send(text("reply"), NWSendCompletion::idempotent());
    executor.runUntilIdle();
    EXPECT_EQ(back.datagrams, (std::vector<std::string>{"reply"}));
}

TEST_F(FakeNetworkTest, WireFaultsApplyExactlyAsScripted) {
    struct Case {
        const char* name;
        std::function<void(FakeNetwork::Wire&)> script;
        std::vector<std::string> arrives;
    };
    // The faults act on the next datagrams of the wire in turn. With "reorder", 1 is held until 2
    // has passed, giving 2, 1, 3, 4. With "drop then reorder", the drop uses up 1, so the reorder
    // meets 2 and lets 3 overtake it, giving 3, 2, 4.
    const Case cases[] = {
        {"none", [](FakeNetwork::Wire&) {}, {"1", "2", "3", "4"}},
        {"drop one", [](FakeNetwork::Wire& w) { w.dropNext(); }, {"2", "3", "4"}},
        {"drop two", [](FakeNetwork::Wire& w) { w.dropNext(2); }, {"3", "4"}},
        {"duplicate", [](FakeNetwork::Wire& w) { w.duplicateNext(); }, {"1", "1", "2", "3", "4"}},
        {"reorder", [](FakeNetwork::Wire& w) { w.reorderNext(); }, {"2", "1", "3", "4"}},
        {"drop then reorder",
         [](FakeNetwork::Wire& w) {
             w.dropNext();
             w.reorderNext();
         },
         {"3", "2", "4"}},
    };
    for (const Case& c : cases) {
        // Empties the contents in place. The object keeps its address, so handlers of earlier
        // connections that captured it still point at a live Inbox.
        server = Inbox{};
        auto client = connect();
        // The newest connection is the client just made, because the listener's counterpart
        // appears only when a datagram gets through.
        auto fake = network.connection(network.connectionCount() - 1);
        c.script(fake->outbound());
        sendAll(*client, {"1", "2", "3", "4"});
        executor.runUntilIdle();
        EXPECT_EQ(server.datagrams, c.arrives) << c.name;
        // What was sent is recorded before any fault.
        EXPECT_EQ(fake->sent().size(), 4u) << c.name;
        // Ends this case's client before the next one starts, so that it adds nothing to the next
        // case's results.
        client->cancel();
        executor.runUntilIdle();
    }
    // In each of the six cases at least two datagrams survive, so the listener hands out exactly
    // one connection per case, even where the first datagram was dropped.
    EXPECT_EQ(accepted.size(), std::size(cases));
}

TEST_F(FakeNetworkTest, ReceiversAskingForIPTimesGetTheWireStamps) {
    NWParameters stamped = NWParameters::udp();
    stamped.ipReceiveTime = true;
    auto client = connect(stamped);
    Inbox back;
    back.receive(client);
    // This datagram is what makes the listener's connection exist; without it there would be no
    // accepted[0] and no network.connection(1) to script.
    sendAll(*client, {"hello"});
    executor.runUntilIdle();
    ASSERT_EQ(accepted.size(), 1u);
    auto serverSide = network.connection(1);
    ASSERT_TRUE(serverSide);
    // Scripted stamps are used up first, one per datagram: "a" gets none and "b" gets 123. "c"
    // falls back to the clock minus the lead, and 0.002 s is the 2'000'000 ns subtracted below.
    serverSide->outbound().stampLead = 0.002;
    serverSide->outbound().stampNext(std::nullopt);
    serverSide->outbound().stampNext(123);
    sendAll(*accepted[0], {"a", "b", "c"});
    executor.runUntilIdle();
    // Reading the clock after delivery is good enough because no delay was set and the test never
    // advances time, so it still shows the moment of sending.
    const std::uint64_t now = executor.clock().uptimeNanoseconds();
    EXPECT_EQ(back.stamps, (std::vector<std::optional<std::uint64_t>>{std::nullopt, 123, now - 2'000'000}));
    // The listener's side did not ask for stamps.
    EXPECT_EQ(server.stamps, (std::vector<std::optional<std::uint64_t>>{std::nullopt}));
}

TEST_F(FakeNetworkTest, ScriptedStatesArriveWithTheirErrors) {
    // Each script replaces the usual preparing, ready sequence as a whole. The third has no
    // preparing state, and the test expects none to be added.
    const std::vector<NWConnection::State> scripts[] = {
        {NWConnection::State::preparing(), NWConnection::State::waiting(NWError::posix(EACCES))},
        {NWConnection::State::preparing(), NWConnection::State::failed(NWError::posix(EPERM))},
        {NWConnection::State::waiting(NWError::dns(NWError::dnsPolicyDenied))},
    };
    for (const auto& script : scripts) {
        // connect appends to `states`, so without this the second comparison would also see the
        // states of the first script.
        states.clear();
        network.scriptNextConnection(script);
        auto client = connect();
        EXPECT_EQ(states, script);
        std::optional<NWError> sendError;
        // A send on a connection that is not ready still completes, with an error. The lambda
        // writes to a local of this loop pass, which works because the executor runs it before the
        // pass ends.
        client->send(text("x"), NWSendCompletion::contentProcessed([&](const auto& e) { sendError = e; }));
        executor.runUntilIdle();
        ASSERT_TRUE(sendError);
        // The last scripted state decides the error: ECANCELED after failed, ENOTCONN while
        // waiting.
        EXPECT_EQ(
            *sendError,
            NWError::posix(script.back().kind() == NWConnection::State::Kind::failed ? ECANCELED : ENOTCONN));
        EXPECT_FALSE(client->currentPath());
    }
    EXPECT_TRUE(server.datagrams.empty());
}

TEST_F(FakeNetworkTest, AnUnknownServiceWaitsWithTheDNSError) {
    // Built by hand because connect() has the name "peer" fixed in it. A name that cannot be found
    // leaves the connection waiting instead of failed.
    auto client = network.makeConnection(NWEndpoint::service("nobody", kType), NWParameters::udp());
    client->setStateUpdateHandler([this](const NWConnection::State& s) { states.push_back(s); });
    client->start(main);
    executor.runUntilIdle();
    EXPECT_EQ(states, (std::vector{NWConnection::State::preparing(),
                                   NWConnection::State::waiting(NWError::dns(NWError::dnsNoSuchRecord))}));
}

TEST_F(FakeNetworkTest, ReceiveErrorReachesThePendingCompletion) {
    auto client = connect();
    Inbox back;
    back.receive(client);
    // inject hands the client a datagram without a sender, so no accepted connection is needed.
    // The Inbox asks again after "first", which leaves a receive pending for the error to
    // complete.
    network.connection(0)->inject(text("first"));
    network.connection(0)->failNextReceive(NWError::posix(ECONNREFUSED));
    executor.runUntilIdle();
    EXPECT_EQ(back.datagrams, (std::vector<std::string>{"first"}));
    EXPECT_EQ(back.errors, (std::vector{NWError::posix(ECONNREFUSED)}));
}

TEST_F(FakeNetworkTest, CancelledConnectionReportsNothingMoreAndReleasesItsHandlers) {
    auto client = connect();
    // Both handlers hold a copy of the token and the test gives up its own below, so `watch`
    // expires only when both handlers have been destroyed.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    int receives = 0;
    int completions = 0;
    client->receiveMessage([token, &receives](auto, const auto&, bool, const auto&) { ++receives; });
    client->setStateUpdateHandler([this, token](const NWConnection::State& s) { states.push_back(s); });
    token.reset();
    // Removes the preparing and ready states recorded by connect, leaving room for only what
    // cancelling reports.
    states.clear();

    auto fake = network.connection(0);
    // The executor is not run between here and cancel, so this datagram and the send's completion
    // are still queued when the connection is cancelled; both must be dropped.
    fake->inject(text("before cancel, not yet delivered"));
    client->send(text("x"), NWSendCompletion::contentProcessed([&](const auto&) { ++completions; }));
    client->cancel();
    // Cancelling twice must report the cancelled state once.
    client->cancel();
    fake->inject(text("after"));
    // Takes no token on purpose: this receive checks that a request after cancel is never
    // completed, and `watch` speaks only for the handlers set before it.
    client->receiveMessage([&receives](auto, const auto&, bool, const auto&) { ++receives; });
    executor.runUntilIdle();

    EXPECT_EQ(states, (std::vector{NWConnection::State::cancelled()}));
    EXPECT_EQ(receives, 0);
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(client->currentPath());
}

// A handler may drop the last reference to its own connection; what is queued for it then does nothing.
TEST_F(FakeNetworkTest, HandlerReleasingItsConnectionIsSound) {
    struct Owner {
        std::shared_ptr<NWConnection> connection;
    };
    auto owner = std::make_shared<Owner>();
    owner->connection = network.makeConnection(NWEndpoint::service("peer", kType), NWParameters::udp());
    std::weak_ptr<NWConnection> watch = owner->connection;
    // Captures `owner` by reference, not by value. A copied pointer would let the connection's
    // handler keep the connection alive, and resetting `owner` would then not release it.
    owner->connection->setStateUpdateHandler([&owner](const NWConnection::State& s) {
        if (s.isReady()) owner.reset();
    });
    // Left pending while the connection is destroyed, so the handler must be discarded without
    // being called.
    owner->connection->receiveMessage(
        [](auto, const auto&, bool, const auto&) { FAIL() << "no datagram came"; });
    owner->connection->start(main);
    executor.runUntilIdle();
    EXPECT_FALSE(owner);
    EXPECT_TRUE(watch.expired());
}

TEST_F(FakeNetworkTest, CompletionCancellingItsConnectionStopsFurtherDeliveries) {
    auto client = connect();
    int calls = 0;
    client->receiveMessage([&](auto, const auto&, bool, const auto&) {
        ++calls;
        // Cancel has to come before the reset, which empties the pointer it is called through. The
        // second receive is already pending and "2" is already queued, yet `calls` must stay at 1.
        client->cancel();
        client.reset();
    });
    client->receiveMessage([&](auto, const auto&, bool, const auto&) { ++calls; });
    network.connection(0)->inject(text("1"));
    network.connection(0)->inject(text("2"));
    executor.runUntilIdle();
    EXPECT_EQ(calls, 1);
}

TEST_F(FakeNetworkTest, ConnectionsOutliveTheirNetwork) {
    // Declared before `orphan`, hence destroyed after it, so the executor is still there when the
    // connection goes away.
    auto stray = std::make_unique<ManualExecutor>();
    std::shared_ptr<NWConnection> orphan;
    {
        FakeNetwork other(*stray);
        orphan = other.makeConnection(NWEndpoint::hostPort("127.0.0.1", 9), NWParameters::udp());
        orphan->start(stray->mainQueue());
        stray->runUntilIdle();
        // Not followed by a run of the executor, so the datagram is still under way when `other`
        // is destroyed at the end of the block.
        orphan->send(text("in flight"), NWSendCompletion::idempotent());
    }
    orphan->send(text("after"), NWSendCompletion::idempotent());
    stray->runUntilIdle();
    orphan->cancel();
    stray->runUntilIdle();
    EXPECT_EQ(orphan->state(), NWConnection::State::cancelled());
}

TEST_F(FakeNetworkTest, ListenerCreationFailsAsScriptedOrOnATakenPort) {
    // Applies to one creation only: the attempt on the taken port further down reports EADDRINUSE,
    // not EACCES again.
    network.failNextListener(NWError::posix(EACCES));
    EXPECT_THROW(network.makeListener(NWParameters::udp(), 0), NWError);
    ASSERT_TRUE(listener->port());
    try {
        network.makeListener(NWParameters::udp(), *listener->port());
        FAIL() << "port reused";
    } catch (const NWError& error) {
        EXPECT_EQ(error, NWError::posix(EADDRINUSE));
    }
}

// --- Bonjour: listeners advertise, browsers see them.

struct BrowseLog {
    std::vector<std::vector<NWBrowser::Result>> reports;
    std::vector<std::vector<NWBrowser::Change::Kind>> changes;
    std::vector<NWBrowser::State> states;

    void attach(NWBrowser& browser) {
        browser.setStateUpdateHandler([this](const NWBrowser::State& s) { states.push_back(s); });
        browser.setBrowseResultsChangedHandler([this](const auto& results, const auto& c) {
            reports.push_back(results);
            std::vector<NWBrowser::Change::Kind> kinds;
            for (const auto& change : c) kinds.push_back(change.kind);
            changes.push_back(kinds);
        });
    }
};

using Kind = NWBrowser::Change::Kind;

TEST_F(FakeNetworkTest, AdvertisedServiceIsBrowsedWithItsTXTAndGoesWhenCancelled) {
    // The last descriptor field asks for TXT records; with false the results carry nullopt in
    // their place.
    auto browser = NWBrowser::make(NWBrowser::Descriptor{kType, std::nullopt, true}, NWParameters::udp());
    auto other =
        NWBrowser::make(NWBrowser::Descriptor{"_other._udp", std::nullopt, true}, NWParameters::udp());
    BrowseLog log, otherLog;
    log.attach(*browser);
    otherLog.attach(*other);
    browser->start(main);
    other->start(main);
    executor.runUntilIdle();
    EXPECT_EQ(log.states, (std::vector{NWBrowser::State::ready()}));
    // The service was advertised before the browser started, so it comes in the first report as
    // added.
    ASSERT_EQ(log.reports.size(), 1u);
    ASSERT_EQ(log.reports[0].size(), 1u);
    EXPECT_EQ(log.reports[0][0].endpoint, NWEndpoint::service("peer", kType));
    EXPECT_EQ(log.reports[0][0].txtRecord, (NWTXTRecord{{"v", "1"}}));
    EXPECT_EQ(log.changes[0], (std::vector{Kind::added}));

    // Setting the service again under the same name is seen as one change, not as a removal
    // followed by an addition.
    listener->setService(NWListener::Service{"peer", kType, std::nullopt, NWTXTRecord{{"v", "2"}}});
    executor.runUntilIdle();
    ASSERT_EQ(log.reports.size(), 2u);
    EXPECT_EQ(log.reports[1][0].txtRecord, (NWTXTRecord{{"v", "2"}}));
    EXPECT_EQ(log.changes[1], (std::vector{Kind::changed}));

    listener->cancel();
    executor.runUntilIdle();
    ASSERT_EQ(log.reports.size(), 3u);
    EXPECT_TRUE(log.reports[2].empty());
    EXPECT_EQ(log.changes[2], (std::vector{Kind::removed}));
    EXPECT_EQ(listener->state(), NWListener::State::cancelled());
    // A browser that finds nothing makes no report at all, whereas one whose last result goes away
    // reports an empty list.
    EXPECT_TRUE(otherLog.reports.empty());
}

TEST_F(FakeNetworkTest, APeerToPeerOnlyServiceIsSeenOnlyByBrowsersThatIncludePeerToPeer) {
    // Withdraws "peer", so that "away" is the only service of this type the two browsers could
    // see.
    listener->cancel();
    auto registry = network.registry();
    const auto token = registry->publish("away", kType, std::nullopt, NWTXTRecord{{"v", "1"}}, 50000);
    registry->setPeerToPeerOnly(token, true);
    registry->setPeerToPeerOnly(token + 100, false);  // unknown: ignored
    NWParameters peerToPeer = NWParameters::udp();
    peerToPeer.includePeerToPeer = true;
    auto lan = NWBrowser::make(NWBrowser::Descriptor{kType, std::nullopt, true}, NWParameters::udp());
    auto peer = NWBrowser::make(NWBrowser::Descriptor{kType, std::nullopt, true}, peerToPeer);
    BrowseLog lanLog, peerLog;
    lanLog.attach(*lan);
    peerLog.attach(*peer);
    lan->start(main);
    peer->start(main);
    executor.runUntilIdle();
    EXPECT_TRUE(lanLog.reports.empty());
    ASSERT_EQ(peerLog.reports.size(), 1u);
    ASSERT_EQ(peerLog.reports[0].size(), 1u);
    EXPECT_EQ(peerLog.reports[0][0].endpoint, NWEndpoint::service("away", kType));

    // Clearing the flag makes the service new to `lan`, which reports it as added; `peer` had it
    // already and stays silent.
    registry->setPeerToPeerOnly(token, false);  // the iPad joined this network
    executor.runUntilIdle();
    ASSERT_EQ(lanLog.reports.size(), 1u);
    EXPECT_EQ(lanLog.changes[0], (std::vector{Kind::added}));
    EXPECT_EQ(peerLog.reports.size(), 1u) << "nothing changed for the peer-to-peer browser";
}

TEST_F(FakeNetworkTest, TwoPeersGetTwoConnections) {
    auto first = connect();
    auto second = connect();
    Inbox firstBack, secondBack;
    firstBack.receive(first);
    secondBack.receive(second);
    sendAll(*first, {"from first"});
    sendAll(*second, {"from second"});
    executor.runUntilIdle();
    // Connections are accepted in the order their first datagrams arrive, so accepted[0] belongs
    // to `first`. The replies go out in the opposite order, which shows that they are routed by
    // connection and not by sequence.
    ASSERT_EQ(accepted.size(), 2u);
    EXPECT_EQ(server.datagrams, (std::vector<std::string>{"from first", "from second"}));
    accepted[1]->send(text("to second"), NWSendCompletion::idempotent());
    accepted[0]->send(text("to first"), NWSendCompletion::idempotent());
    executor.runUntilIdle();
    EXPECT_EQ(firstBack.datagrams, (std::vector<std::string>{"to first"}));
    EXPECT_EQ(secondBack.datagrams, (std::vector<std::string>{"to second"}));
}

TEST_F(FakeNetworkTest, ConflictingNamesAreRenamedAndBrowserScriptsReplaceReady) {
    // The fixture's listener already holds "peer" for this type, so the twin is published as "peer
    // (2)".
    auto twin = network.makeListener(NWParameters::udp(), 0);
    twin->setService(NWListener::Service{"peer", kType, std::nullopt, {}});
    twin->start(main);
    // The script serves one browser, so `denied` has to be made and started before `browser`,
    // which then behaves normally. The scripted waiting state takes the place of ready, and no
    // results follow it.
    network.registry()->scriptBrowserStates(
        kType, {NWBrowser::State::waiting(NWError::dns(NWError::dnsPolicyDenied))});
    auto denied = NWBrowser::make(NWBrowser::Descriptor{kType, std::nullopt, true}, NWParameters::udp());
    auto browser = NWBrowser::make(NWBrowser::Descriptor{kType, std::nullopt, false}, NWParameters::udp());
    BrowseLog deniedLog, log;
    deniedLog.attach(*denied);
    log.attach(*browser);
    denied->start(main);
    browser->start(main);
    executor.runUntilIdle();
    EXPECT_EQ(deniedLog.states,
              (std::vector{NWBrowser::State::waiting(NWError::dns(NWError::dnsPolicyDenied))}));
    EXPECT_TRUE(deniedLog.reports.empty());
    ASSERT_EQ(log.reports.size(), 1u);
    ASSERT_EQ(log.reports[0].size(), 2u);
    EXPECT_EQ(log.reports[0][1].endpoint, NWEndpoint::service("peer (2)", kType));
    EXPECT_EQ(log.reports[0][1].txtRecord, std::nullopt);  // not asked for
}

TEST_F(FakeNetworkTest, CancelledBrowserReportsOnlyCancelledAndReleasesItsHandlers) {
    auto browser = NWBrowser::make(NWBrowser::Descriptor{kType, std::nullopt, true}, NWParameters::udp());
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::vector<NWBrowser::State> seen;
    int reports = 0;
    browser->setStateUpdateHandler([token, &seen](const NWBrowser::State& s) { seen.push_back(s); });
    browser->setBrowseResultsChangedHandler([token, &reports](const auto&, const auto&) { ++reports; });
    token.reset();
    browser->start(main);
    // Cancelled before the executor has run, so the ready state and the first results never come
    // out, nor does the withdrawal caused by cancelling the listener.
    browser->cancel();
    listener->cancel();
    executor.runUntilIdle();
    EXPECT_EQ(seen, (std::vector{NWBrowser::State::cancelled()}));
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(watch.expired());
}

TEST_F(FakeNetworkTest, ReleasedListenerWithdrawsItsService) {
    listener.reset();
    // Asked without running the executor: releasing the listener withdraws its service at once,
    // within its destruction.
    EXPECT_TRUE(network.registry()->browse(kType, std::nullopt).empty());
}

}  // namespace
}  // namespace quillcast::platform
