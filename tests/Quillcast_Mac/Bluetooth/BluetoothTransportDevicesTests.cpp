/*
 * Tests what the transport says about paired and seen iPads, and what changes when one is removed,
 * the trust store recovers or a cable hold begins. A test fills the store with keep(), makes the
 * transport with build(), reports peripherals through see(), then reads returned summaries or the
 * lists collected in trustedLists and deviceLists. Those collections grow as lists are published,
 * so their sizes count publications. Publishing runs inside onIO() or waits for
 * executor.runUntilIdle(), so checks on a collected list must follow one of these. Several tests
 * set the transport's fields directly to reach a state without a real link.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/Quillcast_Mac/Bluetooth/BluetoothTrustFixture.hpp"

namespace quillcast {
namespace {

using testing::peripheralNumber;
using testing::storedPeer;
using testing::trustKey;
constexpr auto production = BluetoothEndpoint::production;
constexpr auto lab = BluetoothEndpoint::lab;

struct BluetoothDeviceListsTest : testing::BluetoothTrustFixture {};

// Keeps the order and reduces each row to its key, so one vector comparison catches a wrong order
// as well as a missing or extra row.
std::vector<BluetoothTrustKey> idsOf(const std::vector<BluetoothTrustedDeviceSummary>& list) {
    std::vector<BluetoothTrustKey> ids;
    for (const auto& row : list) ids.push_back(row.id);
    return ids;
}

TEST_F(BluetoothDeviceListsTest, PairedIPadsAreOrderedByNameThenLabFirstThenPeerIDBytes) {
    // Three names differ only in case and so tie. The lab iPad wins the tie although its ID 0x03
    // is the highest of the three, then 0x01 goes before 0x02. "alpha" before "Zed" also needs a
    // comparison that ignores case, as the byte for 'Z' is lower than the byte for 'a'.
    keep({storedPeer(0x02, "iPad", 1), storedPeer(0x80, "Zed", 2), storedPeer(0x01, "ipad", 3),
          storedPeer(0x09, "alpha", 4)},
         {storedPeer(0x03, "IPAD", 5)});
    build();
    EXPECT_EQ(idsOf(transport->trustedDeviceSummaries()),
              (std::vector<BluetoothTrustKey>{trustKey(0x09), trustKey(0x03, lab), trustKey(0x01),
                                              trustKey(0x02), trustKey(0x80)}));
}

TEST_F(BluetoothDeviceListsTest, PeerIDsCompareAsUnsignedBytesAndAPrefixComesFirst) {
    struct Case {
        Bytes a, b;
        bool precedes;
    };
    // With signed bytes 0x80 would be negative and sort before 0x01, which the first two rows rule
    // out. Equal IDs must give false, because a sort needs a strict order. An empty ID is a prefix
    // of any longer one and precedes it.
    const std::vector<Case> cases{
        {{0x01}, {0x80}, true},       {{0x80}, {0x01}, false},       {{0x01, 0x02}, {0x01, 0x02}, false},
        {{0x01}, {0x01, 0x00}, true}, {{0x01, 0x00}, {0x01}, false}, {{}, {0x00}, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(BluetoothTransport::peerIDPrecedes(cases[i].a, cases[i].b), cases[i].precedes)
            << "case " << i;
}

TEST_F(BluetoothDeviceListsTest, SignalStrengthIsShownInThreeBuckets) {
    // Each pair is the raw value and the shown one. The limits belong to the stronger bucket: -55
    // still shows -55 and -56 shows -70, while -70 still shows -70 and -71 falls into the weakest.
    const std::vector<std::pair<int, int>> cases{{-20, -55}, {-55, -55}, {-56, -70}, {-60, -70},
                                                 {-70, -70}, {-71, -71}, {-100, -71}};
    for (auto [raw, shown] : cases) EXPECT_EQ(BluetoothTransport::rssiBucket(raw), shown) << raw;

    keep({storedPeer(1, "Seen", 1), storedPeer(2, "Unseen", 2)});
    build();
    // Only the first iPad is seen. Its -60 lies between -56 and -70 and shows as -70, while the
    // other has no reading and must land in the weakest bucket instead of showing a made-up
    // strength.
    see({production, peripheralNumber(1)}, "Seen", -60);
    auto list = transport->trustedDeviceSummaries();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].rssi, -70);
    EXPECT_EQ(list[1].rssi, -71) << "not seen at all";
}

TEST_F(BluetoothDeviceListsTest, ASeenPeripheralListsItsTrustedKeysInPeerIDOrder) {
    // Two trust records share peripheral 7, so a single seen row has to carry both keys. They are
    // stored with 0x80 first, so the expected order 0x01, 0x80 can't come from storage order. The
    // record for peripheral 8 must stay out of the row.
    keep({storedPeer(0x80, "Studio", 7), storedPeer(0x01, "Studio", 7), storedPeer(0x05, "Other", 8)});
    build();
    see({production, peripheralNumber(7)}, "Studio", -40, "W0a0b");
    onIO([&] { transport->publishDevices(); });
    ASSERT_EQ(deviceLists.size(), 1u);
    // The row holds the bucketed signal, so the raw -40 is expected as -55.
    const BluetoothDeviceSummary expected{
        {production, peripheralNumber(7)}, "Studio", -55, {trustKey(0x01), trustKey(0x80)}, "W0a0b"};
    EXPECT_EQ(deviceLists[0], std::vector<BluetoothDeviceSummary>{expected});
}

TEST_F(BluetoothDeviceListsTest, SeenIPadsAreOrderedByNameThenIdentifierTextOrLabFirst) {
    build();
    // Peripheral 0xB is reported before 0xA, and the lab iPads come after production ones, so the
    // expected order can't be the order of arrival.
    see({production, peripheralNumber(0xB)}, "ipad", -50);
    see({production, peripheralNumber(0xA)}, "iPad", -50);
    see({lab, peripheralNumber(0xC)}, "IPAD", -50);
    see({production, peripheralNumber(1)}, "Zed", -50);
    see({lab, peripheralNumber(2)}, "Alpha", -50);
    onIO([&] { transport->publishDevices(); });
    ASSERT_EQ(deviceLists.size(), 1u);
    std::vector<BluetoothDiscoveryKey> order;
    for (const auto& row : deviceLists[0]) order.push_back(row.id);
    // Among the three equal names, lab first; then the two production ones by identifier text.
    EXPECT_EQ(order, (std::vector<BluetoothDiscoveryKey>{{lab, peripheralNumber(2)},
                                                         {lab, peripheralNumber(0xC)},
                                                         {production, peripheralNumber(0xA)},
                                                         {production, peripheralNumber(0xB)},
                                                         {production, peripheralNumber(1)}}));
}

TEST_F(BluetoothDeviceListsTest, AnUnchangedListIsNotPublishedAgainButTheSeenListStillIs) {
    keep({storedPeer(1, "Studio", 1)});
    build();
    // The first call has a paired list to send. The seen list is still empty, which equals the
    // starting value it is compared with, so nothing goes out for it.
    onIO([&] { transport->publishTrustedDevices(); });
    EXPECT_EQ(trustedLists.size(), 1u);
    EXPECT_EQ(deviceLists.size(), 0u) << "an empty seen list equals the last one";

    // The stranger is not paired, so only the seen list differs. One call to
    // publishTrustedDevices() compares both lists and sends each on its own merit.
    see({production, peripheralNumber(9)}, "Stranger", -80);
    onIO([&] { transport->publishTrustedDevices(); });
    EXPECT_EQ(trustedLists.size(), 1u) << "the paired list did not change";
    EXPECT_EQ(deviceLists.size(), 1u);

    see({production, peripheralNumber(9)}, "Stranger", -81);  // the same bucket
    // Rows are compared after bucketing: -80 and -81 both give -71, so small swings in signal
    // cause no new list.
    onIO([&] { transport->publishTrustedDevices(); });
    EXPECT_EQ(deviceLists.size(), 1u);

    // The paired row moves from -71, the value for an unseen iPad, to -55, and the seen list gains
    // a row. Both lists therefore change in one call.
    see({production, peripheralNumber(1)}, "Studio", -50);  // the paired iPad appears
    onIO([&] { transport->publishTrustedDevices(); });
    ASSERT_EQ(trustedLists.size(), 2u);
    EXPECT_EQ(trustedLists[1][0].rssi, -55);
    EXPECT_EQ(deviceLists.size(), 2u);
}

// --- Queries -------------------------------------------------------------------------------------------

TEST_F(BluetoothDeviceListsTest, TrustedPeerHidesUnknownAndRePairingIPads) {
    keep({storedPeer(1, "Ready", 1), storedPeer(2, "Stale", 2, true)});
    build();
    auto ready = transport->trustedPeer(trustKey(1));
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->name, "Ready");
    // Three separate reasons to get nothing: the iPad must pair again, the ID is unknown, and the
    // ID is known but on the other endpoint. The endpoint is part of the key, so a production
    // record never answers for lab.
    EXPECT_FALSE(transport->trustedPeer(trustKey(2)));
    EXPECT_FALSE(transport->trustedPeer(trustKey(4)));
    EXPECT_FALSE(transport->trustedPeer(trustKey(1, lab)));
    auto list = transport->trustedDeviceSummaries();
    EXPECT_EQ(list.at(1).requiresPairing, true) << "the requirement shows in the list";
}

TEST_F(BluetoothDeviceListsTest, AConnectionIsPendingWhileALinkAManualConnectionOrAResumeIsUnderWay) {
    build();
    EXPECT_FALSE(transport->isConnectionPending());
    const BluetoothDiscoveryKey key{production, peripheralNumber(1)};
    // Each of the three sources is set alone and cleared before the next, so every check proves
    // that its source is enough by itself.
    transport->resumeCandidate = key;
    EXPECT_TRUE(transport->isConnectionPending());
    transport->resumeCandidate.reset();
    transport->manualConnection =
        BluetoothTransport::ManualConnection{{platform::UUID::random(), key, "iPad"}, key};
    EXPECT_TRUE(transport->isConnectionPending());
    transport->manualConnection.reset();
    // begin() can refuse, so its result is asserted; otherwise the pending check below would fail
    // for a misleading reason.
    ASSERT_TRUE(transport->endpointSession.begin(key, std::nullopt));
    EXPECT_TRUE(transport->isConnectionPending());
    EXPECT_EQ(transport->currentSession(), transport->endpointSession);
}

TEST_F(BluetoothDeviceListsTest, LocalIdentityOpensTheStoreOnlyOnceStartedAndMakesNoCentral) {
    keep({});
    build(false);
    EXPECT_FALSE(transport->localIdentity(production));
    EXPECT_FALSE(transport->trustStore) << "not started: nothing is opened";
    // Only the flag is set and start() is not called, so a central counted below could only come
    // from localIdentity() itself.
    transport->started = true;
    EXPECT_EQ(transport->localIdentity(production), hostID);
    EXPECT_EQ(transport->localIdentity(lab), hostID);
    EXPECT_TRUE(transport->trustStore);
    EXPECT_EQ(centralsMade, 0);
}

// --- Removing, reloading, holding ------------------------------------------------------------------------

TEST_F(BluetoothDeviceListsTest, RemovingAPairedIPadForgetsItsRoutesRecordAndDisconnectedPeripheral) {
    keep({storedPeer(1, "Studio", 1), storedPeer(2, "Other", 2)});
    build();
    const BluetoothDiscoveryKey studio{production, peripheralNumber(1)};
    const BluetoothDiscoveryKey other{production, peripheralNumber(2)};
    // Traces of the iPad are planted in every place the removal has to clean. This set is keyed by
    // peripheral and the ones below by trust key, so the removal has to map the trust key to its
    // peripheral. The second iPad's entry shows that only the matching one goes.
    transport->manuallyDisconnected = {studio, other};
    transport->observedWake[trustKey(1)] = 4;
    transport->compactWake.insert(trustKey(1));
    transport->advertisedRoutes[trustKey(1)] = {false, hostText, 4};
    transport->setUserDisconnected(true, trustKey(1));
    const std::string record = BluetoothTransport::userDisconnectedKey(trustKey(1));
    ASSERT_TRUE(defaults->contains(record));

    EXPECT_TRUE(transport->removeTrustedPeer(trustKey(1)));
    EXPECT_FALSE(store->peer(trustKey(1)));
    EXPECT_FALSE(defaults->contains(record));
    EXPECT_FALSE(defaults->contains(record + ".compact"));
    EXPECT_EQ(transport->manuallyDisconnected, std::unordered_set<BluetoothDiscoveryKey>{other})
        << "the removed iPad's peripheral is free again";
    EXPECT_FALSE(transport->observedWake.contains(trustKey(1)));
    EXPECT_FALSE(transport->compactWake.contains(trustKey(1)));
    EXPECT_FALSE(transport->advertisedRoutes.contains(trustKey(1)));
    // The new paired list is published by queued work, so it is there only after the executor has
    // run.
    executor.runUntilIdle();
    ASSERT_EQ(trustedLists.size(), 1u);
    EXPECT_EQ(idsOf(trustedLists[0]), std::vector<BluetoothTrustKey>{trustKey(2)});
}

TEST_F(BluetoothDeviceListsTest, RemovingIsTrueForAnUnknownIPadAndFalseWhenTheKeychainFails) {
    keep({storedPeer(1, "Studio", 1)});
    build();
    const std::size_t writes = persistence->writes;
    // An unknown iPad counts as removed, since the wanted end state already holds. The write count
    // taken before shows that the store is not written for it.
    EXPECT_TRUE(transport->removeTrustedPeer(trustKey(9)));
    EXPECT_EQ(persistence->writes, writes) << "nothing to write";
    executor.runUntilIdle();
    // Cleared so that an empty collection further down proves the failed removal published
    // nothing.
    trustedLists.clear();

    transport->setUserDisconnected(true, trustKey(1));
    transport->manuallyDisconnected.insert({production, peripheralNumber(1)});
    // The removal has to be all or nothing. When the write fails, the peer, the user's disconnect
    // record and the held peripheral must all remain, or the iPad would still be trusted with part
    // of its state lost.
    persistence->failWrites(std::make_exception_ptr(AppleKeychainStoreError(-25308)));
    EXPECT_FALSE(transport->removeTrustedPeer(trustKey(1)));
    EXPECT_TRUE(store->peer(trustKey(1)));
    EXPECT_TRUE(defaults->contains(BluetoothTransport::userDisconnectedKey(trustKey(1))));
    EXPECT_EQ(transport->manuallyDisconnected.size(), 1u);
    executor.runUntilIdle();
    EXPECT_TRUE(trustedLists.empty());

    // Without an opened store the removal can't be carried out, so the answer is false and not the
    // true given for an unknown iPad.
    build(false);
    EXPECT_FALSE(transport->removeTrustedPeer(trustKey(1))) << "no store";
}

TEST_F(BluetoothDeviceListsTest, ReloadAfterAClearedKeychainErrorRecoversOnceAndReconnects) {
    keep({storedPeer(1, "Studio", 1)});
    // Reads fail before the transport is built, so it starts with a trust error outstanding. That
    // error is what makes reloadTrust() do any work later.
    persistence->failReads(std::make_exception_ptr(AppleKeychainStoreError(-25308)));
    build();
    transport->start();
    executor.runUntilIdle();
    ASSERT_EQ(centralsMade, 1);
    trustedLists.clear();
    transport->manager.reset();  // so the reconnect decision shows by making a central

    transport->reloadTrust();
    executor.runUntilIdle();
    EXPECT_EQ(trustRecoveries, 0) << "still failing: nothing happens";
    EXPECT_EQ(centralsMade, 1);
    EXPECT_TRUE(trustedLists.empty());

    // A null exception pointer turns the read failure off again.
    persistence->failReads(nullptr);
    transport->reloadTrust();
    executor.runUntilIdle();
    // One successful reload reports the recovery, publishes the paired list and takes the
    // reconnect decision. With the manager reset above, that decision makes a second central, so
    // the count goes from 1 to 2.
    EXPECT_EQ(trustRecoveries, 1);
    ASSERT_EQ(trustedLists.size(), 1u);
    EXPECT_EQ(idsOf(trustedLists[0]), std::vector<BluetoothTrustKey>{trustKey(1)});
    EXPECT_EQ(centralsMade, 2);

    // Once the error is cleared, a reload must not even read the store, so the read count is
    // compared and not just the recovery count.
    const std::size_t reads = persistence->reads;
    transport->reloadTrust();
    executor.runUntilIdle();
    EXPECT_EQ(persistence->reads, reads) << "no error left: no reload";
    EXPECT_EQ(trustRecoveries, 1);
}

TEST_F(BluetoothDeviceListsTest, ACableHoldDropsAPendingResume) {
    build();
    const BluetoothDiscoveryKey key{production, peripheralNumber(1)};
    transport->resumeCandidate = key;
    // An inactive hold must leave the pending resume alone; only a pause drops it.
    transport->setCableHold(USBWirelessHold::inactive());
    EXPECT_EQ(transport->resumeCandidate, key);
    transport->setCableHold(USBWirelessHold::paused(trustKey(1)));
    EXPECT_EQ(transport->cableHold, USBWirelessHold::paused(trustKey(1)));
    EXPECT_FALSE(transport->resumeCandidate);
    executor.runUntilIdle();
    // Dropping the candidate asks for discovery once. The later change of hold finds no candidate
    // and must not add a request.
    EXPECT_EQ(discoveryRequests, 1);

    transport->setCableHold(USBWirelessHold::paused(std::nullopt));
    executor.runUntilIdle();
    EXPECT_EQ(discoveryRequests, 1) << "no candidate, no request";
}

}  // namespace
}  // namespace quillcast
