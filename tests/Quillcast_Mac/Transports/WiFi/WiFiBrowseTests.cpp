/*
 * Covers how browser reports become the device table, the published list and the routes handed to
 * Bluetooth, and how browser failures and changed records act on browsing and on a pending
 * connection. SetUp starts the transport so that a LAN browser exists, and report feeds a
 * browser's results in as the system would. LAN and peer-to-peer results are kept apart and merged
 * on each rebuild. Time is virtual: peer-to-peer browsing begins when its window opens after two
 * seconds, and a failed browser restarts after three, so the executor has to be advanced before
 * either is checked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Quillcast_Mac/Transports/WiFi/WiFiTransport.hpp"
#include "tests/Quillcast_Mac/Transports/WiFi/WiFiTransportTestSupport.hpp"

namespace quillcast {
namespace {

using platform::NWError;
using Route = WirelessDiscovery::Route;
using State = WiFiBrowser::State;

class WiFiBrowseTest : public ::testing::Test, public testing::WiFiHarness {
  protected:
    // Draining the executor lets the start's queued work finish, so tests can use the LAN browser
    // right away.
    void SetUp() override {
        transport->start();
        executor.runUntilIdle();
    }
    // Device n with another instance, port or scope.
    WiFiDevice variant(std::uint8_t n, std::optional<Route> route, bool p2p, std::string instance,
                       std::uint16_t port = 50000) {
        // The key comes from n and is left alone, so the result is the same iPad under another
        // advertisement.
        WiFiDevice d = device(n, route, p2p);
        d.service.instance = std::move(instance);
        d.service.port = port;
        return d;
    }
    // Names this Mac's own id as the host, as a route must for the automatic connection tests.
    Route route(bool busy, std::uint32_t wake) { return Route::make(busy, ByteView(macIdentity.id()), wake); }
    // Reads the latest published list, so something must have been published before; back() on an
    // empty vector is undefined.
    std::vector<BluetoothTrustKey> publishedKeys() const {
        std::vector<BluetoothTrustKey> keys;
        for (const WiFiDevice& d : published.back()) keys.push_back(d.key);
        return keys;
    }
};

// --- Results, the table and the published list

TEST_F(WiFiBrowseTest, OneIPadOnTheLANAndPeerToPeerIsListedOnceAsTheLANEntry) {
    transport->remainingPeerWindows = 2;
    executor.advance(2);  // the start's window opens
    ASSERT_TRUE(browser(true));
    const WiFiDevice lan = device(1, route(false, 5));
    const WiFiDevice p2p = device(1, route(false, 5), true);
    // Peer-to-peer is reported first and listed alone, so the LAN report that follows has an
    // existing entry to replace. Both records have the same key and route, which leaves the scope
    // to decide.
    report(true, {p2p});
    EXPECT_EQ(transport->devices.at(p2p.key), p2p);
    report(false, {lan});
    ASSERT_EQ(published.back().size(), 1u);
    EXPECT_EQ(published.back()[0], lan);
    report(true, {p2p});  // a later peer-to-peer report does not take it over
    EXPECT_EQ(published.back(), std::vector<WiFiDevice>{lan});
}

// The rebuild walks the LAN list, then the peer-to-peer list: the first record of an id makes the
// entry, a later one of the same id is the candidate (a second service of the same iPad on the LAN, or
// its peer-to-peer record).
struct RebuildCase {
    const char* name;
    std::optional<Route> existing;  // the LAN record
    std::optional<Route> candidate;
    bool candidateP2P;
    // Whether the candidate's record ends up in the table in place of the LAN one.
    bool replaced;
};

TEST_F(WiFiBrowseTest, RebuildDecidesByWakeThenBusyThenScope) {
    // Wake counts are compared across the 32-bit wrap. From 0xFFFFFFFF to 1 is 2 steps forward
    // modulo 2^32, so 1 is ahead although it is the smaller number; the other way round is 2 steps
    // back. With equal wakes an entry that is busy gives way to one that is not. With equal
    // routes, or with a route missing on either side, the first record stays.
    const std::vector<RebuildCase> cases{
        {"wake ahead across the wrap, even busy", route(false, 0xFFFFFFFF), route(true, 1), true, true},
        {"wake behind across the wrap", route(false, 1), route(false, 0xFFFFFFFF), false, false},
        {"same wake, candidate no longer busy", route(true, 4), route(false, 4), true, true},
        {"same wake, candidate busy", route(false, 4), route(true, 4), false, false},
        {"equal routes, peer-to-peer candidate", route(false, 4), route(false, 4), true, false},
        {"equal routes, a second LAN record", route(false, 4), route(false, 4), false, false},
        {"entry without a route, peer-to-peer candidate", std::nullopt, route(false, 9), true, false},
        {"candidate without a route", route(false, 9), std::nullopt, true, false},
    };
    for (const RebuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        transport->devices.clear();
        transport->peerResults.clear();
        const WiFiDevice held = device(1, c.existing);
        WiFiDevice seen = variant(1, c.candidate, c.candidateP2P, "other");
        // A different instance and interface make the candidate unequal to the held record even
        // when the routes match, so the final comparison can tell which of them won.
        seen.service.endpoint = platform::NWEndpoint::service("QC-1", "_quillcast._udp", "local.", "eth1");
        auto& lan = transport->lanResults[BluetoothEndpoint::production];
        // The held record goes first in the LAN list, because the rebuild takes the first record
        // of an id as the entry. The candidate follows either in the same list or in the
        // peer-to-peer results, which are walked later.
        lan = {held.service};
        if (c.candidateP2P)
            transport->peerResults[BluetoothEndpoint::production] = {seen.service};
        else
            lan.push_back(seen.service);
        transport->rebuildDevices(BluetoothEndpoint::production);
        EXPECT_EQ(transport->devices.at(held.key), c.replaced ? seen : held);
    }
}

TEST_F(WiFiBrowseTest, TheConnectedEntryIsKeptThroughARebuildAndOtherEndpointsAreUntouched) {
    const WiFiDevice connected = device(1, route(false, 1));
    WiFiDevice lab = device(2, std::nullopt);
    lab.key.endpoint = BluetoothEndpoint::lab;
    transport->devices = {{connected.key, connected}, {lab.key, lab}};
    transport->connectedKey = connected.key;
    // Wake 9 against the entry's wake 1 would normally replace it. Being connected is what keeps
    // the old record.
    transport->lanResults[BluetoothEndpoint::production] = {variant(1, route(false, 9), false, "x").service};
    transport->rebuildDevices(BluetoothEndpoint::production);
    EXPECT_EQ(transport->devices.at(connected.key), connected);
    EXPECT_EQ(transport->devices.at(lab.key), lab);
    // The rebuild is for production, so a lab entry is kept whatever its state, while a production
    // entry that is not connected has to be found again in the results.
    EXPECT_TRUE(transport->keepsEntry(lab.key, BluetoothEndpoint::production));
    EXPECT_FALSE(transport->keepsEntry(device(3, std::nullopt).key, BluetoothEndpoint::production));
    transport->connectedKey.reset();
}

TEST_F(WiFiBrowseTest, ARetiredInstanceIsHiddenAndANewInstanceIsListed) {
    const WiFiDevice connected = device(2, route(false, 1));
    transport->connectedKey = connected.key;  // a session, as after sessionBegan
    transport->rescanEnd = platform::DispatchWorkItem::make([] {});
    const WiFiDevice old = device(1, route(false, 1));
    // Retirement is tied to the instance and not to the iPad. "inst1" is retired, so a report of
    // it stays hidden, while the same key under "fresh" is listed.
    transport->retiredInstance[old.key] = *old.service.instance;
    report(false, {old});
    EXPECT_FALSE(transport->devices.contains(old.key));
    const WiFiDevice renewed = variant(1, route(false, 1), false, "fresh");
    report(false, {renewed});
    EXPECT_EQ(transport->devices.at(old.key), renewed);
    transport->rescanEnd.reset();
}

TEST_F(WiFiBrowseTest, ThePublishedListIsOrderedByPeerUUIDWhateverTheDiscoveryOrder) {
    const WiFiDevice a = device(0x30, std::nullopt), b = device(0x10, std::nullopt),
                     c = device(0x20, std::nullopt);
    report(false, {a, b, c});
    // Ids 0x10, 0x20 and 0x30 in that order, for both of the shuffled reports, so the list does
    // not jump about when discovery order changes.
    const std::vector<BluetoothTrustKey> sorted{b.key, c.key, a.key};
    EXPECT_EQ(publishedKeys(), sorted);
    report(false, {c, a, b});
    EXPECT_EQ(publishedKeys(), sorted);
    WiFiDevice lab = b;
    lab.key.endpoint = BluetoothEndpoint::lab;
    EXPECT_TRUE(WiFiTransport::orderedBefore(b, lab)) << "the same id orders by endpoint";
    // Checks the opposite direction too, since a sort needs an ordering in which two different
    // entries are not each before the other.
    EXPECT_FALSE(WiFiTransport::orderedBefore(lab, b));
    report(false, {});
    EXPECT_TRUE(published.back().empty());
    EXPECT_TRUE(bluetooth->routeUpdates.back().empty());
}

TEST_F(WiFiBrowseTest, RoutesGoToBluetoothOnlyForDevicesThatCarryOne) {
    const WiFiDevice routed = device(1, route(true, 3)), bare = device(2, std::nullopt);
    report(false, {routed, bare});
    const auto& routes = bluetooth->routeUpdates.back();
    // Both devices are listed, but the one without a route is left out of the map and not entered
    // with an empty value.
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes.at(routed.key), route(true, 3));
    EXPECT_EQ(bluetooth->calls.back(), "updateAdvertisedRoutes");
}

TEST_F(WiFiBrowseTest, MalformedResultsAreSkippedAndTheRestListed) {
    const WiFiDevice good = device(1, std::nullopt);
    // Each bad result has one thing wrong: no TXT record, another version, an unusable id, or port
    // 0. The good one stands in the middle of the report, so a bad result may neither end the walk
    // nor discard what was already read.
    WiFiBrowser::Result noTXT{good.service.endpoint, std::nullopt};
    WiFiBrowser::Result wrongVersion = result(device(2, std::nullopt).service);
    wrongVersion.txtRecord->set("v", "2");
    WiFiBrowser::Result badID = result(device(3, std::nullopt).service);
    badID.txtRecord->set("id", "AAAA");
    WiFiBrowser::Result badPort = result(device(4, std::nullopt).service);
    badPort.txtRecord->set("p", "0");
    browser(false)->resultsHandler({noTXT, wrongVersion, result(good.service), badID, badPort}, {});
    EXPECT_EQ(publishedKeys(), std::vector<BluetoothTrustKey>{good.key});
}

TEST_F(WiFiBrowseTest, ReportsFromAReplacedOrRemovedBrowserChangeNothing) {
    auto old = browser(false);
    // The handlers are copied out first so that they can still be called once the transport has
    // moved on to another browser.
    auto keptHandler = old->resultsHandler;
    auto keptState = old->stateHandler;
    transport->stopBrowsing();
    transport->browseIfIdle();
    ASSERT_NE(browser(false), old) << "a new browser for the endpoint";
    const std::size_t publishes = published.size();
    keptHandler({result(device(1, std::nullopt).service)}, {});
    std::vector<std::optional<std::string>> issues;
    transport->onAccessIssue = [&](const std::optional<std::string>& issue) { issues.push_back(issue); };
    keptState(State::failed(NWError::posix(EPERM)));
    keptState(State::ready());
    EXPECT_EQ(published.size(), publishes);
    EXPECT_TRUE(transport->devices.empty());
    EXPECT_TRUE(issues.empty());
    // The old browser's failure carries the same endpoint as the new one, so it has to be told
    // apart by browser and not by endpoint, or it would remove the running one.
    EXPECT_TRUE(transport->browsers.contains(BluetoothEndpoint::production));
}

// --- Browser states

TEST_F(WiFiBrowseTest, AccessIssuesComeFromDeniedErrorsAndReadyClearsThem) {
    std::vector<std::optional<std::string>> issues;
    transport->onAccessIssue = [&](const std::optional<std::string>& issue) { issues.push_back(issue); };
    auto lan = browser(false);
    lan->stateHandler(State::waiting(NWError::posix(ECONNREFUSED)));
    EXPECT_TRUE(issues.empty()) << "a non-access error raises nothing";
    lan->stateHandler(State::waiting(NWError::dns(-65570)));
    lan->stateHandler(State::ready());
    lan->stateHandler(State::setup());
    // Four states give two reports: the denied error raises the issue and ready clears it with an
    // empty value. The refused connection and setup report nothing.
    EXPECT_EQ(issues, (std::vector<std::optional<std::string>>{"localNetwork", std::nullopt}));
}

TEST_F(WiFiBrowseTest, AFailedLANBrowserEmptiesItsResultsAndItsScopeRestartsAfterThreeSeconds) {
    const WiFiDevice listed = device(1, std::nullopt);
    report(false, {listed});
    auto failing = browser(false);
    const auto lanBrowsers = [&] {
        // Counts the LAN browsers ever made, including those already dropped, so a restart shows
        // as one more and not as an unchanged number.
        return std::count_if(made.begin(), made.end(), [](const auto& b) { return !b->peerToPeer; });
    };
    const auto before = lanBrowsers();
    failing->stateHandler(State::failed(NWError::posix(ENETDOWN)));
    EXPECT_FALSE(failing->cancelled) << "dropped, not cancelled";
    EXPECT_FALSE(transport->browsers.contains(BluetoothEndpoint::production));
    // The results go at the moment of failure and not at the restart, so the list does not show
    // devices that no browser is watching.
    EXPECT_TRUE(transport->lanResults.at(BluetoothEndpoint::production).empty());
    EXPECT_TRUE(published.back().empty());
    // Just short of three seconds nothing has started; the last millisecond reaches the delay
    // exactly.
    executor.advance(2.999);
    EXPECT_EQ(lanBrowsers(), before);
    executor.advance(0.001);
    ASSERT_EQ(lanBrowsers(), before + 1) << "only the missing endpoint's browser starts";
    EXPECT_EQ(browser(false)->type, "_quillcast._udp");
    EXPECT_TRUE(browser(false)->started);
}

TEST_F(WiFiBrowseTest, ARestartFindsTheTransportGoneOrBrowsingNotAllowedAndStartsNothing) {
    browser(false)->stateHandler(State::failed(NWError::posix(ENETDOWN)));
    // The failure above has already scheduled a restart, which now comes due while the transport
    // is suspended and must make no browser.
    transport->suspend();
    const std::size_t made0 = made.size();
    executor.advance(3);
    EXPECT_EQ(made.size(), made0);
    transport->resume();
    browser(false)->stateHandler(State::failed(NWError::posix(ENETDOWN)));
    std::weak_ptr<WiFiTransport> weak = transport;
    // Releases the transport with another restart pending, so the timer fires with no owner left
    // to browse for.
    transport.reset();
    executor.advance(3);
    EXPECT_TRUE(weak.expired());
}

TEST_F(WiFiBrowseTest, APeerToPeerFailureRestartsOnlyWhenNoListedDeviceIsReadyToConnect) {
    executor.advance(2);  // the window opens
    ASSERT_TRUE(browser(true, BluetoothEndpoint::lab));
    // Listed from the lab endpoint's peer-to-peer browser, trusted, with a route to this Mac.
    const WiFiDevice ready = device(1, route(false, 1), true);
    // The record was built with a production key, but a device takes the endpoint of the browser
    // that reported it, so it is trusted and looked up under the lab one.
    const BluetoothTrustKey labKey{BluetoothEndpoint::lab, ready.key.peerID};
    bluetooth->trust(labKey);
    // Holds back automatic connections while the device is being listed; otherwise the report of a
    // trusted, routed iPad could start one.
    transport->mayStartAutomatic = [] { return false; };  // listed, not connected yet
    report(true, {ready}, BluetoothEndpoint::lab);
    ASSERT_TRUE(transport->devices.contains(labKey));
    // Counts the production peer-to-peer browsers made so far. The lab browser has another service
    // type and does not enter into it.
    const auto restarts = [&] {
        return std::count_if(made.begin(), made.end(),
                             [](const auto& b) { return b->peerToPeer && b->type == "_quillcast._udp"; });
    };

    // Refusing the route leaves the listed device unable to connect, so there is a reason to go on
    // searching and the failed browser comes back.
    bluetooth->refusedRoutes.insert(labKey);  // nothing qualifies
    transport->mayStartAutomatic = [] { return true; };
    auto before = restarts();
    browser(true)->stateHandler(State::failed(NWError::posix(ENETDOWN)));
    executor.advance(3);
    EXPECT_EQ(restarts(), before + 1) << "the failed browser's scope starts again";

    bluetooth->refusedRoutes.clear();  // the lab iPad is ready to connect
    before = restarts();
    browser(true)->stateHandler(State::failed(NWError::posix(ENETDOWN)));
    executor.advance(3);
    EXPECT_EQ(restarts(), before) << "the lab browser still runs and a device is ready";

    browser(true, BluetoothEndpoint::lab)->stateHandler(State::failed(NWError::posix(ENETDOWN)));
    ASSERT_TRUE(transport->peerBrowsers.empty());
    EXPECT_FALSE(transport->devices.contains(labKey)) << "its devices leave with it";
    // With a window left in the budget a new one can be scheduled. This is the other way back: the
    // whole peer-to-peer side starts again, not a single browser.
    transport->remainingPeerWindows = 1;
    executor.advance(3);
    EXPECT_TRUE(transport->peerStart) << "no peer-to-peer browser left: a new window is scheduled";
}

// --- Reconciliation

TEST_F(WiFiBrowseTest, TheWindowBudgetResetsOnlyWhenATrustedIPadAppearsChangesOrLeaves) {
    const WiFiDevice stranger = device(1, std::nullopt);
    const WiFiDevice friendly = device(2, std::nullopt);
    bluetooth->trust(friendly.key);
    // Set to 0 by hand so that a reset to 2 is visible.
    transport->remainingPeerWindows = 0;
    report(false, {stranger});
    EXPECT_EQ(transport->remainingPeerWindows, 0) << "an untrusted iPad shows up";
    report(false, {stranger, friendly});
    EXPECT_EQ(transport->remainingPeerWindows, 2) << "a trusted iPad shows up";
    transport->remainingPeerWindows = 0;
    const std::size_t publishes = published.size();
    // An identical report must leave the budget alone, or repeated reports would keep opening
    // windows without end. The list is rebuilt and published all the same.
    report(false, {stranger, friendly});
    EXPECT_EQ(transport->remainingPeerWindows, 0) << "the same set again";
    EXPECT_EQ(published.size(), publishes + 1) << "still rebuilt and published";
    report(false, {stranger});
    EXPECT_EQ(transport->remainingPeerWindows, 2) << "a trusted iPad leaves";
}

TEST_F(WiFiBrowseTest, ANewInstanceOfATrustedIPadClearsItsBackOff) {
    const WiFiDevice first = device(1, std::nullopt);
    bluetooth->trust(first.key);
    // Lies far beyond the virtual time of the test, so the entry cannot lapse by itself and its
    // removal must come from the new instance.
    transport->retryAfter[first.key] = 1e9;
    // No instance was known for this iPad yet, so the first one counts as new and clears the
    // back-off.
    report(false, {first});
    EXPECT_FALSE(transport->retryAfter.contains(first.key)) << "the first sighting";
    EXPECT_EQ(transport->lastInstance.at(first.key), "inst1");
    transport->retryAfter[first.key] = 1e9;
    report(false, {first});
    EXPECT_TRUE(transport->retryAfter.contains(first.key)) << "the same instance";
    report(false, {variant(1, std::nullopt, false, "inst1b")});
    EXPECT_FALSE(transport->retryAfter.contains(first.key));
    EXPECT_EQ(transport->lastInstance.at(first.key), "inst1b");

    const WiFiDevice stranger = device(2, std::nullopt);
    transport->retryAfter[stranger.key] = 1e9;
    report(false, {stranger});
    EXPECT_TRUE(transport->retryAfter.contains(stranger.key)) << "untrusted: untouched";
}

// A pending automatic attempt, its iPad's record then changes.
struct PendingCase {
    const char* name;
    bool p2pAttempt;
    bool manual;
    bool resolving;
    // Makes the record reported next from the one the attempt was started with.
    std::function<WiFiDevice(WiFiBrowseTest&, const WiFiDevice&)> next;  // the new record
    bool cancelled;
};

TEST_F(WiFiBrowseTest, PendingAttemptsAreCancelledWhenTheirIPadChangedItsAdvertisement) {
    const auto same = [](WiFiBrowseTest&, const WiFiDevice& d) { return d; };
    const auto onLAN = [](WiFiBrowseTest&, const WiFiDevice& d) {
        WiFiDevice n = d;
        n.peerToPeer = false;
        return n;
    };
    const auto newPort = [](WiFiBrowseTest&, const WiFiDevice& d) {
        WiFiDevice n = d;
        n.service.port = 50001;
        return n;
    };
    const auto otherHost = [](WiFiBrowseTest& t, const WiFiDevice& d) {
        WiFiDevice n = d;
        // A host id of 16 bytes that is not this Mac's, so the iPad now advertises a route to
        // another Mac.
        const Bytes other(16, 0x77);
        n.service.route = Route::make(false, ByteView(other), 1);
        (void)t;
        return n;
    };
    const auto newInstance = [](WiFiBrowseTest&, const WiFiDevice& d) {
        WiFiDevice n = d;
        n.service.instance = "again";
        return n;
    };
    // An automatic attempt ends when the route names another host, while a manual one goes on. A
    // changed port matters as long as the address is still being resolved and no longer after
    // that. A new instance ends a manual attempt too, and a peer-to-peer attempt ends when its
    // iPad turns up on the LAN.
    const std::vector<PendingCase> cases{
        {"unchanged record", false, false, false, same, false},
        {"peer-to-peer attempt, same instance now on the LAN", true, false, false, onLAN, true},
        {"new instance", false, true, false, newInstance, true},
        {"resolving, only the port changed", false, true, true, newPort, true},
        {"not resolving, only the port changed, manual", false, true, false, newPort, false},
        {"automatic, the route names another host", false, false, false, otherHost, true},
        {"manual, the route names another host", false, true, false, otherHost, false},
    };
    for (const PendingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Stopping and starting again gives each case new browsers and no attempt left over from
        // the one before.
        transport->stop();
        transport->start();
        executor.runUntilIdle();
        // The peer-to-peer browser exists once its window opens, and report needs it for this
        // case.
        if (c.p2pAttempt) executor.advance(2);
        const WiFiDevice target = device(1, route(false, 1), c.p2pAttempt);
        bluetooth->trust(target.key);
        report(c.p2pAttempt, {target});
        if (c.manual) {
            transport->connect(transport->devices.at(target.key), false, ManualAttempt{}, nullptr);
        } else {
            // An automatic attempt comes from the transport's own choice, which is why the target
            // was trusted and given a route to this Mac first.
            transport->reevaluate();
        }
        ASSERT_TRUE(transport->link);
        ASSERT_EQ(*transport->current, target);
        // Starting the attempt may have begun a resolution. Dropping it puts the attempt past that
        // stage; the resolving case keeps it.
        if (!c.resolving && transport->resolver) {
            transport->resolver->cancel();  // the connect's own resolution is over
            transport->resolver.reset();
        }
        // Holds the link of the first attempt, since a retry puts another in its place and the
        // check is about the old one.
        const auto pending = transport->link;
        const WiFiDevice changed = c.next(*this, target);
        report(changed.peerToPeer, {changed});
        // A cancelled attempt whose iPad is listed anew is tried again at once, on a new link.
        EXPECT_EQ(pending->isClosed(), c.cancelled);
        transport->resolver.reset();
    }
}

// With no Bluetooth list changes to start a re-evaluation (no radio), a trusted iPad that appears is
// still connected on its own; an untrusted one is only listed.
TEST_F(WiFiBrowseTest, ATrustedIPadAppearingIsConnectedWithoutABluetoothListChange) {
    const WiFiDevice stranger = device(2, route(false, 1));
    report(false, {stranger});
    executor.runUntilIdle();
    // A route to this Mac is not enough; the iPad must be trusted as well.
    EXPECT_FALSE(transport->link);

    const WiFiDevice trusted = device(1, route(false, 1));
    bluetooth->trust(trusted.key);
    report(false, {stranger, trusted});
    // The report itself just lists the device, and the connection is made in a later turn of the
    // main queue, so the executor has to run before a link can be expected.
    EXPECT_FALSE(transport->link) << "the re-evaluation follows on the main queue";
    executor.runUntilIdle();
    ASSERT_TRUE(transport->current);
    EXPECT_EQ(transport->current->key, trusted.key);
}

}  // namespace
}  // namespace quillcast
