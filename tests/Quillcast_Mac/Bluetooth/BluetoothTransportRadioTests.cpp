/*
 * Checks how the transport reacts to radio state reports and to advertisements, on a simulated
 * radio and a clock that moves when a test advances the executor. Most tests start the transport,
 * hand an advertisement to the discovery callback through the hear helpers, then read the stored
 * entry, the counters for discovery requests and announced connections, and the link. A resume
 * passes from advertisement to candidate to link across a 120 ms wait, so those tests stop the
 * clock on either side of it. Loops stop and release the transport after a case, while the radio
 * and the simulated iPad carry over.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Quillcast_Mac/Bluetooth/BluetoothTransport.hpp"
#include "shared/IPadModelDB.hpp"
#include "tests/Quillcast_Mac/Bluetooth/BluetoothLinkFixture.hpp"

namespace quillcast {
namespace {

using platform::CBAdvertisementData;
using platform::CBManagerState;
using platform::CBUUID;
using testing::peripheralNumber;

struct BluetoothRadioTest : testing::BluetoothLinkFixture {
    // Same peripheral as ipadKey, under the lab endpoint. Entries are keyed by endpoint and
    // peripheral together, so one iPad that advertises both services fills two entries.
    static inline const BluetoothDiscoveryKey labKey{BluetoothEndpoint::lab, peripheralNumber(1)};

    // The paired iPad's compact hint: its first two ID bytes, this Mac's host and the wake.
    static std::string compactName(std::uint8_t wake = 1) {
        // The ID is sixteen bytes of 1, so its first two bytes give the stored hint "W0101". Calls
        // with the same wake build the same hint and route, which the tests on repeated
        // advertisements rely on.
        return BluetoothPeer::compactHint(Bytes(16, 1), hostID, wake);
    }
    // Passing no name builds an advertisement without a local name. That differs from a blank or
    // plain name: a missing one leaves a stored name and hint alone, while a plain one replaces
    // them.
    static CBAdvertisementData advertisement(std::vector<BluetoothEndpoint> endpoints,
                                             std::optional<std::string> name) {
        std::vector<CBUUID> services;
        for (BluetoothEndpoint endpoint : endpoints) services.push_back(BluetoothPeer::serviceUUID(endpoint));
        return CBAdvertisementData::make(std::move(services), std::move(name));
    }
    // One advertisement of the paired iPad's peripheral, delivered as the central does.
    void hear(const CBAdvertisementData& data, int rssi = -50) {
        onIO([&] {
            transport->centralManagerDidDiscoverPeripheral(
                *transport->manager, peripheralObject(ipadKey.peripheralID), data, rssi);
        });
    }
    void hearProduction(std::optional<std::string> name) {
        hear(advertisement({BluetoothEndpoint::production}, name));
    }
    const BluetoothTransport::SeenPeripheral& entry(const BluetoothDiscoveryKey& key = ipadKey) {
        // Using at() makes a missing entry fail the test, where operator[] would quietly insert an
        // empty one and hide the error. The reference lasts only as long as the entry, so read it
        // again after anything that clears the map.
        return transport->seenPeripherals.at(key);
    }
};

// --- Radio state ---------------------------------------------------------------------------------------

TEST_F(BluetoothRadioTest, EachRadioStateWhileStartedGivesItsAvailabilityAndState) {
    struct Case {
        CBManagerState state;
        BluetoothAvailability availability;
        std::optional<std::string> error;  // none: disconnected
    };
    // Three states carry an error text that reaches the connection state. Resetting has none: its
    // availability is unknown and the connection state is plain disconnected.
    const Case cases[] = {
        {CBManagerState::poweredOff, BluetoothAvailability::poweredOff, "Bluetooth is turned off"},
        {CBManagerState::unauthorized, BluetoothAvailability::unauthorized,
         "Bluetooth access is not allowed"},
        {CBManagerState::unsupported, BluetoothAvailability::unsupported, "Bluetooth is not supported"},
        {CBManagerState::resetting, BluetoothAvailability::unknown, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(platform::caseName(c.state)));
        startTransport();
        // Puts an entry in place first; without it the later check for an empty map would pass
        // even if the radio change cleared nothing.
        onIO([&] { seen(ipadKey); });
        // Drops what the start itself reported, so the last state read below must come from the
        // radio change.
        states.clear();
        radio->setState(c.state);
        // The simulated radio reports a new state only after this delay. The clock has to pass it,
        // and the queued callbacks have to run, before there is anything to check.
        executor.advance(radio->stateReportDelay);
        executor.runUntilIdle();
        ASSERT_FALSE(availabilities.empty());
        EXPECT_EQ(availabilities.back(), c.availability);
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back(),
                  c.error ? ConnectionState::error(*c.error) : ConnectionState::disconnected());
        EXPECT_TRUE(transport->seenPeripherals.empty());
        EXPECT_FALSE(transport->discoveryTimer);
        // The radio outlives the transport, so it is switched on again, and that report let
        // through, before the next case starts a new transport on it.
        radio->setState(CBManagerState::poweredOn);
        executor.advance(radio->stateReportDelay);
        transport->stop();
        transport.reset();
    }
}

// Availability follows the radio even while the transport is stopped, but the error text belongs
// to a started one. The same radio change that gives an error state in the test above gives
// disconnected here.
TEST_F(BluetoothRadioTest, RadioOffWhileStoppedReportsDisconnectedNotTheErrorText) {
    startTransport();
    transport->stop();
    executor.runUntilIdle();
    states.clear();
    radio->setState(CBManagerState::poweredOff);
    executor.advance(radio->stateReportDelay);
    executor.runUntilIdle();
    ASSERT_FALSE(availabilities.empty());
    EXPECT_EQ(availabilities.back(), BluetoothAvailability::poweredOff);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ConnectionState::disconnected());
}

TEST_F(BluetoothRadioTest, RadioOffEndsTheLinkAndManualConnectionAndClearsThePause) {
    startTransport();
    setManual(pairedPeer());  // the iPad is not seen: the manual connection waits
    // Sets the pause by hand, so that the check below shows the radio going off removes it along
    // with the waiting manual connection.
    onIO([&] { transport->retryPolicy.pause = BluetoothRetryPolicy::Pause::linkSecurity; });
    radio->setState(CBManagerState::poweredOff);
    executor.advance(radio->stateReportDelay);
    executor.runUntilIdle();
    EXPECT_FALSE(transport->manualConnection);
    EXPECT_FALSE(transport->retryPolicy.pause.has_value());

    availabilities.clear();
    // The pause is set again while the radio is already off. Coming back on does not clear it, so
    // the availability reported is reconnectPaused and not available.
    onIO([&] { transport->retryPolicy.pause = BluetoothRetryPolicy::Pause::linkSecurity; });
    radio->setState(CBManagerState::poweredOn);
    executor.advance(radio->stateReportDelay);
    executor.runUntilIdle();
    ASSERT_FALSE(availabilities.empty());
    EXPECT_EQ(availabilities.back(), BluetoothAvailability::reconnectPaused) << "on again, still paused";
    EXPECT_TRUE(central()->isScanning()) << "the reconnect decision ran";
}

// --- Advertisements ------------------------------------------------------------------------------------

TEST_F(BluetoothRadioTest, AnAdvertisementOfNoKnownServiceChangesNothing) {
    startTransport();
    // Starting may already have published device lists, so the check compares with this count and
    // not with zero.
    const auto lists = deviceLists.size();
    // The name is a valid hint of the paired iPad, but the service is a random UUID. A matching
    // hint alone must not create an entry.
    hear(CBAdvertisementData::make({CBUUID(platform::UUID::random())}, compactName()));
    EXPECT_TRUE(transport->seenPeripherals.empty());
    EXPECT_EQ(deviceLists.size(), lists);
    EXPECT_EQ(discoveryRequests, 0);
}

TEST_F(BluetoothRadioTest, IllTypedServiceListsCountAsEmpty) {
    startTransport();
    CBAdvertisementData data;
    // Holds the right UUID text in the wrong type, strings in place of CBUUID values. The list is
    // not converted: it counts as empty, as does the number stored under the overflow key next.
    data.set(platform::CBAdvertisementDataServiceUUIDsKey,
             std::vector<std::string>{
                 std::string(BluetoothPeer::serviceUUID(BluetoothEndpoint::production).uuidString())});
    data.set(platform::CBAdvertisementDataOverflowServiceUUIDsKey, std::int64_t{5});
    data.set(platform::CBAdvertisementDataLocalNameKey, std::int64_t{7});
    hear(data);
    EXPECT_TRUE(transport->seenPeripherals.empty());

    // Only the overflow list is corrected. The main list is still ill-typed, so the entry that
    // appears now can come from nowhere but the overflow list.
    data.set(platform::CBAdvertisementDataOverflowServiceUUIDsKey,
             std::vector<CBUUID>{BluetoothPeer::serviceUUID(BluetoothEndpoint::production)});
    hear(data);
    ASSERT_EQ(transport->seenPeripherals.size(), 1u) << "the overflow list names the service";
    EXPECT_EQ(entry().name, "iPad") << "an ill-typed local name counts as none";
}

TEST_F(BluetoothRadioTest, BothEndpointsStoreTwoEntriesWithoutRoutesNoticeOrResume) {
    labOn();
    startTransport();
    willConnects = 0;
    // Under the production service alone this same name yields a route, a discovery notice and a
    // resume. With both services in one advertisement the hint is stored for both entries, but the
    // route stays empty and nothing follows from it.
    hear(advertisement({BluetoothEndpoint::production, BluetoothEndpoint::lab}, compactName()));
    ASSERT_EQ(transport->seenPeripherals.size(), 2u);
    for (const auto& key : {ipadKey, labKey}) {
        EXPECT_EQ(entry(key).wirelessHint, "W0101");
        EXPECT_FALSE(entry(key).route);
    }
    EXPECT_EQ(discoveryRequests, 0);
    EXPECT_FALSE(transport->resumeCandidate);
    EXPECT_EQ(willConnects, 0);
}

TEST_F(BluetoothRadioTest, ANoticeGoesForANewOrChangedHintOrRouteOnly) {
    startTransport();
    onIO([&] { transport->manuallyDisconnected.insert(ipadKey); });  // keeps the resume out of the way
    hearProduction(compactName(1));
    EXPECT_EQ(discoveryRequests, 1) << "a new peripheral with a hint";
    ASSERT_TRUE(entry().route);
    // The route's fields are busy, host and wake: an idle iPad that names this Mac, with wake 1
    // taken from the hint.
    EXPECT_EQ(*entry().route, (WirelessDiscovery::Route{false, hostText, 1}));
    hearProduction(compactName(1));
    EXPECT_EQ(discoveryRequests, 1) << "same hint, same route";
    hearProduction(compactName(2));
    EXPECT_EQ(discoveryRequests, 2) << "a new wake";
    // The full hint names the same iPad but carries no route. Two things change at once, the hint
    // text and the loss of the route, yet the count rises by one, from 2 to 3.
    hearProduction(BluetoothPeer::fullHint(Bytes(16, 1), "iPad13,4"));
    EXPECT_EQ(discoveryRequests, 3) << "the route vanished and the hint changed";
    hearProduction("Studio iPad");
    EXPECT_EQ(discoveryRequests, 3) << "no hint, no notice";
}

TEST_F(BluetoothRadioTest, NoLocalNameKeepsTheEntryAndANameThatIsNoHintClearsIt) {
    startTransport();
    onIO([&] { transport->manuallyDisconnected.insert(ipadKey); });
    hearProduction(compactName(3));
    // An advertisement without a local name says nothing new, so hint, route and wake 3 all
    // survive. The plain name further down does say something, and therefore clears hint and
    // route.
    hearProduction(std::nullopt);
    // The compact hint is never shown as the device's name; the entry reads "iPad" until a real
    // name arrives.
    EXPECT_EQ(entry().name, "iPad");
    EXPECT_EQ(entry().wirelessHint, "W0101");
    ASSERT_TRUE(entry().route);
    EXPECT_EQ(entry().route->wake, 3u);

    hearProduction("Studio iPad");
    EXPECT_EQ(entry().name, "Studio iPad");
    EXPECT_FALSE(entry().wirelessHint);
    EXPECT_FALSE(entry().route);
    hearProduction(std::nullopt);
    EXPECT_EQ(entry().name, "Studio iPad") << "the stored name stays";
}

TEST_F(BluetoothRadioTest, NamesAreTrimmedAndModelIdentifiersShortened) {
    struct Case {
        std::optional<std::string> localName;
        std::optional<std::string> ownName;
        std::string stored;
    };
    // The advertised name is used first, then the peripheral's own name, then "iPad". Trimming
    // comes before the model lookup: " iPad8,1" becomes "iPad8,1" and is then shortened. A name of
    // blanks alone is empty after trimming and falls through to "iPad".
    const Case cases[] = {
        {"  iPad13,4 \n", std::nullopt, IPadModelDB::shortName("iPad13,4")},
        {"   ", std::nullopt, "iPad"},
        {" Studio iPad ", std::nullopt, "Studio iPad"},
        {std::nullopt, " iPad8,1", IPadModelDB::shortName("iPad8,1")},
        {std::nullopt, std::nullopt, "iPad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        startTransport();
        // Set before the advertisement is heard, because the entry's name is worked out when the
        // advertisement arrives.
        ipad.device().setName(c.ownName);
        hearProduction(c.localName);
        EXPECT_EQ(entry().name, c.stored);
        EXPECT_FALSE(entry().wirelessHint);
        transport->stop();
        transport.reset();
    }
}

// --- The advertised resume -----------------------------------------------------------------------------

TEST_F(BluetoothRadioTest, APairedIPadAdvertisingItsRouteIsResumedAfter120ms) {
    startTransport();
    willConnects = 0;
    hearProduction(compactName());
    EXPECT_EQ(transport->resumeCandidate, ipadKey);
    EXPECT_EQ(willConnects, 1) << "the main thread hears of it at once";
    // Stops 1 ms short of the 120 ms wait. The next step brings the total to 121 ms, so the two
    // checks enclose the moment of the decision.
    executor.advance(0.119);
    EXPECT_FALSE(transport->peripheral);
    executor.advance(0.002);
    EXPECT_TRUE(transport->peripheral);
    // The candidate is spent once it turns into a link, which leaves room for a later one.
    EXPECT_FALSE(transport->resumeCandidate);
    ASSERT_TRUE(transport->connectionPlan);
    EXPECT_EQ(transport->connectionPlan->mode, DirectPairingMode::resume);
}

TEST_F(BluetoothRadioTest, AmbiguousOrPairingRequiringIPadsAreNeverResumed) {
    const Bytes twin{1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};  // same first two bytes
    struct Case {
        const char* name;
        std::vector<BluetoothTrustStore::StoredPeer> peers;
    };
    // In the first case the hint W0101 fits both stored iPads, so it cannot tell which one is
    // calling. In the second the match is unique, but the stored peer is marked as needing
    // pairing, so its old trust must not be used to resume.
    const Case cases[] = {
        {"two paired iPads match the hint",
         {testing::storedPeer(1, "Studio iPad", 1),
          {twin, peripheralNumber(2), "Twin", platform::SecureBytes(Bytes(32, 2)), std::nullopt, {}}}},
        {"requires pairing", {testing::storedPeer(1, "Studio iPad", 1, true)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keep(c.peers);
        startTransport(false);
        willConnects = 0;
        hearProduction(compactName());
        // Well past the 120 ms wait, so a decision that was merely late would still show up here.
        executor.advance(0.2);
        EXPECT_FALSE(transport->resumeCandidate);
        EXPECT_FALSE(transport->peripheral);
        EXPECT_EQ(willConnects, 0);
        transport->stop();
        transport.reset();
    }
}

TEST_F(BluetoothRadioTest, ASecondAdvertisementWithin120msStartsNoSecondDecision) {
    startTransport();
    willConnects = 0;
    hearProduction(compactName());
    executor.advance(0.05);
    hearProduction(compactName());
    // The generation would reach 2 if the repeated advertisement had begun a new decision.
    EXPECT_EQ(transport->resumeGeneration, 1u);
    EXPECT_EQ(willConnects, 1);
    // This is 130 ms after the first advertisement but only 80 ms after the second. Had the second
    // restarted the wait, there would be no link yet.
    executor.advance(0.08);
    EXPECT_TRUE(transport->peripheral) << "the first decision connects";
}

TEST_F(BluetoothRadioTest, ARouteChangeWithin120msGivesUpAndAsksForDiscovery) {
    startTransport();
    hearProduction(compactName(1));
    const int before = discoveryRequests;
    executor.advance(0.05);
    hearProduction(compactName(2));
    EXPECT_EQ(discoveryRequests, before + 1) << "the changed wake";
    // At 130 ms the confirmation has run and found wake 2 where the candidate was chosen with wake
    // 1. It drops the candidate without connecting and asks for discovery once more, hence two
    // requests above the starting count.
    executor.advance(0.08);
    EXPECT_FALSE(transport->peripheral);
    EXPECT_FALSE(transport->resumeCandidate);
    EXPECT_EQ(discoveryRequests, before + 2) << "the confirmation gave up";
}

TEST_F(BluetoothRadioTest, WithTheLabOffItsAdvertisementIsIgnoredAndItsPeripheralIsNotConnected) {
    // The iPad is stored for both endpoints, so missing trust cannot be the reason the lab side is
    // refused.
    keep({testing::storedPeer(1, "Studio iPad", 1)}, {testing::storedPeer(1, "Studio iPad", 1)});
    startTransport(false);
    hear(advertisement({BluetoothEndpoint::lab}, compactName()));
    EXPECT_TRUE(transport->seenPeripherals.empty()) << "a lab advertisement";
    hear(advertisement({BluetoothEndpoint::production, BluetoothEndpoint::lab}, "Studio iPad"));
    EXPECT_EQ(transport->seenPeripherals.size(), 1u) << "both services: production only";
    EXPECT_TRUE(transport->seenPeripherals.contains(ipadKey));

    // Calls connect directly, past discovery, which shows that the connect step itself refuses a
    // lab peripheral while the lab is off.
    onIO([&] {
        transport->connect(peripheralObject(labKey.peripheralID), labKey, DirectPairingMode::resume,
                           *store->peer(testing::trustKey(1, BluetoothEndpoint::lab)), std::nullopt,
                           std::nullopt, 0);
    });
    EXPECT_FALSE(transport->peripheral) << "no link to the lab endpoint";
    EXPECT_EQ(calls("connect peripheral="), 0u);
}

TEST_F(BluetoothRadioTest, TheSimulatedIPadsAdvertisementReachesTheHandler) {
    labOn();
    startTransport();
    ipad.advertise(compactName());
    // The advertisement now travels through the simulated radio, so the clock must move for it to
    // arrive. The step is also longer than the 120 ms resume wait.
    executor.advance(0.13);
    EXPECT_EQ(transport->seenPeripherals.size(), 2u) << "it serves both endpoints";
    EXPECT_FALSE(transport->peripheral) << "both endpoints: no resume";
    ipad.stopAdvertising();
}

}  // namespace
}  // namespace quillcast
