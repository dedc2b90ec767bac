/*
 * Drives the simulated Bluetooth radio through scanning, connecting, discovery, notifications,
 * writes and teardown, and checks what the delegate hears and when. Time moves only when a test
 * advances the ManualExecutor, so callbacks carry exact timestamps. A call on the central or
 * peripheral queues work, the executor delivers it, and Recorder turns each callback into a line
 * of text that the tests compare. RadioFixture serves the single-feature tests, while Lifecycle
 * runs one long script into which tests hook releases at chosen callbacks. The last tests cover
 * repeatability and the live central, which reports unsupported.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/CoreBluetooth/LiveCentralManager.hpp"
#include "platform/CoreBluetooth/SimulatedCentralManager.hpp"
#include "platform/CoreBluetooth/SimulatedDevice.hpp"
#include "platform/CoreBluetooth/SimulatedRadio.hpp"
#include "platform/Dispatch/ManualExecutor.hpp"

using namespace quillcast;
using namespace quillcast::platform;

namespace {

const CBUUID serviceA("7F3A0001-6C1B-4C8D-9E2A-11A0B1C2D3E4");
const CBUUID serviceB("7F3A1001-6C1B-4C8D-9E2A-11A0B1C2D3E4");
const CBUUID foreignService("0000180F-0000-1000-8000-00805F9B34FB");
const CBUUID eventUUID("7F3A0004-6C1B-4C8D-9E2A-11A0B1C2D3E4");
const CBUUID controlUUID("7F3A0005-6C1B-4C8D-9E2A-11A0B1C2D3E4");
// The parse result is dereferenced unchecked here and below, so these literals must stay
// well-formed UUIDs.
const UUID ipadID = *UUID::parse("11111111-2222-3333-4444-555555555555");
const UUID otherID = *UUID::parse("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");

constexpr auto notify = CBCharacteristicProperties{CBCharacteristicProperties::notify};
// Takes both kinds of write and also notifies, whereas the event characteristic only notifies; the
// tests use that difference to provoke refused writes.
constexpr auto control =
    CBCharacteristicProperties{CBCharacteristicProperties::writeWithoutResponse |
                               CBCharacteristicProperties::write | CBCharacteristicProperties::notify};

// Records every callback as "<time> <what>", keeping the last objects it was handed.
class Recorder final : public CBCentralManagerDelegate, public CBPeripheralDelegate {
  public:
    // Keeps a reference to the executor for its clock, so the executor must outlive the recorder;
    // the fixtures declare it first for that reason.
    explicit Recorder(ManualExecutor& executor) : executor_(executor) {}
    std::vector<std::string> events;
    std::shared_ptr<CBPeripheral> peripheral;
    std::vector<Bytes> values;
    std::vector<std::shared_ptr<CBService>> invalidated;
    std::function<void()> onState;  // runs inside the state callback
    // Runs inside every callback, after it was recorded, with its first word ("value", "connect", ...).
    std::function<void(const std::string&)> onEvent;

    void centralManagerDidUpdateState(CBCentralManager& central) override {
        add("state " + std::string(caseName(central.state())));
        if (onState) onState();
    }
    void centralManagerDidDiscoverPeripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>& p,
                                             const CBAdvertisementData&, int rssi) override {
        // Stored before add, because add runs the hook and a hook may already use
        // recorder->peripheral.
        peripheral = p;
        add("discover " + std::to_string(rssi));
    }
    void centralManagerDidConnectPeripheral(CBCentralManager&,
                                            const std::shared_ptr<CBPeripheral>&) override {
        add("connect");
    }
    void centralManagerDidFailToConnectPeripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>&,
                                                  const std::optional<CBError>& error) override {
        add("fail " + text(error));
    }
    void centralManagerDidDisconnectPeripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>&,
                                               const std::optional<CBError>& error) override {
        add("disconnect " + text(error));
    }
    void peripheralDidModifyServices(const std::shared_ptr<CBPeripheral>&,
                                     const std::vector<std::shared_ptr<CBService>>& gone) override {
        // Kept as objects, so a test can compare their identity with the services it held before
        // the invalidation.
        invalidated = gone;
        add("modify " + std::to_string(gone.size()));
    }
    void peripheralDidDiscoverServices(const std::shared_ptr<CBPeripheral>& p,
                                       const std::optional<CBError>& error) override {
        // A list that is not there and an empty one both print 0, so tests that care about the
        // difference look at services() itself.
        add("services " + std::to_string(p->services() ? p->services()->size() : 0) + " " + text(error));
    }
    void peripheralDidDiscoverCharacteristics(const std::shared_ptr<CBPeripheral>&,
                                              const std::shared_ptr<CBService>& service,
                                              const std::optional<CBError>& error) override {
        // The count comes from the service even when there is an error, so a failed discovery
        // still shows the characteristics known from before.
        add("characteristics " +
            std::to_string(service->characteristics() ? service->characteristics()->size() : 0) + " " +
            text(error));
    }
    void peripheralDidUpdateNotificationState(const std::shared_ptr<CBPeripheral>&,
                                              const std::shared_ptr<CBCharacteristic>& c,
                                              const std::optional<CBError>& error) override {
        // The on or off is read from the characteristic, not inferred from the error: a device
        // that accepts the request but stays off gives "notifying off ok".
        add(std::string("notifying ") + (c->isNotifying() ? "on " : "off ") + text(error));
    }
    void peripheralDidUpdateValue(const std::shared_ptr<CBPeripheral>&,
                                  const std::shared_ptr<CBCharacteristic>& c,
                                  const std::optional<CBError>&) override {
        // Copied at once, since the characteristic holds just its latest value and a burst would
        // overwrite the earlier ones.
        values.push_back(*c->value());
        add("value " + hexString(*c->value()));
    }
    void peripheralDidWriteValue(const std::shared_ptr<CBPeripheral>&,
                                 const std::shared_ptr<CBCharacteristic>&,
                                 const std::optional<CBError>& error) override {
        add("written " + text(error));
    }
    void peripheralIsReadyToSendWriteWithoutResponse(const std::shared_ptr<CBPeripheral>&) override {
        add("ready");
    }

  private:
    // An error becomes domain and code, such as "CBErrorDomain/7", and no error becomes "ok", so a
    // whole outcome fits in one comparable string.
    static std::string text(const std::optional<CBError>& e) {
        return e ? e->domain + "/" + std::to_string(e->code) : "ok";
    }
    void add(const std::string& what) {
        char time[32];
        // The tests' clock starts at 1000, which is subtracted here: a callback at 1004.01 is
        // recorded as "4.010".
        std::snprintf(time, sizeof time, "%.3f", executor_.now() - 1000.0);
        events.push_back(std::string(time) + " " + what);
        // The hook is called through a copy because it may release this recorder, and onEvent with
        // it, while it runs. It gets the first word alone: "state poweredOff" is passed on as
        // "state".
        if (auto hook = onEvent) hook(what.substr(0, what.find(' ')));
    }
    ManualExecutor& executor_;
};

// A radio, a queue, one iPad-like device with two services, and a central whose delegate records.
struct RadioFixture : ::testing::Test {
    // Members are initialised in this order: the recorder needs the executor, and the device needs
    // the radio. Destruction runs the other way, so the executor goes last.
    ManualExecutor executor;
    std::shared_ptr<SimulatedRadio> radio = SimulatedRadio::make();
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::make("com.quillcast.mac.bluetooth");
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>(executor);
    std::shared_ptr<SimulatedDevice> device = radio->addDevice(ipadID);
    std::shared_ptr<SimulatedCentralManager> central;

    RadioFixture() {
        // Both services contain the same event UUID, so a characteristic is identified only
        // together with its service; a subscription in A must not let values from B through.
        device->setServices({{serviceA, {{eventUUID, notify, {}}, {controlUUID, control, {}}}},
                             {serviceB, {{eventUUID, notify, {}}}}});
        device->setAdvertisement(CBAdvertisementData::make({serviceA}, "iPad"));
    }

    // Creates the central and waits out its first state report. That report stays in
    // recorder->events, so tests that compare the whole list clear it first or count it in.
    void makeCentral() {
        central = radio->makeCentral(recorder, queue);
        executor.runUntilIdle();
        executor.advance(radio->stateReportDelay);
    }

    // Scans, connects and discovers both characteristics of service A; answers (event, control).
    std::pair<std::shared_ptr<CBCharacteristic>, std::shared_ptr<CBCharacteristic>> openLink(
        bool subscribe = true) {
        if (!central) makeCentral();
        // Retrieved by identifier, without a scan, so no discover callback fills
        // recorder->peripheral; it is set by hand below.
        auto p = central->retrievePeripherals({ipadID}).at(0);
        // The central's delegate hears about connections, but discovery, values and writes go to
        // the peripheral's own delegate, which has to be set separately.
        p->setDelegate(recorder);
        recorder->peripheral = p;
        central->connect(p);
        // Each step gets a whole second, well beyond the simulated latencies. With the 0.005 of
        // the state report the clock stands at 4.005 on return, or 3.005 without subscribing, and
        // expected timestamps in the tests build on that.
        executor.advance(1);
        p->discoverServices(std::vector{serviceA});
        executor.advance(1);
        auto service = p->services()->at(0);
        p->discoverCharacteristics(std::nullopt, service);
        executor.advance(1);
        // The positions follow the order given to setServices in the constructor: event first,
        // control second.
        auto event = service->characteristics()->at(0);
        auto ctrl = service->characteristics()->at(1);
        if (subscribe) {
            p->setNotifyValue(true, event);
            p->setNotifyValue(true, ctrl);
            executor.advance(1);
        }
        // Tests start from an empty list, so what they find there was caused after the link was
        // open.
        recorder->events.clear();
        return {event, ctrl};
    }
};

TEST_F(RadioFixture, NewCentralReportsTheStateLaterNotDuringCreation) {
    central = radio->makeCentral(recorder, queue);
    EXPECT_EQ(central->state(), CBManagerState::unknown);
    executor.runUntilIdle();
    // Running everything that is due now is not enough; the report has its own delay of 0.005 and
    // needs the clock to move.
    EXPECT_TRUE(recorder->events.empty());
    executor.advance(radio->stateReportDelay);
    EXPECT_EQ(recorder->events, std::vector<std::string>{"0.005 state poweredOn"});
    EXPECT_EQ(central->state(), CBManagerState::poweredOn);
}

TEST_F(RadioFixture, LeavingPoweredOnStopsTheScanAndDropsLinksWithoutDisconnectCallbacks) {
    openLink();
    central->scanForPeripherals(std::nullopt, {});
    radio->setState(CBManagerState::poweredOff);
    EXPECT_TRUE(central->isScanning());  // not before the report
    executor.advance(1);
    // The list holds this one line: the link opened at 4.005, the report took 0.005, and no
    // disconnect was announced for the lost link. An owner has to treat the state change itself as
    // the end of its links.
    EXPECT_EQ(recorder->events, std::vector<std::string>{"4.010 state poweredOff"});
    EXPECT_FALSE(central->isScanning());
    EXPECT_EQ(recorder->peripheral->state(), CBPeripheralState::disconnected);
    EXPECT_EQ(device->linkCount(), 0u);
    EXPECT_EQ(device->notify(serviceA, eventUUID, {1}), 0u);
}

TEST_F(RadioFixture, ScanReportsEveryAdvertisementWithDuplicatesAndTheFirstWithout) {
    makeCentral();
    // The clock is at 0.005 here, so advertisements fall at 0.005, 0.105, 0.205 and 0.305 before
    // the advance ends at 0.355.
    device->setAdvertisingInterval(0.1);
    device->startAdvertising();
    central->scanForPeripherals(std::vector{serviceA}, {.allowDuplicates = true});
    executor.advance(0.35);                  // advertisements at 0, 0.1, 0.2, 0.3
    EXPECT_EQ(recorder->events.size(), 5u);  // the state, then four
    recorder->events.clear();
    // Scanning again starts afresh: the device was reported four times by the previous scan, yet
    // its next advertisement, at 0.405, is reported once more. The nine or so that follow are
    // suppressed as duplicates.
    central->scanForPeripherals(std::vector{serviceA}, {.allowDuplicates = false});
    executor.advance(1);
    EXPECT_EQ(recorder->events, std::vector<std::string>{"0.405 discover -55"});
}

TEST_F(RadioFixture, ScanFilterMatchesMainAndOverflowListsOnly) {
    makeCentral();
    struct Case {
        CBAdvertisementData data;
        bool reported;
    } cases[] = {
        {CBAdvertisementData::make({serviceA}), true},
        {CBAdvertisementData::make({serviceA, serviceB}), true},  // both endpoints at once
        {CBAdvertisementData::make({}, std::nullopt, {serviceB}), true},
        {CBAdvertisementData::make({foreignService}, "iPad"), false},
        {CBAdvertisementData{}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        recorder->events.clear();
        device->setAdvertisement(cases[i].data);
        central->scanForPeripherals(std::vector{serviceA, serviceB}, {.allowDuplicates = true});
        // A single advertisement per case, so the count is 0 or 1. The report is queued rather
        // than made inside this call, which the next check relies on.
        device->advertiseOnce();
        EXPECT_TRUE(recorder->events.empty()) << "reported inside the advertisement, case " << i;
        executor.runUntilIdle();
        EXPECT_EQ(recorder->events.size(), cases[i].reported ? 1u : 0u) << "case " << i;
    }
}

TEST_F(RadioFixture, AdvertisementValuesKeepTheirTypes) {
    CBAdvertisementData data;
    data.set(CBAdvertisementDataServiceUUIDsKey, std::vector<std::string>{"not", "uuids"});
    data.set(CBAdvertisementDataLocalNameKey, std::int64_t{7});
    // A value is found only under the type it was stored with; asking for another type gives a
    // null pointer, not a conversion.
    EXPECT_EQ(data.get<std::vector<CBUUID>>(CBAdvertisementDataServiceUUIDsKey), nullptr);
    EXPECT_EQ(data.get<std::string>(CBAdvertisementDataLocalNameKey), nullptr);
    // Collecting the service UUIDs passes over an entry of the wrong type and comes back empty.
    EXPECT_TRUE(data.allServiceUUIDs().empty());
    EXPECT_EQ(*data.get<std::int64_t>(CBAdvertisementDataLocalNameKey), 7);
}

TEST_F(RadioFixture, SameIdentifierGivesTheSamePeripheralObjectAndANewIdentifierANewOne) {
    makeCentral();
    central->scanForPeripherals(std::nullopt, {.allowDuplicates = true});
    device->advertiseOnce();
    executor.runUntilIdle();
    auto first = recorder->peripheral;
    device->advertiseOnce();
    executor.runUntilIdle();
    EXPECT_EQ(recorder->peripheral.get(), first.get());
    // Retrieval and discovery share one object for each identifier, so callers may compare
    // peripherals by pointer within a central.
    EXPECT_EQ(central->retrievePeripherals({ipadID}).at(0).get(), first.get());

    // The same device under a new identifier is a stranger to the central, which makes a second
    // object instead of renaming the first.
    device->changeIdentifier(otherID);
    device->advertiseOnce();
    executor.runUntilIdle();
    EXPECT_NE(recorder->peripheral.get(), first.get());
    EXPECT_EQ(recorder->peripheral->identifier(), otherID);
    EXPECT_TRUE(central->retrievePeripherals({*UUID::parse("00000000-0000-0000-0000-000000000001")}).empty());

    // Objects are not shared between centrals: the same identifier gives another peripheral here.
    auto second = radio->makeCentral(recorder, queue);
    EXPECT_NE(second->retrievePeripherals({otherID}).at(0).get(), recorder->peripheral.get());
}

TEST_F(RadioFixture, ConnectSucceedsFailsOrNeverAnswersAfterItsLatency) {
    struct Case {
        SimulatedDevice::Reply reply;
        std::vector<std::string> events;
        CBPeripheralState state;
    } cases[] = {
        {SimulatedDevice::Reply::ok, {"0.050 connect"}, CBPeripheralState::connected},
        {SimulatedDevice::Reply::error, {"0.050 fail CBErrorDomain/10"}, CBPeripheralState::disconnected},
        {SimulatedDevice::Reply::never, {}, CBPeripheralState::connecting},
    };
    for (const auto& c : cases) {
        // Each case has its own executor, radio and device, so a connect left hanging by one case
        // cannot reach the next.
        ManualExecutor exec;
        auto r = SimulatedRadio::make();
        auto q = DispatchQueue::make("q");
        auto rec = std::make_shared<Recorder>(exec);
        auto d = r->addDevice(ipadID);
        d->behaviour().connectReply = c.reply;
        auto cm = r->makeCentral(rec, q);
        exec.advance(1);
        rec->events.clear();
        auto p = cm->retrievePeripherals({ipadID}).at(0);
        double start = exec.now();
        cm->connect(p);
        // Even a successful connect is never reported from inside the call to connect.
        EXPECT_TRUE(rec->events.empty());
        exec.advance(10);
        std::vector<std::string> shifted;
        for (auto& line : rec->events) {
            // Turns the recorded time into time since connect: the clock reads 1.000 at the start,
            // so "1.050 connect" becomes "0.050 connect". stod reads the leading number and stops
            // at the space.
            double t = std::stod(line) - (start - 1000.0);
            char buf[16];
            std::snprintf(buf, sizeof buf, "%.3f", t);
            shifted.push_back(std::string(buf) + line.substr(line.find(' ')));
        }
        EXPECT_EQ(shifted, c.events);
        EXPECT_EQ(p->state(), c.state);
    }
}

TEST_F(RadioFixture, AConnectOutOfReachWaitsUntilTheDeviceIsBack) {
    makeCentral();
    recorder->events.clear();
    device->setInRange(false);
    auto p = central->retrievePeripherals({ipadID}).at(0);
    central->connect(p);
    // There is no timeout: after 30 seconds out of reach the peripheral is still connecting and
    // nothing was reported.
    executor.advance(30);
    EXPECT_TRUE(recorder->events.empty());
    EXPECT_EQ(p->state(), CBPeripheralState::connecting);
    device->setInRange(true);
    executor.advance(1);
    // The latency counts from the return at 30.005, not from the call to connect, which gives
    // 30.055.
    EXPECT_EQ(recorder->events, std::vector<std::string>{"30.055 connect"});

    // Out of reach again while an attempt is under way: the attempt waits for the next return.
    central->cancelPeripheralConnection(p);
    executor.advance(1);
    recorder->events.clear();
    central->connect(p);
    // 0.02 into the 0.05 the attempt takes, so the device leaves while the attempt is still open.
    executor.advance(0.02);
    device->setInRange(false);
    executor.advance(10);
    EXPECT_TRUE(recorder->events.empty());
    device->setInRange(true);  // back at 42.025; the attempt takes the connect latency
    device->setInRange(true);  // no second attempt
    executor.advance(1);
    EXPECT_EQ(recorder->events, std::vector<std::string>{"42.075 connect"});
    // Coming into range twice must not leave two links for the one pending attempt.
    EXPECT_EQ(device->linkCount(), 1u);
}

TEST_F(RadioFixture, CancelEndsInADisconnectAfterItsLatencyOrInNothingWhenHanging) {
    openLink();
    double start = executor.now();
    central->cancelPeripheralConnection(recorder->peripheral);
    EXPECT_EQ(recorder->peripheral->state(), CBPeripheralState::disconnecting);
    // The disconnect takes 0.02: nothing is reported after 0.019, and the last millisecond brings
    // it.
    executor.advance(0.019);
    EXPECT_TRUE(recorder->events.empty());
    executor.advance(0.001);
    ASSERT_EQ(recorder->events.size(), 1u);
    EXPECT_NE(recorder->events[0].find("disconnect ok"), std::string::npos);
    EXPECT_NEAR(executor.now() - start, 0.02, 1e-9);

    // From here a cancel gets no answer. The peripheral then stays in disconnecting for good, so a
    // caller that waits for the callback needs a limit of its own.
    device->behaviour().cancelDisconnects = false;
    recorder->events.clear();
    central->connect(recorder->peripheral);
    executor.advance(1);
    central->cancelPeripheralConnection(recorder->peripheral);
    executor.advance(60);
    EXPECT_EQ(recorder->events.size(), 1u);  // the connect only
    EXPECT_EQ(recorder->peripheral->state(), CBPeripheralState::disconnecting);
}

TEST_F(RadioFixture, CancelWhileConnectingSuppressesTheConnectCallback) {
    makeCentral();
    recorder->events.clear();
    auto p = central->retrievePeripherals({ipadID}).at(0);
    central->connect(p);
    // Inside the 0.05 connect latency. The cancel answers with a disconnect although no connect
    // was ever reported, so the two callbacks need not come in pairs.
    executor.advance(0.01);
    central->cancelPeripheralConnection(p);
    executor.advance(1);
    ASSERT_EQ(recorder->events.size(), 1u);
    EXPECT_NE(recorder->events[0].find("disconnect ok"), std::string::npos);
    EXPECT_EQ(device->linkCount(), 0u);
}

TEST_F(RadioFixture, RemoteDisconnectReportsTheErrorAndForgetsTheServices) {
    auto [event, ctrl] = openLink();
    device->disconnect();
    executor.runUntilIdle();
    // The time equals the moment of the call, as a remote disconnect has no latency of its own. It
    // carries an error, while a cancel by the central ends with "ok".
    EXPECT_EQ(recorder->events, std::vector<std::string>{"4.005 disconnect CBErrorDomain/7"});
    // The list becomes absent, not empty: after a reconnect the services have to be discovered
    // again, and characteristics from the old link no longer notify.
    EXPECT_FALSE(recorder->peripheral->services().has_value());
    EXPECT_FALSE(event->isNotifying());
}

TEST_F(RadioFixture, ServiceDiscoveryFiltersUnlessToldToIgnoreTheFilter) {
    openLink(false);
    auto p = recorder->peripheral;
    struct Case {
        std::vector<SimulatedDevice::ServiceSpec> services;
        bool ignoreFilter;
        std::size_t expected;
    } cases[] = {
        {{}, false, 0},                                      // none
        {{{serviceA, {}}, {serviceA, {}}}, false, 2},        // duplicates
        {{{foreignService, {}}, {serviceA, {}}}, false, 1},  // a foreign one filtered out
        {{{foreignService, {}}, {serviceA, {}}}, true, 2},   // ... or reported anyway
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Every case begins on a new link, and the device's services are replaced before they are
        // discovered on it.
        central->cancelPeripheralConnection(p);
        executor.advance(1);
        central->connect(p);
        executor.advance(1);
        device->setServices(cases[i].services);
        device->behaviour().ignoresServiceFilter = cases[i].ignoreFilter;
        p->discoverServices(std::vector{serviceA});
        executor.advance(1);
        // In the first case the list must exist and be empty, since it is dereferenced without a
        // check: finding nothing differs from not having looked.
        EXPECT_EQ(p->services()->size(), cases[i].expected) << "case " << i;
    }
}

TEST_F(RadioFixture, DiscoveryRepliesWithErrorsOrNever) {
    openLink(false);
    auto p = recorder->peripheral;
    device->behaviour().serviceDiscoveryReply = SimulatedDevice::Reply::error;
    p->discoverServices(std::nullopt);
    executor.advance(1);
    device->behaviour().serviceDiscoveryReply = SimulatedDevice::Reply::never;
    p->discoverServices(std::nullopt);
    executor.advance(1);
    device->behaviour().characteristicDiscoveryReply = SimulatedDevice::Reply::error;
    p->discoverCharacteristics(std::nullopt, p->services()->at(0));
    executor.advance(1);
    // The failed discoveries arrive after 0.02, at 3.025 and 5.025, and still count 1 and 2
    // because the lists from openLink stay in place. The request at 4.005 that is never answered
    // leaves no line.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"3.025 services 1 CBATTErrorDomain/14",
                                                          "5.025 characteristics 2 CBATTErrorDomain/14"}));
}

TEST_F(RadioFixture, ACharacteristicCanClaimAnotherService) {
    // The last field of the characteristic is the index of the service it claims: it is listed
    // under service A, index 0, but names index 1, service B.
    device->setServices({{serviceA, {{eventUUID, notify, std::size_t{1}}}}, {serviceB, {}}});
    makeCentral();
    auto p = central->retrievePeripherals({ipadID}).at(0);
    central->connect(p);
    executor.advance(1);
    p->discoverServices(std::nullopt);
    executor.advance(1);
    auto a = p->services()->at(0);
    p->discoverCharacteristics(std::nullopt, a);
    executor.advance(1);
    auto c = a->characteristics()->at(0);
    // A characteristic's back reference can therefore disagree with the list it was found in, and
    // code that trusts either one alone gets a different answer.
    EXPECT_EQ(c->service().get(), p->services()->at(1).get());
    EXPECT_NE(c->service().get(), a.get());
}

TEST_F(RadioFixture, InvalidatedServicesAreReportedAndRediscoveredAsNewObjects) {
    auto [event, ctrl] = openLink();
    auto p = recorder->peripheral;
    // Holding the old service keeps it alive, so the new object cannot reuse its address and the
    // pointer comparison at the end means something.
    auto old = p->services()->at(0);
    device->invalidateServices(serviceA);
    executor.runUntilIdle();
    ASSERT_EQ(recorder->invalidated.size(), 1u);
    EXPECT_EQ(recorder->invalidated[0].get(), old.get());
    // The list stays present but empty after an invalidation, unlike after a disconnect, where it
    // is gone. The link itself is still up, as the rediscovery below succeeds without a reconnect.
    EXPECT_TRUE(p->services()->empty());
    EXPECT_FALSE(event->isNotifying());
    EXPECT_EQ(device->notify(serviceA, eventUUID, {1}), 0u);
    p->discoverServices(std::vector{serviceA});
    executor.advance(1);
    EXPECT_NE(p->services()->at(0).get(), old.get());
}

TEST_F(RadioFixture, NotificationRepliesOkErrorStaysOffOrNone) {
    struct Case {
        SimulatedDevice::NotifyReply reply;
        std::vector<std::string> events;
        bool notifying;
    } cases[] = {
        {SimulatedDevice::NotifyReply::ok, {"notifying on ok"}, true},
        {SimulatedDevice::NotifyReply::error, {"notifying off CBATTErrorDomain/15"}, false},
        {SimulatedDevice::NotifyReply::staysOff, {"notifying off ok"}, false},
        {SimulatedDevice::NotifyReply::none, {}, false},
    };
    auto [event, ctrl] = openLink(false);
    for (const auto& c : cases) {
        device->setNotifyReply(eventUUID, c.reply);
        // The cases share one characteristic and the first leaves it notifying, so the flag is put
        // back before each request.
        event->setNotifying(false);
        recorder->events.clear();
        recorder->peripheral->setNotifyValue(true, event);
        executor.advance(1);
        std::vector<std::string> seen;
        // Drops the timestamp and keeps the rest of the line, as only the outcome matters here.
        for (auto& line : recorder->events) seen.push_back(line.substr(line.find(' ') + 1));
        EXPECT_EQ(seen, c.events);
        EXPECT_EQ(event->isNotifying(), c.notifying);
        // The device's view has to agree with the central's flag in every case, including the one
        // where no callback came.
        EXPECT_EQ(device->isSubscribed(serviceA, eventUUID), c.notifying);
    }
}

TEST_F(RadioFixture, ValuesArriveOnlyWhileNotifyingInOrderEachWithItsOwnBytes) {
    auto [event, ctrl] = openLink();
    // The result counts the deliveries accepted: 1 for the single subscribed link, 0 where nobody
    // subscribed. Acceptance is not arrival, as no value has been recorded yet.
    EXPECT_EQ(device->notify(serviceA, eventUUID, {1}), 1u);
    EXPECT_EQ(device->notify(serviceA, eventUUID, {2}), 1u);
    EXPECT_EQ(device->notify(serviceA, controlUUID, {3}), 1u);
    EXPECT_EQ(device->notify(serviceB, eventUUID, {4}), 0u);  // never subscribed
    EXPECT_TRUE(recorder->values.empty());
    executor.advance(1);
    EXPECT_EQ(recorder->values, (std::vector<Bytes>{{1}, {2}, {3}}));

    device->behaviour().notifyLatency = 0;
    device->notify(serviceA, eventUUID, {5});  // queued, then unsubscribed before delivery
    recorder->peripheral->setNotifyValue(false, event);
    executor.advance(1);
    EXPECT_EQ(device->notify(serviceA, eventUUID, {6}), 0u);
    executor.advance(1);
    EXPECT_EQ(recorder->values.size(), 3u);
    // The three are {4}, sent on a service nobody subscribed to, {5}, overtaken by the
    // unsubscribe, and {6}, sent after it.
    EXPECT_EQ(device->droppedNotifications(), 3u);
    // The control characteristic kept its subscription and its last value; turning the other one
    // off did not touch it.
    EXPECT_EQ(*ctrl->value(), Bytes{3});
}

TEST_F(RadioFixture, NotificationsArriveInBurstsAtConnectionEvents) {
    device->behaviour().connectionInterval = 0.015;
    device->behaviour().connectionJitter = 0.005;
    device->behaviour().notificationsPerEvent = 3;
    auto [event, ctrl] = openLink();
    // Seven values at three per connection event need three events: 0 to 2, 3 to 5, and 6 alone.
    // The checks below compare the timestamps within and across those groups.
    for (std::uint8_t i = 0; i < 7; ++i) device->notify(serviceA, eventUUID, {i});
    executor.advance(1);
    ASSERT_EQ(recorder->events.size(), 7u);
    std::vector<std::string> times;
    for (auto& line : recorder->events) times.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(times[0], times[1]);
    EXPECT_EQ(times[1], times[2]);
    EXPECT_NE(times[2], times[3]);
    EXPECT_EQ(times[3], times[5]);
    EXPECT_NE(times[5], times[6]);
}

TEST_F(RadioFixture, WithoutResponseWritesHaveAnMtuLimitAndABudgetPerConnectionEvent) {
    device->behaviour().mtu = 23;
    device->behaviour().writePacketsPerEvent = 2;
    auto [event, ctrl] = openLink();
    auto p = recorder->peripheral;
    std::vector<Bytes> received;
    double eventTime = 0;  // the connection event that carried the writes
    device->setWriteHook([&](const SimulatedDevice::WriteRequest& w) {
        received.push_back(w.value);
        eventTime = executor.now();
    });
    // An MTU of 23 leaves 20 bytes, since the ATT header of a write takes 3. A write with response
    // may be longer than one packet and keeps its limit of 512.
    EXPECT_EQ(p->maximumWriteValueLength(CBCharacteristicWriteType::withoutResponse), 20u);
    EXPECT_EQ(p->maximumWriteValueLength(CBCharacteristicWriteType::withResponse), 512u);

    double sentAt = executor.now();
    p->writeValue(Bytes(21, 0), ctrl, CBCharacteristicWriteType::withoutResponse);  // too long
    p->writeValue({1}, ctrl, CBCharacteristicWriteType::withoutResponse);
    // One of the two packets is used, so there is room for one more; the next write spends it and
    // the answer turns false.
    EXPECT_TRUE(p->canSendWriteWithoutResponse());
    p->writeValue({2}, ctrl, CBCharacteristicWriteType::withoutResponse);
    EXPECT_FALSE(p->canSendWriteWithoutResponse());
    p->writeValue({3}, ctrl, CBCharacteristicWriteType::withoutResponse);   // budget spent
    p->writeValue({4}, event, CBCharacteristicWriteType::withoutResponse);  // no such property
    // The 21 bytes, the write beyond the budget and the one to the notify-only characteristic. All
    // are lost without a callback, so a sender must check length, budget and properties
    // beforehand.
    EXPECT_EQ(device->droppedWrites(), 3u);
    executor.runUntilIdle();
    // The ready signal waits for the connection event that carries the writes, so it cannot come
    // while the clock stands still.
    EXPECT_TRUE(recorder->events.empty());
    executor.advance(1);
    EXPECT_EQ(received, (std::vector<Bytes>{{1}, {2}}));
    ASSERT_EQ(recorder->events.size(), 1u);
    char expected[32];
    // Formatted as the recorder does it, so the strings match exactly when ready and the writes
    // share one event.
    std::snprintf(expected, sizeof expected, "%.3f ready", eventTime - 1000.0);
    EXPECT_EQ(recorder->events[0], expected);
    EXPECT_GT(eventTime, sentAt);
    EXPECT_LE(eventTime, sentAt + 0.015 + 1e-9);  // the first event after the writes
    EXPECT_TRUE(p->canSendWriteWithoutResponse());
}

TEST_F(RadioFixture, AStalledLinkTakesNoWritesWithoutResponseAndSignalsReadyAfterTheStall) {
    auto [event, ctrl] = openLink();
    auto p = recorder->peripheral;
    std::vector<Bytes> received;
    device->setWriteHook([&](const SimulatedDevice::WriteRequest& w) { received.push_back(w.value); });
    device->setWritesStalled(true);
    EXPECT_FALSE(p->canSendWriteWithoutResponse());
    p->writeValue({1}, ctrl, CBCharacteristicWriteType::withoutResponse);
    executor.advance(5);
    EXPECT_TRUE(recorder->events.empty());             // no ready signal during the stall
    EXPECT_EQ(executor.nextDeadline(), std::nullopt);  // and no connection events spinning
    // The write made during the stall was dropped, not held back.
    EXPECT_EQ(device->droppedWrites(), 1u);
    device->setWritesStalled(false);
    EXPECT_TRUE(p->canSendWriteWithoutResponse());
    // One connection interval is enough for the ready signal. The received list stays empty
    // afterwards, so the sender has to repeat what it wrote during the stall.
    executor.advance(0.015);
    ASSERT_EQ(recorder->events.size(), 1u);
    EXPECT_NE(recorder->events[0].find("ready"), std::string::npos);
    EXPECT_TRUE(received.empty());
}

TEST_F(RadioFixture, WritesOfBothTypesReachTheDeviceInTheOrderSent) {
    auto [event, ctrl] = openLink();
    auto p = recorder->peripheral;
    std::vector<Bytes> received;
    device->setWriteHook([&](const SimulatedDevice::WriteRequest& w) { received.push_back(w.value); });
    p->writeValue({1}, ctrl, CBCharacteristicWriteType::withResponse);
    p->writeValue({2}, ctrl, CBCharacteristicWriteType::withoutResponse);
    // The two kinds alternate on purpose: if either had a queue of its own, {2} could overtake {1}
    // or fall behind {3}.
    p->writeValue({3}, ctrl, CBCharacteristicWriteType::withResponse);
    executor.advance(1);
    EXPECT_EQ(received, (std::vector<Bytes>{{1}, {2}, {3}}));
}

TEST_F(RadioFixture, WithResponseWritesCompleteFailWithAnATTCodeOrNever) {
    struct Case {
        SimulatedDevice::Reply reply;
        std::vector<std::string> events;
        std::size_t received;
    } cases[] = {
        {SimulatedDevice::Reply::ok, {"written ok"}, 1},
        {SimulatedDevice::Reply::error, {"written CBATTErrorDomain/17"}, 0},
        {SimulatedDevice::Reply::never, {}, 0},
    };
    auto [event, ctrl] = openLink();
    for (const auto& c : cases) {
        std::size_t received = 0;
        // The hook counts what the device really takes. A refused write and an unanswered one both
        // leave it at 0, though only the refused one tells the sender.
        device->setWriteHook([&](const SimulatedDevice::WriteRequest&) { ++received; });
        // The error is passed in every case but shows up only with Reply::error, as code 17.
        device->setWriteReply(controlUUID, c.reply, CBError::att(CBATTErrorCode::insufficientResources));
        recorder->events.clear();
        recorder->peripheral->writeValue({9}, ctrl, CBCharacteristicWriteType::withResponse);
        executor.advance(1);
        std::vector<std::string> seen;
        for (auto& line : recorder->events) seen.push_back(line.substr(line.find(' ') + 1));
        EXPECT_EQ(seen, c.events);
        EXPECT_EQ(received, c.received);
    }
    recorder->events.clear();
    recorder->peripheral->writeValue({9}, event, CBCharacteristicWriteType::withResponse);  // not writable
    executor.advance(1);
    // Unlike a write without response, which vanishes, this one is answered: the missing write
    // property comes back as an ATT error.
    EXPECT_NE(recorder->events.at(0).find("CBATTErrorDomain/3"), std::string::npos);
}

TEST_F(RadioFixture, NothingReachesTheDelegateOfADroppedCentral) {
    auto [event, ctrl] = openLink();
    // From here to the state change, five kinds of work are put in flight and not yet delivered: a
    // value, a write with its answer, an advertisement report and the state report, with a scan
    // still running.
    device->notify(serviceA, eventUUID, {1});
    recorder->peripheral->writeValue({2}, ctrl, CBCharacteristicWriteType::withResponse);
    central->scanForPeripherals(std::nullopt, {.allowDuplicates = true});
    device->advertiseOnce();
    radio->setState(CBManagerState::poweredOff);
    central.reset();
    // Dropping the last owner takes the central off the radio and closes its link at once, before
    // the clock moves.
    EXPECT_EQ(radio->centralCount(), 0u);
    EXPECT_EQ(device->linkCount(), 0u);
    executor.advance(5);
    EXPECT_TRUE(recorder->events.empty());
    // The transport may still hold the peripheral; using it is harmless.
    recorder->peripheral->discoverServices(std::nullopt);
    recorder->peripheral->writeValue({3}, ctrl, CBCharacteristicWriteType::withoutResponse);
    executor.advance(1);
    EXPECT_TRUE(recorder->events.empty());
}

TEST_F(RadioFixture, ADelegateMayReleaseTheCentralInsideACallback) {
    makeCentral();
    // Set after makeCentral, so it is the powered-off report and not the first one that releases
    // the central.
    recorder->onState = [&] { central.reset(); };
    radio->setState(CBManagerState::poweredOff);
    executor.advance(1);
    EXPECT_EQ(radio->centralCount(), 0u);
}

TEST_F(RadioFixture, DelegatesAreHeldWeakly) {
    openLink();
    std::weak_ptr<Recorder> weak = recorder;
    auto p = recorder->peripheral;
    recorder->peripheral.reset();
    recorder.reset();
    // Neither the central nor the peripheral keeps the recorder alive, so its owner decides how
    // long it lives.
    EXPECT_TRUE(weak.expired());
    // The link is still up without a delegate: the value has nobody to go to, and the peripheral's
    // state goes on being updated.
    device->notify(serviceA, eventUUID, {1});
    device->disconnect();
    executor.advance(1);
    EXPECT_EQ(p->state(), CBPeripheralState::disconnected);
}

// A whole link, driven so that every kind of callback arrives at least once: the state, two
// advertisements, a connect, service and characteristic discovery, subscriptions, a burst of values, a
// write with response, the without-response budget running out, an invalidated service, a remote
// disconnect and a failed reconnect. Steps that need the central or its peripheral are skipped once a
// callback has released them; the device side goes on regardless.
struct Lifecycle {
    ManualExecutor executor;
    std::shared_ptr<SimulatedRadio> radio = SimulatedRadio::make();
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::make("com.quillcast.mac.bluetooth");
    std::shared_ptr<SimulatedDevice> device = radio->addDevice(ipadID);
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>(executor);
    std::shared_ptr<SimulatedCentralManager> central;
    // Weak, so that this struct never keeps the peripheral alive and a test can see whether
    // everything else has let go of it.
    std::weak_ptr<CBPeripheral> peripheral;

    // Answers null as soon as a link in the chain is missing: peripheral released, services not
    // discovered or dropped, or the index beyond the list. Service B has one characteristic, so
    // index 1 there is always null.
    std::shared_ptr<CBCharacteristic> characteristic(std::size_t service, std::size_t index) {
        auto p = peripheral.lock();
        if (!p || !p->services() || p->services()->size() <= service) return nullptr;
        const auto& list = p->services()->at(service)->characteristics();
        return list && list->size() > index ? list->at(index) : nullptr;
    }

    void run() {
        device->setServices({{serviceA, {{eventUUID, notify, {}}, {controlUUID, control, {}}}},
                             {serviceB, {{eventUUID, notify, {}}}}});
        device->setAdvertisement(CBAdvertisementData::make({serviceA}, "iPad"));
        // With a budget of one, the single write without response below spends it, and that is
        // what brings the ready callback.
        device->behaviour().writePacketsPerEvent = 1;
        device->behaviour().notificationsPerEvent = 3;
        central = radio->makeCentral(recorder, queue);
        executor.advance(1);
        // The central may be gone already when the trigger is the state callback, which arrives in
        // the advance above.
        if (central) {
            central->scanForPeripherals(std::nullopt, {.allowDuplicates = true});
            auto p = central->retrievePeripherals({ipadID}).at(0);
            p->setDelegate(recorder);
            peripheral = p;
        }
        device->advertiseOnce();
        device->advertiseOnce();
        executor.advance(1);
        // Both are checked because they can be released separately: a test may drop the central
        // while the recorder still holds the peripheral.
        if (auto p = peripheral.lock(); p && central) central->connect(p);
        executor.advance(1);
        if (auto p = peripheral.lock()) p->discoverServices(std::nullopt);
        executor.advance(1);
        if (auto p = peripheral.lock(); p && p->services())
            for (const auto& service : *p->services()) p->discoverCharacteristics(std::nullopt, service);
        executor.advance(1);
        for (std::size_t service = 0; service < 2; ++service)
            for (std::size_t index = 0; index < 2; ++index)
                if (auto c = characteristic(service, index)) peripheral.lock()->setNotifyValue(true, c);
        executor.advance(1);
        // Five values at three per connection event take two events, so a release on the first one
        // leaves values of the same burst and of a later event outstanding.
        for (std::uint8_t i = 0; i < 5; ++i) device->notify(serviceA, eventUUID, {i});
        if (auto ctrl = characteristic(0, 1)) {
            // Not checked for null, because a characteristic was just found through this same
            // pointer and nothing ran in between.
            auto p = peripheral.lock();
            p->writeValue({1}, ctrl, CBCharacteristicWriteType::withResponse);
            p->writeValue({2}, ctrl, CBCharacteristicWriteType::withoutResponse);
        }
        executor.advance(1);
        // Service B goes, not A, so the characteristics used above stay valid and the link stays
        // up for the remote disconnect that follows.
        device->invalidateServices(serviceB);
        executor.advance(1);
        device->disconnect();
        executor.advance(1);
        device->behaviour().connectReply = SimulatedDevice::Reply::error;
        if (auto p = peripheral.lock(); p && central) central->connect(p);
        executor.advance(1);
        // More traffic after the last callback of the script, so that a central released in the
        // failed reconnect would still be caught hearing something.
        device->notify(serviceA, eventUUID, {9});
        device->advertiseOnce();
        executor.advance(5);
    }
};

// The first words that Recorder writes, one for each of its callbacks. A callback added there
// needs its word here too, or the release tests below pass it by.
const char* const everyCallback[] = {"state",           "discover",  "connect",    "services",
                                     "characteristics", "notifying", "value",      "written",
                                     "ready",           "modify",    "disconnect", "fail"};

TEST(SimulatedRadioLifecycle, TheScriptReachesEveryKindOfCallback) {
    Lifecycle world;
    world.run();
    std::set<std::string> seen;
    for (const auto& line : world.recorder->events) {
        // Takes the second word of the line: "0.005 state poweredOn" gives "state".
        std::string what = line.substr(line.find(' ') + 1);
        seen.insert(what.substr(0, what.find(' ')));
    }
    for (const char* kind : everyCallback) EXPECT_TRUE(seen.count(kind)) << kind;
}

TEST(SimulatedRadioLifecycle, NothingArrivesAfterACallbackReleasesTheCentral) {
    for (const char* trigger : everyCallback) {
        Lifecycle world;
        std::size_t released = 0;
        world.recorder->onEvent = [&](const std::string& what) {
            // released is both the flag and the count. The recorder adds its line before calling
            // the hook, so the count is at least 1 when set and 0 can mean not yet.
            if (released || what != trigger) return;
            world.central.reset();
            released = world.recorder->events.size();
        };
        world.run();
        // Without this, a trigger that never came would make the comparison below fail for the
        // wrong reason.
        ASSERT_NE(released, 0u) << trigger;
        // The script runs on to its end after the release, so any line added later was delivered
        // to a central that no longer exists.
        EXPECT_EQ(world.recorder->events.size(), released) << "after releasing in " << trigger;
        EXPECT_EQ(world.radio->centralCount(), 0u) << trigger;
        EXPECT_EQ(world.device->linkCount(), 0u) << trigger;
    }
}

// The transport is both the delegate and the central's owner: releasing it inside a callback frees the
// delegate, the central and (with the peripheral held nowhere else) the peripheral while they are in use.
TEST(SimulatedRadioLifecycle, ACallbackMayReleaseItsDelegateCentralAndPeripheral) {
    for (const char* trigger : everyCallback) {
        Lifecycle world;
        bool released = false;
        std::weak_ptr<Recorder> delegate = world.recorder;
        world.recorder->onEvent = [&](const std::string& what) {
            if (released || what != trigger) return;
            released = true;
            world.central.reset();
            // The recorder has held the peripheral since the discover callback, so this has to go
            // as well. With the "state" trigger nothing was discovered yet and the call does
            // nothing.
            delegate.lock()->peripheral.reset();
            // The hook destroyed with the recorder is the one now running; it goes on because the
            // recorder calls a copy.
            world.recorder.reset();
        };
        world.run();
        EXPECT_TRUE(released) << trigger;
        EXPECT_TRUE(delegate.expired()) << trigger;
        EXPECT_TRUE(world.peripheral.expired()) << trigger;
        EXPECT_EQ(world.radio->centralCount(), 0u) << trigger;
        EXPECT_EQ(world.device->linkCount(), 0u) << trigger;
    }
}

TEST_F(RadioFixture, ADelegateMayCancelAndReconnectFromInsideCallbacks) {
    auto [event, ctrl] = openLink();
    recorder->onEvent = [&](const std::string& what) {
        // Runs on the first of four values that share one connection event, so three deliveries
        // are still waiting when the link is cancelled.
        if (what == "value") central->cancelPeripheralConnection(recorder->peripheral);
        if (what == "disconnect") central->connect(recorder->peripheral);
    };
    device->behaviour().notificationsPerEvent = 4;
    for (std::uint8_t i = 0; i < 4; ++i) device->notify(serviceA, eventUUID, {i});
    executor.advance(1);
    std::vector<std::string> seen;
    for (auto& line : recorder->events) seen.push_back(line.substr(line.find(' ') + 1));
    // The rest of the burst belonged to the cancelled link.
    EXPECT_EQ(seen, (std::vector<std::string>{"value 00", "disconnect ok", "connect"}));
    // The new link was requested from inside the disconnect callback and comes up normally, but
    // starts without services.
    EXPECT_EQ(recorder->peripheral->state(), CBPeripheralState::connected);
    EXPECT_FALSE(recorder->peripheral->services().has_value());
}

// One script: a central scans, connects, discovers, subscribes, exchanges values and writes, and is
// cancelled. Answers the radio's call log.
std::vector<std::string> runScript() {
    ManualExecutor executor;
    // The argument and the jitter below are the same in both runs; any difference between the logs
    // must then come from the radio itself.
    auto radio = SimulatedRadio::make(7);
    auto queue = DispatchQueue::make("q");
    auto recorder = std::make_shared<Recorder>(executor);
    auto device = radio->addDevice(ipadID);
    device->setServices({{serviceA, {{eventUUID, notify, {}}, {controlUUID, control, {}}}}});
    device->setAdvertisement(CBAdvertisementData::make({serviceA}, "iPad"));
    device->behaviour().connectionJitter = 0.004;
    device->startAdvertising();
    device->setWriteHook([&](const SimulatedDevice::WriteRequest& w) {
        // Each write the device takes goes back as a notification on the same characteristic, so
        // traffic in both directions mixes in the log.
        device->notify(w.service, w.characteristic, w.value);  // echo
    });
    auto central = radio->makeCentral(recorder, queue);
    executor.advance(0.01);
    central->scanForPeripherals(std::vector{serviceA}, {.allowDuplicates = true});
    executor.advance(0.25);
    // Comes from the scan's discover callback, so the advances above must cover the state report
    // and at least one advertisement, or this is null.
    auto p = recorder->peripheral;
    p->setDelegate(recorder);
    central->stopScan();
    central->connect(p);
    executor.advance(0.1);
    p->discoverServices(std::vector{serviceA});
    executor.advance(0.05);
    p->discoverCharacteristics(std::nullopt, p->services()->at(0));
    executor.advance(0.05);
    for (auto& c : *p->services()->at(0)->characteristics()) p->setNotifyValue(true, c);
    executor.advance(0.05);
    auto ctrl = p->services()->at(0)->characteristics()->at(1);
    // Even rounds write without response and odd ones with. All ten are issued without moving the
    // clock, so they compete for the same connection events and budget.
    for (std::uint8_t i = 0; i < 10; ++i) {
        device->notify(serviceA, eventUUID, {i});
        p->writeValue(
            {i}, ctrl,
            i % 2 ? CBCharacteristicWriteType::withResponse : CBCharacteristicWriteType::withoutResponse);
    }
    executor.advance(0.5);
    central->cancelPeripheralConnection(p);
    executor.advance(1);
    return radio->callLog();
}

TEST(SimulatedRadioScript, TheSameScriptRunTwiceGivesTheSameCallLog) {
    auto first = runScript();
    auto second = runScript();
    // Two logs that are nearly empty would also be equal, so the script has to have done a fair
    // amount of work first.
    EXPECT_GT(first.size(), 40u);
    EXPECT_EQ(first, second);
}

TEST(LiveCentralManager, ReportsUnsupportedOnceLaterAndDoesNothing) {
    ManualExecutor executor;
    auto queue = DispatchQueue::make("q");
    auto recorder = std::make_shared<Recorder>(executor);
    auto central = LiveCentralManager::maker()(recorder, queue);
    EXPECT_TRUE(recorder->events.empty());
    central->scanForPeripherals(std::nullopt, {.allowDuplicates = true});
    executor.advance(10);
    // One line at 0.000 although ten seconds passed: the report needs the queue to run but no
    // delay, and it is not repeated.
    EXPECT_EQ(recorder->events, std::vector<std::string>{"0.000 state unsupported"});
    EXPECT_FALSE(central->isScanning());
    EXPECT_TRUE(central->retrievePeripherals({ipadID}).empty());
}

TEST(LiveCentralManager, NothingArrivesOnceReleased) {
    ManualExecutor executor;
    auto queue = DispatchQueue::make("q");
    auto recorder = std::make_shared<Recorder>(executor);
    auto central = LiveCentralManager::make(recorder, queue);
    // Released before the queue has run, while the state report is still pending; the report must
    // be dropped with the central.
    central.reset();
    executor.advance(1);
    EXPECT_TRUE(recorder->events.empty());
}

}  // namespace
