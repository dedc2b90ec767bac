/*
 * Runs a USB transport against a fake device hub in virtual time and checks which iPad it selects,
 * what it reports and when it reads the hub's table again. A test lists or plugs devices, calls
 * the transport, lets the executor run, and then compares the fixture's log, where state,
 * attachment, hold, detach and dial entries stand in the order they were made. A listed device is
 * only in the table, while a plug or unplug is posted as a notification and takes effect once the
 * executor runs. Log, rows and reads pile up, so tests clear them before the step they measure.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/Quillcast_Mac/Transports/USB/USBTransportTestSupport.hpp"

namespace quillcast {
namespace {

using platform::PropertyList;
using testing::FakeUSBDeviceHub;
using testing::usbProperties;
using Dictionary = platform::PropertyList::Dictionary;
using Strings = std::vector<std::string>;
using State = USBWiredAttachment::State;

class USBTransportLifecycle : public testing::USBTransportTest {};

TEST_F(USBTransportLifecycle, TwoNewIPadsAtStartTheSecondReplacesTheFirstWhileItDials) {
    hub->list(7);
    hub->list(3);  // the hub's order, not the ids', decides
    transport->start();

    // Each selection leaves the same three entries: attached, discovering, connect. The table
    // gives 7 first, so 7 is dialled; 3 is just as new and finds 7 still dialling, so it goes
    // through the three steps again and takes over.
    EXPECT_EQ(logged({"wired", "state", "connect"}),
              (Strings{"wired enumerating", "state discovering", "wired attached", "state discovering",
                       "connect 7", "wired attached", "state discovering", "connect 3"}));
    ASSERT_EQ(wiredReports.size(), 3u);
    EXPECT_LT(wiredReports[0].generation, wiredReports[1].generation);
    EXPECT_LT(wiredReports[1].generation, wiredReports[2].generation);
    EXPECT_EQ(transport->connectingDeviceID, 3);
    // The enumerating report uses up a generation as well, so the two attachments log 2 and 3. A
    // report that reused a number would break the strict order checked above.
    EXPECT_EQ(capture.messages(), (Strings{"wired_attachment state=enumerating generation=1",
                                           "wired_attachment state=attached generation=2",
                                           "wired_attachment state=attached generation=3"}));
    for (const auto& line : capture.lines()) {
        EXPECT_EQ(line.subsystem, "com.quillcast.mac");
        EXPECT_EQ(line.category, "usb");
        EXPECT_EQ(line.level, platform::LogLevel::info);
    }
}

TEST_F(USBTransportLifecycle, TwoIPadsKnownBeforeStartDialTheSmallerID) {
    hub->list(9);
    hub->list(4);
    // Listing without the permission to start: the list fills, nothing is dialled.
    EXPECT_TRUE(transport->observeAttachments());
    transport->loadAttachedDevices();
    EXPECT_TRUE(connects().empty());
    EXPECT_EQ(lastRows(), (Strings{"iPad (USB-C) waitingForApp", "iPad (USB-C) waitingForApp"}));

    // Both ids are known by now, so neither arrives as new and pushes the other out, as happens
    // when start itself finds them. The choice then goes by id: 4 wins over 9 although 9 was
    // listed first.
    transport->start();
    EXPECT_EQ(logged({"wired", "connect"}), (Strings{"wired enumerating", "wired attached", "connect 4"}));
    EXPECT_EQ(transport->connectingDeviceID, 4);
}

TEST_F(USBTransportLifecycle, AKnownPausedCableIsChosenAheadOfASmallerID) {
    storePausedCable(9);
    hub->list(4);
    hub->list(9);
    transport->observeAttachments();
    transport->loadAttachedDevices();
    transport->start();
    // The selection is set even though nothing is dialled: a paused cable holds its place as the
    // selected device, which is why the dial list below must be empty while this id is 9.
    EXPECT_EQ(transport->connectingDeviceID, 9);
    EXPECT_TRUE(transport->userDisconnected);
    EXPECT_EQ(connects(), Strings{});
}

TEST_F(USBTransportLifecycle, AnEmptyTableIsReadAtThePollsFiveInstantsAndNoSixth) {
    // Read times are compared as offsets from this instant, so it has to be taken before start
    // makes its first read.
    const double started = executor.now();
    transport->start();
    // Thirty seconds go far past the last poll read, so a sixth one, due at 6.25 + 1.5 = 7.75 s,
    // would show up in the list.
    executor.advance(30);

    // The device-list query gets no answer: its limit reports the empty cable.
    EXPECT_EQ(logged({"state", "wired"}),
              (Strings{"wired enumerating", "state discovering", "wired unattached"}));
    // The read at start, then the poll's five.
    EXPECT_EQ(readsSince(started), (std::vector<double>{0, 0.25, 1.75, 3.25, 4.75, 6.25}));
    // The fifth read must also let go of the timer; a null timer is how the test sees that the
    // poll is over and not merely waiting.
    EXPECT_EQ(transport->attachedDeviceRecoveryTimer, nullptr);
}

TEST_F(USBTransportLifecycle, ADeviceFoundByAPollReadIsSelectedAndEndsThePoll) {
    const double started = executor.now();
    transport->start();
    // Two seconds cover the reads at 0, 0.25 and 1.75 s. The device enters the table after them,
    // so the read at 3.25 s is the first that can see it, and those at 4.75 and 6.25 s must not
    // happen.
    executor.advance(2);
    hub->list(5);  // in the table, its notification lost
    executor.advance(30);

    EXPECT_EQ(readsSince(started), (std::vector<double>{0, 0.25, 1.75, 3.25}));
    ASSERT_FALSE(connects().empty());  // then redialled, as the dial is never answered
    EXPECT_EQ(connects().front(), "connect 5");
    // The count goes back to zero when the poll ends early, so that a later poll can have its full
    // five reads.
    EXPECT_EQ(transport->attachedDeviceRecoveryPollCount, 0);
}

TEST_F(USBTransportLifecycle, ASecondIPadReplacesOneStillDiallingButNotOneWithAnOpenChannel) {
    hub->list(5);
    transport->start();
    hub->plug(8);
    // The plug only queued its notification; without this run the transport would not have heard
    // of 8 yet.
    executor.runUntilIdle();
    EXPECT_EQ(connects(), (Strings{"connect 5", "connect 8"}));
    EXPECT_EQ(transport->connectingDeviceID, 8);

    // From here on 8 has an open channel, which is what protects it: 2 arrives in the same way as
    // 8 did, but is only added to the list.
    openChannel();
    hub->plug(2);
    executor.runUntilIdle();
    EXPECT_EQ(connects(), (Strings{"connect 5", "connect 8"}));
    EXPECT_EQ(transport->connectingDeviceID, 8);
    // The selected 8 has the first row although its id is the largest, and it still reads
    // connecting, because an open channel alone does not make a connected iPad.
    EXPECT_EQ(lastRows(), (Strings{"iPad (USB-C) connecting", "iPad (USB-C) waitingForApp",
                                   "iPad (USB-C) waitingForApp"}));
}

TEST_F(USBTransportLifecycle, UnpluggingTheSelectedIPadSelectsTheNextAndTheLastStartsThePoll) {
    hub->list(3);
    hub->list(6);
    transport->start();
    // 6 was listed last and replaced 3 during start. The rest of the test depends on this, hence
    // the assertion that stops it here.
    ASSERT_EQ(transport->connectingDeviceID, 6);
    log.clear();

    hub->unplug(6);
    executor.runUntilIdle();
    // The old iPad is wound up completely, through its detach and the second release of the hold,
    // before 3 is reported attached. A receiver therefore never sees the reports of the two iPads
    // mixed.
    EXPECT_EQ(logged({"wired", "state", "detach", "connect", "hold"}),
              (Strings{"hold inactive", "wired unattached", "state disconnected", "detach", "hold inactive",
                       "wired attached", "state discovering", "connect 3"}));

    log.clear();
    // The poll's offsets count from the moment the last iPad leaves, and the reads made since
    // start are dropped so that only the poll's own remain.
    const double unplugged = executor.now();
    hub->reads.clear();
    hub->unplug(3);
    executor.runUntilIdle();
    EXPECT_EQ(logged({"wired", "state", "detach", "connect"}),
              (Strings{"wired unattached", "state disconnected", "detach"}));
    EXPECT_FALSE(transport->connectingDeviceID);
    executor.advance(30);
    // Unlike start, an unplug makes no read at offset 0: the list opens with the poll's first read
    // at 0.25 s and holds its five reads only.
    EXPECT_EQ(readsSince(unplugged), (std::vector<double>{0.25, 1.75, 3.25, 4.75, 6.25}));
    EXPECT_EQ(lastRows(), Strings{});
}

TEST_F(USBTransportLifecycle, UnpluggingAWaitingIPadOnlyUpdatesTheList) {
    hub->list(3);
    hub->list(6);
    transport->start();
    log.clear();
    // The rows sent during start would spoil the count below, where the unplug of 3 must add
    // exactly one list and that of the unknown 42 none.
    rows.clear();
    hub->unplug(3);
    hub->unplug(42);  // never attached: nothing, not even a list
    executor.runUntilIdle();
    EXPECT_EQ(logged({"wired", "state", "detach", "connect"}), Strings{});
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(transport->connectingDeviceID, 6);
}

TEST_F(USBTransportLifecycle, ThePausedCableStaysPausedAcrossARestartUntilItIsUnplugged) {
    const auto key = trustKey(BluetoothEndpoint::lab, 0x5a);
    const auto properties = usbProperties("SERIAL-A");
    // The record carries id, serial hash and key, so the restarted transport can recognise the
    // cable and also restore the key for its hold.
    storePausedCable(4, USBTransport::serialHash(properties), key);
    hub->list(4, properties);
    hub->list(2);  // waits while the paused cable is selected
    transport->start();
    // The stop must leave the stored record alone: it is the one thing that carries the pause over
    // to the new transport, which starts with no state of its own.
    transport->stop();
    makeTransport();  // the app starts again
    log.clear();
    transport->start();

    // A paused cable is selected and then reported as unattached, although the iPad is still
    // plugged in. The hold goes out before that report, and no connect follows.
    EXPECT_EQ(logged({"wired", "state", "hold", "connect"}),
              (Strings{"wired enumerating", "state discovering", "hold paused lab", "wired unattached",
                       "state disconnected"}));
    EXPECT_EQ(transport->connectingDeviceID, 4);
    EXPECT_TRUE(transport->userDisconnected);
    EXPECT_EQ(transport->deviceKey, key);
    EXPECT_EQ(holds.back(), USBWirelessHold::paused(key));
    // The paused 4 is listed first as the selected device, ahead of the smaller id 2, and its
    // restored key makes the row say trusted.
    EXPECT_EQ(lastRows(), (Strings{"iPad (USB-C) disconnected trusted", "iPad (USB-C) waitingForApp"}));

    // A new iPad plugged in while paused waits.
    hub->plug(9);
    executor.runUntilIdle();
    EXPECT_EQ(connects(), Strings{});

    // Unplugging ends the pause and deletes the record. Of the two that waited, 2 and 9, the
    // smaller id is dialled.
    hub->unplug(4);
    executor.runUntilIdle();
    EXPECT_FALSE(hasPausedCableRecord());
    EXPECT_EQ(connects(), Strings{"connect 2"});  // the next, by id
    hub->unplug(2);
    hub->unplug(9);
    // By now 2 and 9 have gone in turn, so the same iPad with the same serial meets an empty list.
    // With its record deleted it is dialled like a new one.
    hub->plug(4, properties);
    executor.runUntilIdle();
    EXPECT_EQ(connects(), (Strings{"connect 2", "connect 9", "connect 4"}));
    EXPECT_FALSE(transport->userDisconnected);
}

TEST_F(USBTransportLifecycle, APausedCableRecordMatchesByIDAndSerialHash) {
    const auto properties = usbProperties("SERIAL-A");
    const auto hash = USBTransport::serialHash(properties);
    const auto otherHash = USBTransport::serialHash(usbProperties("SERIAL-B"));
    struct Case {
        const char* name;
        Dictionary record;
        Dictionary deviceProperties;
        bool paused;
    };
    // The id has to be a number equal to 4: a real 4.0 passes, while the text "4" and the Boolean
    // true do not. The hash can only rule a match out, and only when record and device both have
    // one; if either lacks it, the id decides alone.
    const Case cases[] = {
        {"same id and hash",
         {{"id", PropertyList(4)}, {"serialHash", PropertyList(*hash)}},
         properties,
         true},
        {"id only", {{"id", PropertyList(4)}}, properties, true},
        {"device without serial",
         {{"id", PropertyList(4)}, {"serialHash", PropertyList(*hash)}},
         usbProperties(),
         true},
        {"an id stored as a real", {{"id", PropertyList(4.0)}}, properties, true},
        {"another iPad under the id",
         {{"id", PropertyList(4)}, {"serialHash", PropertyList(*otherHash)}},
         properties,
         false},
        {"another id", {{"id", PropertyList(5)}}, properties, false},
        {"id as text", {{"id", PropertyList("4")}}, properties, false},
        {"id as a Boolean", {{"id", PropertyList(true)}}, properties, false},
        {"no id", {{"serialHash", PropertyList(*hash)}}, properties, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Dials are counted per case, so those of the previous case have to go.
        log.clear();
        defaults->set(std::string(USBTransport::pausedCableDefaultsKey), PropertyList(c.record));
        // The notification is delivered after the start on the next line, to a transport that is
        // already observing; it must not lead to a second dial.
        hub->plug(4, c.deviceProperties);
        transport->start();
        executor.runUntilIdle();
        EXPECT_EQ(transport->userDisconnected, c.paused);
        EXPECT_EQ(connects().size(), c.paused ? 0u : 1u);
        // A record naming this id that does not match belongs to an earlier iPad: removed on selection.
        const bool sameID = c.record.contains("id") && c.record.at("id").integralNumber() == 4;
        // A matching record stays, since the cable is still paused. With id 4 and the other hash
        // it is removed, while a record for 5, or one without a usable id, says nothing about this
        // iPad and is left in place.
        EXPECT_EQ(hasPausedCableRecord(), c.paused || !sameID);
        // Stopping first means the unplug below goes unobserved and merely takes 4 from the hub
        // before the next case.
        transport->stop();
        hub->unplug(4);
        executor.runUntilIdle();
    }
}

TEST_F(USBTransportLifecycle, ARecordWithoutAUsableKeyPausesWithoutOne) {
    // The id matches in all four, so the pause applies; only the key is spoiled. In turn: a peer
    // ID of 15 bytes, an endpoint in the wrong case, a peer ID given as text instead of bytes, and
    // no peer ID at all.
    const Dictionary records[] = {
        {{"id", PropertyList(4)}, {"peerID", PropertyList(Bytes(15, 1))}, {"endpoint", PropertyList("lab")}},
        {{"id", PropertyList(4)}, {"peerID", PropertyList(Bytes(16, 1))}, {"endpoint", PropertyList("Lab")}},
        {{"id", PropertyList(4)},
         {"peerID", PropertyList("AQEBAQEBAQEBAQEBAQEBAQ==")},
         {"endpoint", PropertyList("lab")}},
        {{"id", PropertyList(4)}, {"endpoint", PropertyList("production")}},
    };
    hub->list(4);
    for (const auto& record : records) {
        defaults->set(std::string(USBTransport::pausedCableDefaultsKey), PropertyList(record));
        transport->start();
        EXPECT_TRUE(transport->userDisconnected);
        EXPECT_FALSE(transport->deviceKey);
        // The wireless hold is still set, only without naming a device. Losing the key must not
        // turn a paused cable into an active one.
        EXPECT_EQ(holds.back(), USBWirelessHold::paused(std::nullopt));
        // A second start on a running transport does nothing, so without this stop the next record
        // would never be looked at.
        transport->stop();
    }
}

TEST_F(USBTransportLifecycle, AnAttachForAListedDeviceRefreshesItWithoutSelectingItAgain) {
    hub->list(4, usbProperties(std::nullopt, 480'000'000));
    transport->start();
    // The token marks one attachment for as long as it lasts. Comparing it later tells a refresh
    // in place from a removal followed by a new entry.
    const auto token = transport->attachments.at(4).token;

    // The device had no serial before, so gaining one is added knowledge and no sign of a
    // different iPad.
    hub->plug(4, usbProperties("SERIAL-A", 5'000'000'000));
    executor.runUntilIdle();
    EXPECT_EQ(connects(), Strings{"connect 4"});
    const auto& refreshed = transport->attachments.at(4);
    EXPECT_EQ(refreshed.token, token);
    EXPECT_EQ(refreshed.speed, 5'000'000'000);
    EXPECT_EQ(refreshed.serialHash, USBTransport::serialHash(usbProperties("SERIAL-A")));

    // Without a serial or a numeric speed, the known ones stay.
    auto noisy = usbProperties();
    noisy["ConnectionSpeed"] = PropertyList("fast");
    hub->plug(4, noisy);
    executor.runUntilIdle();
    EXPECT_EQ(transport->attachments.at(4).speed, 5'000'000'000);
    EXPECT_EQ(transport->attachments.at(4).serialHash, USBTransport::serialHash(usbProperties("SERIAL-A")));
    EXPECT_EQ(connects(), Strings{"connect 4"});
}

TEST_F(USBTransportLifecycle, ANewSerialUnderAnOldIDIsANewIPad) {
    hub->list(4, usbProperties("SERIAL-A"));
    transport->start();
    const auto token = transport->attachments.at(4).token;
    log.clear();

    hub->plug(4, usbProperties("SERIAL-B"));
    executor.runUntilIdle();
    // No unplug was posted: two known serials that differ are enough. The old attachment is ended
    // in full before the new one is selected, and the id being the same does not shorten the
    // sequence.
    EXPECT_EQ(logged({"wired", "state", "detach", "connect"}),
              (Strings{"wired unattached", "state disconnected", "detach", "wired attached",
                       "state discovering", "connect 4"}));
    EXPECT_NE(transport->attachments.at(4).token, token);
    EXPECT_EQ(transport->attachments.at(4).serialHash, USBTransport::serialHash(usbProperties("SERIAL-B")));
}

TEST_F(USBTransportLifecycle, MalformedNotificationsAreIgnored) {
    transport->start();
    const Dictionary network{{"ConnectionType", PropertyList("Network")}};
    struct Case {
        const char* name;
        Dictionary userInfo;
        bool attaches;
    };
    // Only a whole number serves as a DeviceID, so true is not taken for 1 and 11.5 is not cut to
    // 11. A network device is refused by its ConnectionType, but missing or unreadable Properties
    // do not refuse a device, since nothing then says it is not wired.
    const Case cases[] = {
        {"no DeviceID", {{"Properties", PropertyList(usbProperties())}}, false},
        {"a Boolean DeviceID", {{"DeviceID", PropertyList(true)}}, false},
        {"a text DeviceID", {{"DeviceID", PropertyList("11")}}, false},
        {"a fractional DeviceID", {{"DeviceID", PropertyList(11.5)}}, false},
        {"a network device", {{"DeviceID", PropertyList(11)}, {"Properties", PropertyList(network)}}, false},
        {"Properties not a dictionary",
         {{"DeviceID", PropertyList(11)}, {"Properties", PropertyList("USB")}},
         true},
        {"no Properties", {{"DeviceID", PropertyList(12)}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The transport keeps running through the cases and its attachments add up, so each case
        // is measured against the size just before it.
        const auto before = transport->attachments.size();
        hub->postLater(USBMuxHub::deviceAttachedNotification, c.userInfo);
        executor.runUntilIdle();
        EXPECT_EQ(transport->attachments.size(), before + (c.attaches ? 1 : 0));
    }
    // A detach naming a network device, or no usable id, detaches nothing.
    hub->postLater(USBMuxHub::deviceDetachedNotification,
                   {{"DeviceID", PropertyList(11)}, {"Properties", PropertyList(network)}});
    hub->postLater(USBMuxHub::deviceDetachedNotification, {{"DeviceID", PropertyList(false)}});
    executor.runUntilIdle();
    // The two are 11, whose Properties were text, and 12, which had none. The network detach names
    // 11 as well, so it would have removed a real entry had its type been ignored.
    EXPECT_EQ(transport->attachments.size(), 2u);
    EXPECT_FALSE(transport->attachments.at(11).serialHash);
}

TEST_F(USBTransportLifecycle, StopTwiceReportsDisconnectedAndAnEmptyListTwice) {
    hub->list(4);
    transport->start();
    log.clear();
    rows.clear();
    transport->stop();
    transport->stop();
    // The second stop finds nothing to end and still reports in full, in the same order: the hold
    // is released before the state changes.
    EXPECT_EQ(logged({"state", "hold"}),
              (Strings{"hold inactive", "state disconnected", "hold inactive", "state disconnected"}));
    EXPECT_EQ(rows, (std::vector<std::vector<USBPhysicalAttachment>>{{}, {}}));
    EXPECT_FALSE(transport->observing());
    EXPECT_FALSE(transport->connectingDeviceID);
    EXPECT_TRUE(transport->attachments.empty());

    // Stopped, the notifications reach nothing.
    hub->plug(5);
    executor.runUntilIdle();
    EXPECT_TRUE(transport->attachments.empty());
}

TEST_F(USBTransportLifecycle, StartTwiceStartsOnceAndSuspendResumeAndTheOverlayChangeNothing) {
    hub->list(4);
    transport->start();
    transport->start();
    transport->suspend();
    transport->resume();
    transport->sendActiveArea(ActiveAreaOverlay{});
    EXPECT_EQ(logged({"wired", "connect"}), (Strings{"wired enumerating", "wired attached", "connect 4"}));
    EXPECT_EQ(hub->reads.size(), 1u);
    // This is 2 to the 62nd power, and it is a separate counter from the small generations logged
    // with the wired reports, which begin at 1.
    EXPECT_EQ(transport->generation, std::uint64_t{4'611'686'018'427'387'904});
}

TEST_F(USBTransportLifecycle, RecoveryAfterAWakeRedialsTheSelectedIPadAndReadsTheTableAgain) {
    hub->list(4);
    transport->start();
    auto before = openChannel();
    // Key and attempt count are set by hand, as if a handshake were under way, so that the checks
    // below can see recovery reset them.
    transport->deviceKey = trustKey(BluetoothEndpoint::production, 1);
    transport->handshakeAttempt = 2;
    log.clear();
    transport->recoverAfterInterruption();
    EXPECT_EQ(logged({"state", "connect"}), (Strings{"state discovering", "connect 4"}));
    EXPECT_EQ(before->closes, 1);
    EXPECT_EQ(transport->channel, nullptr);
    // The redial has its own new channel, waiting as pending; the old one was closed once and must
    // not be used again.
    EXPECT_EQ(transport->pendingChannel, channels->last());
    EXPECT_FALSE(transport->deviceKey);
    EXPECT_EQ(transport->handshakeAttempt, 0);
    EXPECT_EQ(hub->reads.size(), 2u);

    // A paused cable is not redialled; nor is anything while stopped.
    transport->userDisconnected = true;
    log.clear();
    transport->recoverAfterInterruption();
    EXPECT_EQ(connects(), Strings{});
    transport->stop();
    transport->recoverAfterInterruption();
    // Start, the first recovery and the paused one each read the table, which makes three. The
    // recovery after the stop adds none.
    EXPECT_EQ(hub->reads.size(), 3u);
}

// --- Teardown: callbacks that release the transport or re-enter it.

TEST_F(USBTransportLifecycle, ACallbackMayReleaseTheTransportInsideStart) {
    hub->list(4);
    // The reset drops the fixture's pointer while start is still running further up the stack, so
    // start has to cope with losing that owner halfway through.
    transport->onWiredAttachment = [this](const USBWiredAttachment& report) {
        if (report.state == State::attached) transport.reset();
    };
    // A weak pointer shows that the object itself is gone; a null fixture pointer would not reveal
    // another owner keeping it alive.
    std::weak_ptr<USBTransport> weak = transport;
    transport->start();
    EXPECT_TRUE(weak.expired());
    executor.advance(30);
}

TEST_F(USBTransportLifecycle, ADetachCallbackMayReleaseTheTransport) {
    hub->list(4);
    transport->start();
    transport->onDetach = [this] { transport.reset(); };
    hub->unplug(4);
    executor.runUntilIdle();
    EXPECT_EQ(transport, nullptr);
    executor.advance(30);  // the poll the detach would have started is gone with it
    // An empty queue proves that no timer or task outlived the transport, not just that none of
    // them did anything visible.
    EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST_F(USBTransportLifecycle, AListCallbackMayReleaseTheTransportDuringARecoveryRead) {
    transport->start();
    // The callback is installed after start, so start's own lists cannot trigger it; the poll read
    // at 0.25 s, inside the one second below, is the first that finds 4.
    transport->onPhysicalAttachments = [this](const std::vector<USBPhysicalAttachment>&) {
        transport.reset();
    };
    hub->list(4);
    executor.advance(1);
    EXPECT_EQ(transport, nullptr);
    executor.advance(30);
    EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST_F(USBTransportLifecycle, AStopFromInsideStartLeavesNoPollRunning) {
    transport->onWiredAttachment = [this](const USBWiredAttachment& report) {
        // Enumerating is the first report of a start and comes before the first table read. That
        // is why the reads below must be zero: after the callback returns, start may not carry on.
        if (report.state == State::enumerating) transport->stop();
    };
    transport->start();
    EXPECT_FALSE(transport->didStart);
    EXPECT_FALSE(transport->observing());
    EXPECT_EQ(transport->attachedDeviceRecoveryTimer, nullptr);
    EXPECT_EQ(hub->reads.size(), 0u);
    EXPECT_EQ(log.back(), "state disconnected");
}

TEST_F(USBTransportLifecycle, AReleasedTransportLeavesItsTimersEmpty) {
    transport->start();
    ASSERT_NE(transport->attachedDeviceRecoveryTimer, nullptr);
    transport.reset();
    executor.advance(30);
    // The one read is start's own. The poll timer was pending at the release, and its later firing
    // must not reach the hub.
    EXPECT_EQ(hub->reads.size(), 1u);
}

}  // namespace
}  // namespace quillcast
