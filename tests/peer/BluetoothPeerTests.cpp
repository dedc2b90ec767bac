/*
 * Runs a BluetoothPeer, the simulated iPad, against a simulated central on the same radio and
 * checks what each side sees of the other. The fixture builds both ends, and connectAndSubscribe()
 * takes the Mac's side through connection, discovery and subscription. After that, a test writes
 * through the peripheral and reads the peer's hook, or notifies through the peer and reads the
 * values the delegate collected. Radio work is let through by executor.advance, so an expectation
 * on delivered data comes after an advance. The two hint tests need no radio and check the encoded
 * names byte by byte.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/CoreBluetooth/SimulatedCentralManager.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"
#include "platform/Foundation/Base64.hpp"
#include "shared/BluetoothEndpointProfile.hpp"
#include "tests/peer/BluetoothPeer.hpp"
#include "tests/support/Hex.hpp"

using namespace quillcast;
using namespace quillcast::platform;
using quillcast::testing::hex;

namespace {

const UUID ipadID = *UUID::parse("11111111-2222-3333-4444-555555555555");

// One object serves as delegate of both the manager and the peripheral. Values from every
// subscribed characteristic go into the one list in order of arrival, so a test can check order
// across endpoints but not which characteristic a value came from.
struct Central final : CBCentralManagerDelegate, CBPeripheralDelegate {
    std::shared_ptr<CBPeripheral> peripheral;
    std::optional<std::string> localName;
    std::vector<Bytes> values;
    void centralManagerDidUpdateState(CBCentralManager&) override {}
    void centralManagerDidDiscoverPeripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>& p,
                                             const CBAdvertisementData& data, int) override {
        peripheral = p;
        if (auto name = data.get<std::string>(CBAdvertisementDataLocalNameKey)) localName = *name;
    }
    void peripheralDidUpdateValue(const std::shared_ptr<CBPeripheral>&,
                                  const std::shared_ptr<CBCharacteristic>& c,
                                  const std::optional<CBError>&) override {
        values.push_back(*c->value());
    }
};

struct PeerFixture : ::testing::Test {
    ManualExecutor executor;
    std::shared_ptr<SimulatedRadio> radio = SimulatedRadio::make();
    // Held by pointer so that a test can destroy the peer in the middle of a callback. The
    // reference below names the same object and must not be used after ownedPeer.reset().
    std::unique_ptr<BluetoothPeer> ownedPeer = std::make_unique<BluetoothPeer>(radio, ipadID);
    BluetoothPeer& peer = *ownedPeer;
    std::shared_ptr<Central> delegate = std::make_shared<Central>();
    std::shared_ptr<SimulatedCentralManager> central =
        radio->makeCentral(delegate, DispatchQueue::make("com.quillcast.mac.bluetooth"));

    // Connects and subscribes to both characteristics of every service, as the Mac does.
    void connectAndSubscribe() {
        executor.advance(0.01);
        // The peripheral is looked up by its identifier, so no scan or advertisement is needed;
        // at(0) throws if the radio does not know the iPad.
        auto p = central->retrievePeripherals({ipadID}).at(0);
        p->setDelegate(delegate);
        // Set by hand because the discovery callback, which otherwise fills it, does not run
        // without a scan.
        delegate->peripheral = p;
        central->connect(p);
        executor.advance(1);
        p->discoverServices(std::nullopt);
        // Each step needs the result of the one before: services() and characteristics() are
        // dereferenced below, so time must pass after each request before the next loop reads
        // them.
        executor.advance(1);
        for (auto& service : *p->services()) p->discoverCharacteristics(std::nullopt, service);
        executor.advance(1);
        for (auto& service : *p->services())
            for (auto& c : *service->characteristics()) p->setNotifyValue(true, c);
        executor.advance(1);
    }
    // Searches the service of the endpoint first and then the characteristic within it. Works only
    // after connectAndSubscribe(), and gives nullptr when the service or the characteristic is not
    // there.
    std::shared_ptr<CBCharacteristic> characteristic(BluetoothEndpoint endpoint, const CBUUID& uuid) {
        for (auto& service : *delegate->peripheral->services())
            if (service->uuid() == BluetoothPeer::serviceUUID(endpoint))
                for (auto& c : *service->characteristics())
                    if (c->uuid() == uuid) return c;
        return nullptr;
    }
};

TEST_F(PeerFixture, OffersBothEndpointsServicesWithTheProfilesUUIDsAndProperties) {
    connectAndSubscribe();
    for (BluetoothEndpoint endpoint : allBluetoothEndpoints) {
        auto profile = BluetoothEndpointProfile::current(endpoint);
        auto event = characteristic(endpoint, CBUUID(profile.eventCharacteristicUUID));
        auto control = characteristic(endpoint, CBUUID(profile.controlCharacteristicUUID));
        ASSERT_TRUE(event && control) << rawValue(endpoint);
        EXPECT_EQ(event->service()->uuid(), CBUUID(profile.serviceUUID));
        EXPECT_EQ(event->properties().rawValue, CBCharacteristicProperties::notify);
        // The Core Bluetooth bits for write without response (0x04), write (0x08) and notify
        // (0x10), 0x1C together: the Mac writes to this characteristic and gets its answers on it.
        EXPECT_EQ(control->properties().rawValue, 0x04u | 0x08u | 0x10u);
        EXPECT_TRUE(peer.isSubscribed(endpoint));
    }
}

TEST_F(PeerFixture, ControlWritesArriveByEndpointAndNotificationsReachTheMac) {
    connectAndSubscribe();
    auto labControl =
        characteristic(BluetoothEndpoint::lab, BluetoothPeer::controlUUID(BluetoothEndpoint::lab));
    std::vector<BluetoothEndpoint> seen;
    peer.onControlWrite([&](const BluetoothPeer::ControlWrite& w) {
        seen.push_back(w.endpoint);
        // Notifies from inside the write hook, so this also checks that the peer can be called
        // again while it is delivering a write.
        peer.notifyControl(w.endpoint, w.value);  // the iPad answers on the same characteristic
    });
    delegate->peripheral->writeValue({7, 8}, labControl, CBCharacteristicWriteType::withResponse);
    executor.advance(1);
    EXPECT_EQ(seen, std::vector<BluetoothEndpoint>{BluetoothEndpoint::lab});
    ASSERT_EQ(peer.controlWrites().size(), 1u);
    EXPECT_EQ(peer.controlWrites()[0].value, (Bytes{7, 8}));
    EXPECT_EQ(peer.notifyEvent(BluetoothEndpoint::production, {1}), 1u);
    executor.advance(1);
    // The echo was delivered by the first advance and the event by the second, hence this order.
    EXPECT_EQ(delegate->values, (std::vector<Bytes>{{7, 8}, {1}}));
}

TEST_F(PeerFixture, EveryWayALinkEndsEndsTheSubscription) {
    struct Case {
        const char* name;
        std::function<void(PeerFixture&)> end;
    } cases[] = {
        {"the iPad disconnects", [](PeerFixture& f) { f.peer.device().disconnect(); }},
        {"the Mac cancels",
         [](PeerFixture& f) { f.central->cancelPeripheralConnection(f.delegate->peripheral); }},
        {"the radio powers off", [](PeerFixture& f) { f.radio->setState(CBManagerState::poweredOff); }},
        {"the iPad walks out of range", [](PeerFixture& f) { f.peer.device().setInRange(false); }},
    };
    for (const auto& c : cases) {
        // The four cases share one fixture, and the last two leave the radio off or the iPad out
        // of range, so each pass restores both before it connects again.
        radio->setState(CBManagerState::poweredOn);
        peer.device().setInRange(true);
        connectAndSubscribe();
        ASSERT_TRUE(peer.isSubscribed(BluetoothEndpoint::production)) << c.name;
        delegate->values.clear();
        // No time passes between this notification and the end of the link, so the value is still
        // undelivered and has to be dropped with the link.
        peer.notifyEvent(BluetoothEndpoint::production, {1});  // in flight when the link ends
        c.end(*this);
        executor.advance(1);
        EXPECT_FALSE(peer.isSubscribed(BluetoothEndpoint::production)) << c.name;
        EXPECT_EQ(peer.notifyEvent(BluetoothEndpoint::production, {2}), 0u) << c.name;
        executor.advance(1);
        EXPECT_TRUE(delegate->values.empty()) << c.name;
        EXPECT_EQ(peer.device().linkCount(), 0u) << c.name;
    }
}

TEST_F(PeerFixture, APeerReleasedInsideItsControlWriteHookLeavesTheRestOfTheLinkWorking) {
    connectAndSubscribe();
    auto control = characteristic(BluetoothEndpoint::production,
                                  BluetoothPeer::controlUUID(BluetoothEndpoint::production));
    std::vector<Bytes> seen;
    // The closure belongs to the peer it destroys, and it still reads its captured `seen` and the
    // write afterwards. The peer must therefore keep both the running hook and the write alive
    // until the hook returns.
    peer.onControlWrite([&](const BluetoothPeer::ControlWrite& w) {
        ownedPeer.reset();
        seen.push_back(w.value);  // the write outlives the peer that handed it over
    });
    delegate->peripheral->writeValue({1}, control, CBCharacteristicWriteType::withResponse);
    // Queued before any time passes, so it arrives when the first write has already released the
    // peer; the hook must not run for it.
    delegate->peripheral->writeValue({2}, control, CBCharacteristicWriteType::withoutResponse);
    executor.advance(1);
    EXPECT_EQ(seen, std::vector<Bytes>{{1}});
    // The device stays in the air without its peer; the Mac's link goes on.
    delegate->peripheral->writeValue({3}, control, CBCharacteristicWriteType::withResponse);
    executor.advance(1);
    EXPECT_EQ(delegate->peripheral->state(), CBPeripheralState::connected);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(PeerFixture, NotifyingBeforeTheMacSubscribesReachesNoOne) {
    EXPECT_EQ(peer.notifyEvent(BluetoothEndpoint::production, {1}), 0u);
    EXPECT_FALSE(peer.isSubscribed(BluetoothEndpoint::production));
}

TEST(BluetoothPeerNames, FullHintCarriesFourIDBytesAndTheModelNumbers) {
    Bytes id = hex("a1b2c3d4 e5f60718 293a4b5c 6d7e8f90");
    // Six bytes, four of the ID and two of the model, make 8 Base64 characters without padding, 9
    // with the leading W. "iPad13,4" gives 13 and 4; a model with no numbers, with a number too
    // big for a byte (300) or with a third number gives 0 and 0 for both.
    struct Case {
        const char* model;
        Bytes tail;
    } cases[] = {{"iPad13,4", {13, 4}}, {"iPad", {0, 0}}, {"iPad300,1", {0, 0}}, {"iPad13,4,1", {0, 0}}};
    for (const auto& c : cases) {
        std::string name = BluetoothPeer::fullHint(id, c.model);
        ASSERT_EQ(name.size(), 9u);
        EXPECT_EQ(name[0], 'W');
        Bytes expected = hex("a1b2c3d4");
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(Base64::decode(name.substr(1)), expected) << c.model;
    }
}

TEST(BluetoothPeerNames, CompactHintCarriesTwoIDBytesFourHostBytesAndTheWake) {
    // Two ID bytes, four host bytes and the wake make 7 bytes, which Base64 writes as 10
    // characters and two padding signs. The name leaves the padding out, so it is put back before
    // decoding. The longer ID and host inputs show that the rest of each is cut off.
    std::string name = BluetoothPeer::compactHint(hex("a1b2c3d4"), hex("01020304 0506"), 9);
    ASSERT_EQ(name.size(), 10u);
    EXPECT_EQ(Base64::decode(name + "=="), hex("a1b2 01020304 09"));
}

TEST_F(PeerFixture, AdvertisesBothServicesWithTheGivenName) {
    executor.advance(0.01);
    // Scans for one of the two services only: the peer has to be found by it although it
    // advertises both.
    central->scanForPeripherals(std::vector{BluetoothPeer::serviceUUID(BluetoothEndpoint::lab)}, {});
    peer.advertise(BluetoothPeer::fullHint(hex("a1b2c3d4"), "iPad13,4"));
    executor.advance(1);
    ASSERT_TRUE(delegate->peripheral);
    EXPECT_EQ(delegate->localName, BluetoothPeer::fullHint(hex("a1b2c3d4"), "iPad13,4"));
    EXPECT_EQ(peer.device().advertisement().allServiceUUIDs().size(), 2u);
}

}  // namespace
