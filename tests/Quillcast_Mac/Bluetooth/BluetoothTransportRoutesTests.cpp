/*
 * Checks which wireless routes to an iPad may be used, above all after the user has disconnected
 * it. A disconnect writes the last observed wake to the defaults; a later route is admitted if it
 * is idle and its wake is newer, and admission removes that record. Wakes from Wi-Fi are full
 * 32-bit values, while those from Bluetooth advertisements are compact and compared over 8 bits.
 * The transport marks which observed wakes are compact, because that decides how later ones are
 * compared. The tests plant this state directly and then ask for admission or publish new routes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/Quillcast_Mac/Bluetooth/BluetoothTrustFixture.hpp"
#include "tests/support/Hex.hpp"

namespace quillcast {
namespace {

using testing::peripheralNumber;
using testing::storedPeer;
using testing::trustKey;
using Route = WirelessDiscovery::Route;
constexpr auto production = BluetoothEndpoint::production;

struct BluetoothRoutesTest : testing::BluetoothTrustFixture {
    const BluetoothTrustKey studio = trustKey(1);
    const BluetoothDiscoveryKey studioPeripheral{production, peripheralNumber(1)};
    // Built from studio, so it must stay declared after it: members are initialised in declaration
    // order.
    std::string record = BluetoothTransport::userDisconnectedKey(studio);

    void SetUp() override {
        // Two paired iPads, so a test can show that a rule for one leaves the other alone.
        keep({storedPeer(1, "Studio", 1), storedPeer(2, "Other", 2)});
        build();
    }
    // The user disconnected with this wake observed (compact or not).
    void disconnectAt(std::uint32_t wake, bool compact) {
        // The record is taken from the observed wake and its compact mark, so both are set before
        // the disconnect. They are removed afterwards, so that the next route is judged against
        // the record alone.
        transport->observedWake[studio] = wake;
        if (compact) transport->compactWake.insert(studio);
        transport->setUserDisconnected(true, studio);
        transport->compactWake.erase(studio);
        transport->observedWake.clear();
    }
    // A full-width route, as from Wi-Fi; the second argument of admitRoute marks a compact one.
    // Passing no host stands for a route that names no Mac.
    bool wifi(bool busy, std::uint32_t wake, std::optional<std::string> host = hostText) {
        return transport->admitRoute(studio, false, busy, host, wake);
    }
    // The same question for a compact route, as from a Bluetooth advertisement.
    bool advertised(bool busy, std::uint32_t wake, std::optional<std::string> host = hostText) {
        return transport->admitRoute(studio, true, busy, host, wake);
    }
};

TEST_F(BluetoothRoutesTest, TheRecordKeyNamesEndpointAndBase64PeerID) {
    // Stored records are found again by this exact text, so a change to the format would orphan
    // them. The ID's sixteen bytes make 24 Base64 characters including padding, and the slash
    // shows that the standard alphabet is used.
    const Bytes id = testing::hex("00112233445566778899aabbccddeeff");
    EXPECT_EQ(BluetoothTransport::userDisconnectedKey({BluetoothEndpoint::lab, id}),
              "Quillcast.userDisconnected.lab.ABEiM0RVZneImaq7zN3u/w==");
    EXPECT_EQ(BluetoothTransport::userDisconnectedKey({production, id}),
              "Quillcast.userDisconnected.production.ABEiM0RVZneImaq7zN3u/w==");
}

TEST_F(BluetoothRoutesTest, AUserDisconnectRecordsTheObservedWakeAndWhetherItWasCompact) {
    transport->setUserDisconnected(true, studio);
    // With no wake observed the record is 0 and not absent, so the disconnect still holds back
    // busy routes and lets a first wake of 1 count as newer.
    EXPECT_EQ(defaults->object(record), platform::PropertyList(0)) << "no wake observed yet";
    EXPECT_EQ(defaults->boolean(record + ".compact"), false);

    // Larger than a signed 32-bit value can hold. It must come back as the same positive number;
    // stored as a signed 32-bit integer it would read as -16.
    transport->observedWake[studio] = 0xfffffff0u;
    transport->compactWake.insert(studio);
    transport->setUserDisconnected(true, studio);
    EXPECT_EQ(defaults->integer(record), 0xfffffff0);
    EXPECT_EQ(defaults->boolean(record + ".compact"), true);

    // Both iPads are marked as disconnected by hand. Lifting the disconnect for one frees that
    // iPad's peripheral and must leave the second entry in place.
    transport->manuallyDisconnected = {studioPeripheral, {production, peripheralNumber(2)}};
    transport->setUserDisconnected(false, studio);
    EXPECT_FALSE(defaults->contains(record));
    EXPECT_FALSE(defaults->contains(record + ".compact"));
    EXPECT_EQ(transport->manuallyDisconnected.size(), 1u);
    EXPECT_FALSE(transport->manuallyDisconnected.contains(studioPeripheral));
}

TEST_F(BluetoothRoutesTest, A32BitRecordAdmitsOnlyANewerWakeFromAnIdleIPad) {
    struct Case {
        std::uint32_t recorded;
        bool busy;
        std::uint32_t wake;
        bool admitted;
    };
    // Newer means that wake minus record, modulo 2^32, lies between 1 and 0x7fffffff. From
    // 0xffffffff to 0 the difference is 1, so the wrap is admitted. From 5, a step of 0x7fffffff
    // is the furthest that still counts as ahead, and one more reads as behind.
    const std::vector<Case> cases{
        {10, false, 10, false},
        {10, false, 11, true},
        {10, true, 11, false},
        {10, false, 9, false},
        {0xffffffffu, false, 0, true},
        {5, false, 5 + 0x7fffffffu, true},
        {5, false, 5 + 0x80000000u, false},
        {250, false, 3, false},  // 32-bit: 3 is behind 250
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        disconnectAt(c.recorded, false);
        EXPECT_EQ(wifi(c.busy, c.wake), c.admitted) << "case " << i;
        // A refused route must leave the record standing, or the next attempt would get through
        // without the check.
        EXPECT_EQ(defaults->contains(record), !c.admitted)
            << "case " << i << ": an admitted route lifts the record";
    }
}

TEST_F(BluetoothRoutesTest, ACompactRecordComparesEightBitsAndWraps) {
    struct Case {
        bool compactRecord;
        bool compactRoute;
        std::uint32_t recorded;
        std::uint32_t wake;
        bool admitted;
    };
    // If either side is compact, the difference is taken modulo 256 and 1 to 127 counts as newer.
    // From 250, wake 3 gives 9 and is admitted, while 200 gives 206 and is behind. With two full
    // values, 250 and 3 are refused, as the test above shows, so losing the compact mark would
    // change the answer.
    const std::vector<Case> cases{
        {true, true, 250, 3, true},          // wraps: 3 is 9 ahead of 250
        {true, true, 250, 200, false},       // behind
        {true, true, 250, 250, false},       // the same
        {true, false, 250, 3, true},         // a Wi-Fi route is read over 8 bits against a compact record
        {false, true, 250, 3, true},         // a compact advertisement always compares 8 bits
        {false, true, 10, 10 + 128, false},  // 128 ahead reads as behind
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        disconnectAt(c.recorded, c.compactRecord);
        EXPECT_EQ(transport->admitRoute(studio, c.compactRoute, false, hostText, c.wake), c.admitted)
            << "case " << i;
    }
}

TEST_F(BluetoothRoutesTest, ARouteMustNameThisMacAndTheCableHoldMayRefuseIt) {
    EXPECT_TRUE(wifi(true, 1)) << "no record: busy does not matter";
    // The host check comes on top of the wake rules: it refuses a route even when there is no
    // disconnect to respect.
    EXPECT_FALSE(wifi(false, 1, "0badf00d")) << "another Mac, even without a record";
    EXPECT_FALSE(wifi(false, 1, std::nullopt));
    EXPECT_FALSE(wifi(false, 1, "C0FFEE01")) << "the short form is lower-case hex";

    // A hold for one iPad refuses both its Wi-Fi and its advertised routes. A hold without an
    // iPad, set further down, refuses the other paired one too.
    transport->setCableHold(USBWirelessHold::paused(studio));
    EXPECT_FALSE(wifi(false, 1));
    EXPECT_FALSE(advertised(false, 1));
    EXPECT_TRUE(transport->admitRoute(trustKey(2), false, false, hostText, 1)) << "another iPad";
    transport->setCableHold(USBWirelessHold::paused(std::nullopt));
    EXPECT_FALSE(transport->admitRoute(trustKey(2), false, false, hostText, 1));
    transport->setCableHold(USBWirelessHold::inactive());
    EXPECT_TRUE(wifi(false, 1));
}

TEST_F(BluetoothRoutesTest, WithoutAHostIdentityNoRouteIsAdmitted) {
    persistence = std::make_shared<MemoryBluetoothTrustPersistence>();
    persistence->failReads(std::make_exception_ptr(AppleKeychainStoreError(-25308)));
    // The transport is built again so that it works with the store whose reads fail. Even a route
    // naming this Mac is then refused, because there is no host identity to match it against.
    build();
    EXPECT_FALSE(wifi(false, 1));
    build(false);
    EXPECT_FALSE(wifi(false, 1)) << "no store";
}

TEST_F(BluetoothRoutesTest, OnlyAnUnsigned32BitNumberCountsAsARecordYetAnyValueKeepsTheWake) {
    struct Case {
        const char* name;
        platform::PropertyList value;
    };
    // None of these is an unsigned 32-bit integer. The fourth, 2^32, is one above the largest
    // allowed value.
    const std::vector<Case> cases{
        {"a Boolean", platform::PropertyList(true)},
        {"a text", platform::PropertyList("10")},
        {"a negative number", platform::PropertyList(-1)},
        {"beyond 32 bits", platform::PropertyList(std::int64_t{1} << 32)},
        {"a fraction", platform::PropertyList(10.5)},
    };
    for (const Case& c : cases) {
        defaults->set(record, c.value);
        transport->observedWake[studio] = 7;
        transport->updateAdvertisedRoutes({});
        EXPECT_EQ(transport->observedWake.count(studio), 1u) << c.name << ": kept while any record is there";
        // A busy route would be refused if a valid record existed, so admission here shows that
        // the value was not read as one.
        EXPECT_TRUE(wifi(true, 1)) << c.name << ": no record, so busy does not matter";
        EXPECT_TRUE(defaults->contains(record)) << c.name << ": not a record, so not removed";
    }
    // Stored as a floating-point number without a fraction, it is read as the record 10. Wake 10
    // is then not newer, so the route is refused.
    defaults->set(record, platform::PropertyList(10.0));
    EXPECT_FALSE(wifi(false, 10)) << "an integral real is a number";
}

TEST_F(BluetoothRoutesTest, AnAdmittedRecordFreesThePeripheralAndLiftsTheReconnectPause) {
    std::vector<BluetoothAvailability> availability;
    transport->onAvailabilityChanged = [&](BluetoothAvailability a) { availability.push_back(a); };
    transport->start();
    executor.advance(1.0);  // the central reports the radio on
    ASSERT_EQ(availability, std::vector<BluetoothAvailability>{BluetoothAvailability::available});
    // Removes the report that the radio is on, so what follows can only come from the lifted
    // pause.
    availability.clear();
    // Record 3 and the later wake 4 make the route newer. That single admission has to free the
    // peripheral, clear the pause and report the transport as available again.
    disconnectAt(3, false);
    transport->manuallyDisconnected.insert(studioPeripheral);
    transport->retryPolicy.pause = BluetoothRetryPolicy::Pause::unauthenticatedRevoke;
    EXPECT_TRUE(wifi(false, 4));
    EXPECT_FALSE(transport->manuallyDisconnected.contains(studioPeripheral));
    EXPECT_FALSE(transport->retryPolicy.pause);
    // The availability report is queued and not made inside the admission call, so it has to be
    // run before the list is compared.
    executor.runUntilIdle();
    EXPECT_EQ(availability, std::vector<BluetoothAvailability>{BluetoothAvailability::available});
}

TEST_F(BluetoothRoutesTest, AnAdvertisementDefersToAWiFiRouteThatIsAsFresh) {
    struct Case {
        const char* name;
        Route route;
        bool busy;
        std::uint32_t wake;
        bool admitted;
        std::optional<std::uint32_t> observed;  // afterwards
        bool compact;
    };
    // The advertisement's wake is held against the low byte of the route's, 0x05 of 0x105. On a
    // tie the advertisement passes only if the route itself is usable, meaning idle and naming
    // this Mac, and nothing is observed. 0x04 is behind and refused. 0x06 is ahead, so it is
    // admitted and stored as a compact observation.
    const std::vector<Case> cases{
        {"the same wake as the route", {false, hostText, 0x105}, false, 0x05, true, std::nullopt, false},
        {"the route is busy", {true, hostText, 0x105}, false, 0x05, false, std::nullopt, false},
        {"the route names another Mac", {false, "0badf00d", 0x105}, false, 0x05, false, std::nullopt, false},
        {"older than the route", {false, hostText, 0x105}, false, 0x04, false, std::nullopt, false},
        {"a busy advertisement of the route's wake",
         {false, hostText, 0x105},
         true,
         0x05,
         true,
         std::nullopt,
         false},
        {"newer than the route", {false, hostText, 0x105}, false, 0x06, true, 0x06, true},
    };
    for (const Case& c : cases) {
        // An observation left by an earlier case would otherwise show up in the comparison below.
        transport->observedWake.clear();
        transport->compactWake.clear();
        transport->advertisedRoutes = {{studio, c.route}};
        EXPECT_EQ(advertised(c.busy, c.wake), c.admitted) << c.name;
        // Looked up with find because operator[] would insert a wake of 0 and make a missing
        // observation look like a real one.
        auto observed = transport->observedWake.find(studio);
        EXPECT_EQ(observed == transport->observedWake.end() ? std::nullopt : std::optional(observed->second),
                  c.observed)
            << c.name;
        EXPECT_EQ(transport->compactWake.contains(studio), c.compact) << c.name;
    }
}

TEST_F(BluetoothRoutesTest, ANewerAdvertisementDropsTheBackoffAndIsObservedAsCompact) {
    transport->observedWake[studio] = 7;
    transport->retryPolicy.backoff[studioPeripheral] = {3, 2000};
    // Wake 8 is ahead of 7, so it is observed even though the iPad is busy. The back-off goes only
    // with the idle advertisement that follows.
    EXPECT_TRUE(advertised(true, 8));
    EXPECT_TRUE(transport->retryPolicy.backoff.contains(studioPeripheral)) << "busy: the back-off stays";
    EXPECT_EQ(transport->observedWake[studio], 8u);
    EXPECT_TRUE(transport->compactWake.contains(studio));

    EXPECT_TRUE(advertised(false, 9));
    EXPECT_FALSE(transport->retryPolicy.backoff.contains(studioPeripheral));
    EXPECT_EQ(transport->observedWake[studio], 9u);
}

TEST_F(BluetoothRoutesTest, AWakeLearntOverUSBIsFullAndDropsTheBackoff) {
    transport->compactWake.insert(studio);
    transport->retryPolicy.backoff[studioPeripheral] = {3, 2000};
    // A full value replaces the compact mark as well as the wake. With the mark left behind,
    // 0x12345 would later be compared by its low byte alone.
    transport->observeWake(studio, 0x12345);
    EXPECT_EQ(transport->observedWake[studio], 0x12345u);
    EXPECT_FALSE(transport->compactWake.contains(studio));
    EXPECT_FALSE(transport->retryPolicy.backoff.contains(studioPeripheral));
}

TEST_F(BluetoothRoutesTest, WiFiRoutesReplaceTheLastOnesAndPruneObservedWakes) {
    const BluetoothTrustKey stranger = trustKey(7), held = trustKey(8), recorded = trustKey(9),
                            routed = trustKey(10);
    // Each iPad but the stranger has one reason to keep its wake: studio is paired, and the others
    // are held by the cable, recorded as disconnected, or named by a new route.
    transport->observedWake = {{studio, 1}, {stranger, 2}, {held, 3}, {recorded, 4}, {routed, 5}};
    transport->compactWake = {stranger, held};
    transport->cableHold = USBWirelessHold::paused(held);
    transport->setUserDisconnected(true, recorded);
    // An old route for the stranger. The update replaces the whole table, so this route must
    // vanish and must not save the stranger's wake.
    transport->advertisedRoutes = {{stranger, Route{}}};

    transport->updateAdvertisedRoutes({{routed, Route{false, hostText, 50}}});
    EXPECT_EQ(transport->advertisedRoutes.size(), 1u);
    // The routed iPad's wake also moves from 5 to the route's 50, while the stranger loses both
    // its wake and its compact mark.
    EXPECT_EQ(transport->observedWake, (std::unordered_map<BluetoothTrustKey, std::uint32_t>{
                                           {studio, 1}, {held, 3}, {recorded, 4}, {routed, 50}}))
        << "paired, held, recorded and routed iPads keep their wakes";
    EXPECT_EQ(transport->compactWake, std::unordered_set<BluetoothTrustKey>{held});
}

TEST_F(BluetoothRoutesTest, ACompactObservationAheadOfTheWiFiRouteIsKept) {
    struct Case {
        std::uint32_t observed;
        std::uint32_t routeWake;
        std::uint32_t after;
        bool compact;
    };
    // Compares the observation with the route's low byte. 0x09 is one ahead of 0x08 and stays,
    // still marked compact. 0x02 is four ahead of 0xfe across the wrap and stays too. An equal or
    // older one gives way to the full value, which also clears the mark.
    const std::vector<Case> cases{
        {0x09, 0x108, 0x09, true},    // the advertisement is one ahead over 8 bits
        {0x08, 0x108, 0x108, false},  // equal: the route's full value wins
        {0x07, 0x108, 0x108, false},  // behind
        {0x02, 0xfe, 0x02, true},     // ahead across the wrap
    };
    for (const Case& c : cases) {
        transport->observedWake = {{studio, c.observed}};
        transport->compactWake = {studio};
        transport->updateAdvertisedRoutes({{studio, Route{false, hostText, c.routeWake}}});
        EXPECT_EQ(transport->observedWake[studio], c.after) << c.observed;
        EXPECT_EQ(transport->compactWake.contains(studio), c.compact) << c.observed;
    }
}

TEST_F(BluetoothRoutesTest, CallsFromOtherQueuesWaitForTheIOQueue) {
    // The Wi-Fi transport asks from its own queue: the answer is computed on the I/O queue.
    auto wifiQueue =
        platform::DispatchQueue::make("com.quillcast.wireless.udp", platform::DispatchQoS::userInitiated);
    // Both start empty, so a block that never ran would fail the checks instead of passing as
    // false.
    std::optional<bool> admitted, pending;
    wifiQueue->async([&] {
        // With no wake observed this records 0, so wake 1 in the next call is newer and is
        // admitted. That works because each call has taken effect on the I/O queue before it
        // returns to the Wi-Fi queue.
        transport->setUserDisconnected(true, studio);
        admitted = wifi(false, 1);
        pending = transport->isConnectionPending();
    });
    // The queued block runs here, while the locals it captured by reference are still in scope.
    executor.runUntilIdle();
    EXPECT_EQ(admitted, true);
    EXPECT_EQ(pending, false);
    // The admission lifted the record that the same block had written just before it.
    EXPECT_FALSE(defaults->contains(record));
}

}  // namespace
}  // namespace quillcast
